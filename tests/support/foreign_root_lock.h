// The game root's lock as another launcher would hold it: taken on the lock file itself, so this process
// sees the folder held but does not know by whom.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/text.h"
#include "resources/game_root_lock.h"

namespace testsupport {

class ForeignRootLock {
 public:
  explicit ForeignRootLock(const CString& root) {
    const std::string path = GameRootLock::LockFilePath(root);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~ForeignRootLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ForeignRootLock(const ForeignRootLock&) = delete;
  ForeignRootLock& operator=(const ForeignRootLock&) = delete;

  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace testsupport
