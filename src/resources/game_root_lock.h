// One run per game root, across threads and processes: the resource manager's runs, the installer of
// pre-downloaded packages and the uninstaller each hold the root's lock while they read and write it, and
// a second run on the same root is refused as busy instead of working on a tree that is neither version.
//
// The lock is an exclusive flock on a file in the data folder's "locks" folder, named after a hash of the
// root's canonical path: outside the root, so the uninstaller (which empties the root) never deletes the
// file it holds and nothing is added to the user's game folder, and the same folder reached by another
// spelling or through a link maps to the same lock. Every holder opens the file anew, so two holders in
// one process exclude each other as two processes do.
//
// Each lock names its holder, and the process can ask which of its own holders hold a game folder now: a
// start refused because the folder is held tells the user what holds it. A holder in another process is
// not known by name; its lock is only seen when a start tries to take it.
#pragma once

#include <memory>
#include <string>

#include "base/text.h"

class GameRootLock {
 public:
  // Who in this process holds a lock.
  enum class Holder {
    kResourceRun,     // the resource manager's run (install, check, repair, pre-download)
    kPackageInstall,  // the installer of pre-downloaded packages
    kUninstall,
  };

  enum class Outcome {
    kAcquired,
    kBusy,         // another holder has it
    kUnavailable,  // the lock file could not be created or locked
  };

  // Takes the lock of root for holder without waiting; null unless the outcome is kAcquired.
  static std::unique_ptr<GameRootLock> TryAcquire(const CString& root, Holder holder, Outcome* outcome);
  // Whether a lock of this process, of any root, is held by holder now. Any thread.
  static bool HeldInProcessBy(Holder holder);
  // The lock file of root.
  static std::string LockFilePath(const CString& root);
  // The canonical form of root that names its lock.
  static std::string Key(const CString& root);

  ~GameRootLock();  // releases the lock
  GameRootLock(const GameRootLock&) = delete;
  GameRootLock& operator=(const GameRootLock&) = delete;

  const std::string& key() const { return key_; }

 private:
  GameRootLock(int fd, std::string key, Holder holder);

  int fd_;
  std::string key_;
  Holder holder_;
};
