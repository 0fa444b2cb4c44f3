// The look at the installed game's files behind a game start without the platform
// (resources::LookAtInstalledFiles), on a thread of its own: thread 0 asks, hears the result posted back and
// never waits on the game's size. One look at a time; the destructor stops a look under way and waits for it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "resources/installed_files_look.h"

namespace mainwnd {

class InstalledFilesCheck {
 public:
  using Done = std::function<void(const resources::InstalledFilesLook&)>;

  InstalledFilesCheck() = default;
  ~InstalledFilesCheck();
  InstalledFilesCheck(const InstalledFilesCheck&) = delete;
  InstalledFilesCheck& operator=(const InstalledFilesCheck&) = delete;

  // Starts a look at the game root; done then runs on the look's thread. False, and done is dropped, while a
  // look runs: its result is still to come. Any thread.
  bool Start(std::u16string root, Done done);

 private:
  std::mutex m_mutex;  // guards m_thread
  std::thread m_thread;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_leaving{false};  // the owner goes: a look under way stops
};

}  // namespace mainwnd
