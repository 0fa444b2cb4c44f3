// The GTK folder picker on the real browser UI thread under Xvfb: the dialog opens there while the asking
// thread waits, and the user's answer reaches the asking thread. The test plays the user by answering the
// dialog from the browser UI thread.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>

#include "browser_env.h"
#include "mainwnd/gtk_folder_picker.h"
#include "temp_dir.h"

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

}  // namespace
