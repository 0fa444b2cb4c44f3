#include "mainwnd/gtk_folder_picker.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/log.h"
#include "mainwnd/work_area.h"
#include "toolkit/browser_ui_thread.h"
#include "toolkit/language.h"

namespace mainwnd {
namespace {

// The picker's preferred size; it never grows past the screen's work area.
constexpr int kDialogWidth = 800;
constexpr int kDialogHeight = 560;
constexpr int kScreenMargin = 40;

bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder the picker opens at: the initial folder, else its nearest existing parent, else the home
// folder. Left to itself the chooser opens at "Recent", where a typed path does nothing.
std::string StartFolder(const std::string& initial_folder) {
  std::string folder = initial_folder;
  while (!folder.empty() && !IsFolder(folder)) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) {
      folder.clear();
    } else {
      folder.resize(slash == 0 ? 1 : slash);
    }
  }
  return folder.empty() ? g_get_home_dir() : folder;
}

// Fits the dialog into the work area of the monitor it opens on (an 800-pixel-high screen included).
void FitToScreen(GtkWindow* dialog) {
  mainwnd::AreaSize area;
  if (!mainwnd::PrimaryWorkArea(&area)) {
    gtk_window_set_default_size(dialog, kDialogWidth, kDialogHeight);
    return;
  }
  gtk_window_set_default_size(dialog, std::clamp(area.width - kScreenMargin, 1, kDialogWidth),
                              std::clamp(area.height - kScreenMargin, 1, kDialogHeight));
  GdkGeometry most{};
  most.max_width = std::max(area.width, 1);
  most.max_height = std::max(area.height, 1);
  gtk_window_set_geometry_hints(dialog, nullptr, &most, GDK_HINT_MAX_SIZE);
}

// A button's label in the settings language (the page's), English when the language file lacks it.
std::string ButtonLabel(const std::string& language, const char* key, const char* english) {
  const std::u16string text = toolkit::LanguageTable::GetText(language + key);
  return text.empty() ? english : Utf16ToUtf8(text);
}

std::string RunDialog(const std::string& initial_folder) {
  // Read at each opening: the user may have changed the language since the last one.
  const std::string language = Utf16ToUtf8(CacheFile::ReadLanguageCache());
  const std::string cancel = ButtonLabel(language, "_FOLDER_PICKER_CANCEL", "_Cancel");
  const std::string select = ButtonLabel(language, "_FOLDER_PICKER_SELECT", "_Select");
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Ostralin", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  cancel.c_str(), GTK_RESPONSE_CANCEL, select.c_str(),
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  if (!dialog) return {};
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, StartFolder(initial_folder).c_str());
  FitToScreen(GTK_WINDOW(dialog));
  std::string chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      chosen = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

}  // namespace

std::string GtkFolderPicker::PickFolder(const std::string& initial_folder) {
  if (toolkit::IsBrowserUiThread()) return RunDialog(initial_folder);
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> chosen = answer->get_future();
  if (!toolkit::PostToBrowserUiThread([answer, initial_folder] { answer->set_value(RunDialog(initial_folder)); })) {
    LOG(WARNING) << "folder picker: no browser UI thread";
    return {};
  }
  try {
    // The user decides how long this takes; a task dropped at shutdown breaks the promise.
    return chosen.get();
  } catch (const std::future_error&) {
    return {};
  }
}

void EnsureFolderPicker() {
  static GtkFolderPicker picker;
  static std::mutex mutex;  // guards the check-and-install below
  std::lock_guard<std::mutex> lock(mutex);
  if (!platform::CurrentFolderPicker()) platform::SetFolderPicker(&picker);
}

}  // namespace mainwnd
