#include "mainwnd/gtk_folder_picker.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <future>
#include <memory>
#include <mutex>

#include "core/log.h"
#include "toolkit/browser_ui_thread.h"

namespace mainwnd {
namespace {

std::string RunDialog(const std::string& initial_folder) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Ostralin", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  if (!dialog) return {};
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  struct stat st;
  if (!initial_folder.empty() && ::stat(initial_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    gtk_file_chooser_set_current_folder(chooser, initial_folder.c_str());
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
