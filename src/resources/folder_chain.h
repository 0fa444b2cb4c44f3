// A chain of folders opened one below the other, never through a link: the uninstaller removes entries
// relative to the folder it opened, so a folder swapped for a link after it was listed leads nowhere.
// At most kHeldFolders descriptors are held below the root, however deep the tree (a desktop allows 1024 in
// all); a released folder is opened again from the nearest held one, name by name, and only when it is still
// the folder it was. One thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

class FolderChain {
 public:
  static constexpr std::size_t kHeldFolders = 32;

  // Takes over rootFd, an open folder.
  explicit FolderChain(int rootFd);
  ~FolderChain();
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;

  // Opens name below the deepest folder without following a link. False, with errno set (ELOOP or ENOTDIR
  // for a link or anything that is not a folder, ENOENT when it has gone), and the chain as it was.
  bool Enter(const std::string& name);
  // Back to the folder above the deepest one.
  void Leave();
  // The descriptor of the deepest folder; -1 when it was released and is no longer the folder it was.
  int Deepest();
  std::size_t depth() const { return m_levels.size(); }
  // The file system the deepest entered folder lies on, as it was when entered; depth() must not be 0.
  dev_t DeepestDevice() const { return m_levels.back().device; }

 private:
  struct Level {
    std::string name;
    int fd = -1;  // -1: released
    dev_t device = 0;
    ino_t inode = 0;
  };
  void _releaseShallowest();

  int m_root;
  std::vector<Level> m_levels;
  std::size_t m_held = 0;  // descriptors of m_levels that are open
};
