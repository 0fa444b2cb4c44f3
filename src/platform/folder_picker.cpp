/*
 * Keeps the installed folder chooser behind an atomic pointer, and gives tests a chooser that
 * answers from a queue under a mutex.
 */
#include "platform/folder_picker.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<FolderPicker*> g_picker{nullptr};
}  // namespace

FolderPicker* CurrentFolderPicker() { return g_picker.load(); }

void SetFolderPicker(FolderPicker* picker) { g_picker.store(picker); }

void ScriptedFolderPicker::AddAnswer(std::string folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(std::move(folder));
}

std::string ScriptedFolderPicker::PickFolder(const std::string& initial_folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  initial_folders_.push_back(initial_folder);
  // The initial folder is recorded even when the script is exhausted and the answer is empty, as
  // for a cancel.
  if (answers_.empty()) return {};
  std::string answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

std::vector<std::string> ScriptedFolderPicker::initial_folders() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return initial_folders_;
}

}  // namespace platform
