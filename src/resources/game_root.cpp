/*
 * Rules out game roots that are empty, relative, hold a NUL byte, or resolve to the filesystem
 * root, a home folder or a folder holding one; home folders are taken from both HOME and the
 * password database, so either can rule a root out.
 */
#include "resources/game_root.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "resources/folder_paths.h"

namespace {

std::vector<std::string> HomeFolders() {
  std::vector<std::string> homes;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') homes.push_back(NormalizedFolder(home));
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/') {
    homes.push_back(NormalizedFolder(entry->pw_dir));
  }
  return homes;
}

}  // namespace

bool IsAllowedGameRoot(const CString& root) {
  const std::string text = Utf16ToUtf8(root);
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  const std::filesystem::path path(text);
  if (!path.is_absolute()) return false;
  const std::string normalized = NormalizedFolder(path);
  if (normalized == "/") return false;
  for (const std::string& home : HomeFolders()) {
    // Refuses the root when it is that home folder or holds it.
    if (IsSameOrInside(home, normalized)) return false;
  }
  return true;
}
