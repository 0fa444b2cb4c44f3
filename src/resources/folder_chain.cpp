#include "resources/folder_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

FolderChain::FolderChain(int rootFd) : m_root(rootFd) {}

FolderChain::~FolderChain() {
  for (const Level& level : m_levels)
    if (level.fd >= 0) ::close(level.fd);
  if (m_root >= 0) ::close(m_root);
}

bool FolderChain::Enter(const std::string& name) {
  const int parent = Deepest();
  if (parent < 0) return false;
  const int fd = ::openat(parent, name.c_str(), kFolderFlags);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  m_levels.push_back({name, fd, st.st_dev, st.st_ino});
  if (++m_held > kHeldFolders) _releaseShallowest();
  return true;
}

void FolderChain::Leave() {
  if (m_levels.empty()) return;
  if (m_levels.back().fd >= 0) {
    ::close(m_levels.back().fd);
    --m_held;
  }
  m_levels.pop_back();
}

int FolderChain::Deepest() {
  if (m_levels.empty()) return m_root;
  if (m_levels.back().fd >= 0) return m_levels.back().fd;
  // Held folders are the deepest ones: the nearest held one above is the root or none. The folders on the way
  // are opened again, the deepest half of what may be held kept for the levels to come back to.
  std::size_t from = m_levels.size();
  while (from > 0 && m_levels[from - 1].fd < 0) --from;
  int parent = from == 0 ? m_root : m_levels[from - 1].fd;
  bool parentPassing = false;  // opened only on the way, closed once the next is open
  const std::size_t keepFrom = m_levels.size() > kHeldFolders / 2 ? m_levels.size() - kHeldFolders / 2 : 0;
  for (std::size_t i = from; i < m_levels.size(); ++i) {
    Level& level = m_levels[i];
    const int fd = ::openat(parent, level.name.c_str(), kFolderFlags);
    struct stat st {};
    const bool same = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == level.device && st.st_ino == level.inode;
    if (parentPassing) ::close(parent);
    if (!same) {
      if (fd >= 0) ::close(fd);
      errno = ESTALE;
      return -1;
    }
    parentPassing = i < keepFrom;
    if (!parentPassing) {
      level.fd = fd;
      ++m_held;
    }
    parent = fd;
  }
  return m_levels.back().fd;
}

void FolderChain::_releaseShallowest() {
  for (Level& level : m_levels) {
    if (level.fd >= 0) {
      ::close(level.fd);
      level.fd = -1;
      --m_held;
      return;
    }
  }
}
