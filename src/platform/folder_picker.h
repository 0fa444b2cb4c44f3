// The modal folder chooser behind PickFolderDialog. The window layer installs the real dialog; tests
// install a ScriptedFolderPicker. Paths are UTF-8.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Shows the chooser opened at initial_folder (when that exists) and blocks until it closes; the chosen
  // folder, or empty text on cancel or failure.
  virtual std::string PickFolder(const std::string& initial_folder) = 0;
};

// The installed chooser (not owned), or nullptr when none is installed.
FolderPicker* CurrentFolderPicker();
void SetFolderPicker(FolderPicker* picker);

// Answers from a script, in order; an exhausted script answers as a cancel. Remembers every initial folder
// it was opened at.
class ScriptedFolderPicker : public FolderPicker {
 public:
  void AddAnswer(std::string folder);
  std::string PickFolder(const std::string& initial_folder) override;
  std::vector<std::string> initial_folders() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> answers_;
  std::vector<std::string> initial_folders_;
};

}  // namespace platform
