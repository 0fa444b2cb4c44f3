// The real folder chooser: a GTK folder dialog, run on the browser UI thread (which owns every window)
// while the asking thread waits for its answer.
#pragma once

#include <string>

#include "platform/folder_picker.h"

namespace mainwnd {

class GtkFolderPicker : public platform::FolderPicker {
 public:
  std::string PickFolder(const std::string& initial_folder) override;
};

// Installs the GTK chooser unless a chooser (a test's) is installed already.
void EnsureFolderPicker();

}  // namespace mainwnd
