// The GTK folder picker on the real browser UI thread under Xvfb: the dialog opens there while the asking
// thread waits, and the user's answer reaches the asking thread. The test plays the user by answering the
// dialog from the browser UI thread.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <tuple>

#include "browser_env.h"
#include "core/cache_file.h"
#include "core/folders.h"
#include "mainwnd/gtk_folder_picker.h"
#include "temp_dir.h"
#include "toolkit/language.h"

namespace {

using namespace std::chrono_literals;

// The open folder dialog, or nullptr (browser UI thread).
GtkFileChooser* OpenChooser() {
  GtkFileChooser* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
      found = GTK_FILE_CHOOSER(it->data);
  }
  g_list_free(windows);
  return found;
}

TEST(GtkFolderPickerTest, DialogRunsOnTheBrowserUiThreadAndACancelAnswersNothing) {
  browsertest::BrowserEnv::Get();
  testsupport::TempDir dir;
  mainwnd::GtkFolderPicker picker;
  for (const std::string& initial : {dir.str(), std::string("/no/such/folder")}) {
    SCOPED_TRACE(initial);
    auto answer = std::async(std::launch::async, [&] { return picker.PickFolder(initial); });
    ASSERT_TRUE(browsertest::WaitFor([] { return browsertest::RunOnUi([] { return OpenChooser() != nullptr; }); }));
    EXPECT_NE(answer.wait_for(100ms), std::future_status::ready);  // the asking thread waits for the user
    browsertest::RunOnUi([] { gtk_dialog_response(GTK_DIALOG(OpenChooser()), GTK_RESPONSE_CANCEL); });
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answer.get(), "");
    EXPECT_TRUE(browsertest::RunOnUi([] { return OpenChooser() == nullptr; }));
  }
}

// The picker opens at the folder it is given, or at the nearest folder above one that does not exist yet
// (never at "Recent", where a typed path does nothing), and is never taller than the screen.
TEST(GtkFolderPickerTest, OpensAtTheGivenFolderOrItsNearestParentAndFitsTheScreen) {
  browsertest::BrowserEnv::Get();
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.path() / "Games");
  mainwnd::GtkFolderPicker picker;
  struct Row {
    const char* name;
    std::string initial;
    std::string opens_at;
  };
  const Row rows[] = {
      {"existing folder", (dir.path() / "Games").string(), (dir.path() / "Games").string()},
      {"folder still to be made", (dir.path() / "Games" / "Ostralin" / "deeper").string(),
       (dir.path() / "Games").string()},
      {"nothing given", "", g_get_home_dir()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto answer = std::async(std::launch::async, [&] { return picker.PickFolder(row.initial); });
    ASSERT_TRUE(browsertest::WaitFor([] {
      return browsertest::RunOnUi([] {
        GtkFileChooser* chooser = OpenChooser();
        return chooser && gtk_widget_get_mapped(GTK_WIDGET(chooser));
      });
    }));
    const auto [current, height, screen] = browsertest::RunOnUi([] {
      GtkFileChooser* chooser = OpenChooser();
      gchar* folder = gtk_file_chooser_get_current_folder(chooser);
      std::string text = folder ? folder : "";
      g_free(folder);
      int width = 0, tall = 0;
      gtk_window_get_size(GTK_WINDOW(chooser), &width, &tall);
      GdkRectangle area;
      gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_display_get_default(),
                                                                 gtk_widget_get_window(GTK_WIDGET(chooser))),
                               &area);
      return std::make_tuple(text, tall, area.height);
    });
    EXPECT_EQ(current, row.opens_at);
    EXPECT_GT(height, 0);
    EXPECT_LE(height, screen);
    browsertest::RunOnUi([] { gtk_dialog_response(GTK_DIALOG(OpenChooser()), GTK_RESPONSE_CANCEL); });
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  }
}

// The picker's buttons speak the language the page shows (the settings language), from the skin's
// language file; English where the file has no text for them, never empty buttons.
TEST(GtkFolderPickerTest, ButtonsSpeakTheSettingsLanguage) {
  browsertest::BrowserEnv::Get();
  testsupport::IsolatedHome home;
  SetDataFolderProductName(kProductName);
  std::filesystem::create_directories(Utf16ToUtf8(GetAppDataFolder()));
  const std::string skin_file =
      std::string(QUOR_SOURCE_DIR) + "/resources/skin/resources_ostralin/lang/gdstrings.ini";
  mainwnd::GtkFolderPicker picker;
  struct Row {
    const char16_t* language;
    std::string table;  // the language file's text; empty: the skin's file
    std::string cancel;
    std::string select;
  };
  const Row rows[] = {
      {u"zh-cn", "", "取消(_C)", "选择(_S)"},
      {u"zh-tw", "", "取消(_C)", "選擇(_S)"},
      {u"en-us", "", "_Cancel", "_Select"},
      {u"zh-cn", "[zh-cn]\nzh-cn_TRAY_STR_2=退出\n", "_Cancel", "_Select"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Utf16ToUtf8(row.language) + (row.table.empty() ? "" : ", a file without the picker's texts"));
    if (row.table.empty()) ASSERT_TRUE(toolkit::LanguageTable::LoadFromFile(skin_file));
    else toolkit::LanguageTable::LoadFromText(row.table);
    CacheFile::WriteLanguageCache(row.language);
    auto answer = std::async(std::launch::async, [&] { return picker.PickFolder(home.dir().str()); });
    ASSERT_TRUE(browsertest::WaitFor([] { return browsertest::RunOnUi([] { return OpenChooser() != nullptr; }); }));
    const auto [cancel, select] = browsertest::RunOnUi([] {
      GtkDialog* dialog = GTK_DIALOG(OpenChooser());
      auto label = [dialog](int response) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
        const gchar* text = button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
        return std::string(text ? text : "<no button>");
      };
      return std::make_tuple(label(GTK_RESPONSE_CANCEL), label(GTK_RESPONSE_ACCEPT));
    });
    EXPECT_EQ(cancel, row.cancel);
    EXPECT_EQ(select, row.select);
    browsertest::RunOnUi([] { gtk_dialog_response(GTK_DIALOG(OpenChooser()), GTK_RESPONSE_CANCEL); });
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  }
  toolkit::LanguageTable::Clear();
}

}  // namespace
