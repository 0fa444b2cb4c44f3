#include "resources/game_root_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/folders.h"
#include "core/log.h"
#include "resources/folder_paths.h"

namespace {

// The locks this process holds, by their holders.
std::mutex g_heldMutex;                      // guards g_held
std::vector<GameRootLock::Holder> g_held;  // one entry per lock held

}  // namespace

GameRootLock::GameRootLock(int fd, std::string key, Holder holder) : fd_(fd), key_(std::move(key)), holder_(holder) {
  std::lock_guard<std::mutex> guard(g_heldMutex);
  g_held.push_back(holder);
}

bool GameRootLock::HeldInProcessBy(Holder holder) {
  std::lock_guard<std::mutex> guard(g_heldMutex);
  return std::find(g_held.begin(), g_held.end(), holder) != g_held.end();
}

std::string GameRootLock::Key(const CString& root) { return NormalizedFolder(std::filesystem::path(Utf16ToUtf8(root))); }

std::string GameRootLock::LockFilePath(const CString& root) {
  uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (unsigned char c : Key(root)) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%016" PRIx64 ".lock", hash);
  return Utf16ToUtf8(GetAppDataFolder()) + "locks/" + name;
}

std::unique_ptr<GameRootLock> GameRootLock::TryAcquire(const CString& root, Holder holder, Outcome* outcome) {
  const std::string path = LockFilePath(root);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    LOG(WARNING) << "game root lock file could not be opened path=" << path << " errno=" << errno;
    *outcome = Outcome::kUnavailable;
    return nullptr;
  }
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    *outcome = error == EWOULDBLOCK ? Outcome::kBusy : Outcome::kUnavailable;
    if (*outcome == Outcome::kUnavailable) LOG(WARNING) << "game root lock failed path=" << path << " errno=" << error;
    return nullptr;
  }
  // For whoever looks into the folder: which root the lock belongs to.
  const std::string key = Key(root);
  if (::ftruncate(fd, 0) == 0) {
    const std::string line = key + "\n";
    (void)!::write(fd, line.data(), line.size());
  }
  *outcome = Outcome::kAcquired;
  return std::unique_ptr<GameRootLock>(new GameRootLock(fd, key, holder));
}

GameRootLock::~GameRootLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  // Named until the lock is free: a start that asks meanwhile is told the holder, never sent on to a lock
  // that is still taken.
  std::lock_guard<std::mutex> guard(g_heldMutex);
  g_held.erase(std::find(g_held.begin(), g_held.end(), holder_));
}
