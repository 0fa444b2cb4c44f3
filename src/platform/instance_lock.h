// The single-instance marker: an exclusive, non-blocking flock on a lock file named product word + "Zivazed"
// in the user's runtime folder ($XDG_RUNTIME_DIR, else a fallback folder the caller names). The lock goes
// with the process, so a crashed launcher never blocks the next start.
//
//   platform::InstanceLock lock;
//   switch (lock.Acquire(platform::InstanceLock::DefaultFolder(data_folder) + "OstralinZivazed")) { ... }
#pragma once

#include <string>

namespace platform {

class InstanceLock {
 public:
  enum class Result {
    kAcquired,        // this process is the first instance
    kAlreadyRunning,  // another process holds the lock
    kFailed,          // the lock file could not be created or locked; error() holds errno
  };

  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // lock_path is UTF-8; its folder must exist. The file is created owner-only and not followed through a
  // symbolic link. Calling it again while held releases the old lock first.
  Result Acquire(const std::string& lock_path);
  // Drops the lock (the file stays, so a waiting start never races a deletion). Safe to call twice.
  void Release();

  bool held() const { return fd_ >= 0; }
  int error() const { return error_; }

  // $XDG_RUNTIME_DIR with a trailing '/' when it names an existing folder, else fallback_folder (which
  // should end with a separator).
  static std::string DefaultFolder(const std::string& fallback_folder);

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace platform
