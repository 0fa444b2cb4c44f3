/*
 * Takes the single-instance lock as a non-blocking exclusive flock on the opened lock file; fd_
 * keeps the descriptor until Release unlocks and closes it, and DefaultFolder picks the folder the
 * lock file goes in.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

InstanceLock::Result InstanceLock::Acquire(const std::string& lock_path) {
  Release();
  error_ = 0;
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error_ = errno;
    return Result::kFailed;
  }
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK, reported as kAlreadyRunning
  // with error_ left at 0; any other errno is kFailed.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Result::kAlreadyRunning;
    error_ = error;
    return Result::kFailed;
  }
  fd_ = fd;
  return Result::kAcquired;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

std::string InstanceLock::DefaultFolder(const std::string& fallback_folder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) {
    std::string folder = runtime;
    if (folder.back() != '/') folder += '/';
    return folder;
  }
  return fallback_folder;
}

}  // namespace platform
