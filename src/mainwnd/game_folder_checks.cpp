#include "mainwnd/game_folder_checks.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/text.h"
#include "platform/ascii.h"
#include "platform/drives.h"

namespace mainwnd {
namespace fs = std::filesystem;

namespace {

// The folder as it resolves (links, "." and ".."), as far as it exists.
fs::path Resolved(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : resolved;
}

std::vector<fs::path> HomeFolders() {
  std::vector<fs::path> homes;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') homes.push_back(Resolved(home));
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
    homes.push_back(Resolved(entry->pw_dir));
  return homes;
}

// Whether inner is outer or lies below it (both resolved, without trailing separators).
bool IsSameOrInside(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

}  // namespace

uint64_t FreeBytesNear(const std::u16string& path) {
  std::error_code error;
  fs::path probe = fs::path(Utf16ToUtf8(path));
  if (!probe.is_absolute()) return 0;
  while (!fs::exists(probe, error)) {
    fs::path parent = probe.parent_path();
    if (parent == probe) break;
    probe = parent;
  }
  uint64_t free_bytes = 0;
  if (!platform::Drives().FreeBytes(probe.string(), &free_bytes)) return 0;
  return free_bytes;
}

bool IsAdoptableGameRoot(const std::u16string& root) {
  const std::string text = Utf16ToUtf8(root);
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  const fs::path path(text);
  if (!path.is_absolute()) return false;
  const fs::path resolved = Resolved(path);
  if (resolved == resolved.root_path()) return false;
  for (const fs::path& home : HomeFolders()) {
    if (IsSameOrInside(resolved, home)) return false;
  }
  return true;
}

bool FolderHoldsGameClient(const std::u16string& folder, const std::u16string& process_name) {
  if (process_name.empty()) return false;
  const std::string name = Utf16ToUtf8(process_name);
  std::error_code error;
  for (fs::directory_iterator it(fs::path(Utf16ToUtf8(folder)) / "game", error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_directory(error)) continue;
    if (platform::EqualsIgnoreAsciiCase(it->path().filename().string(), name)) return true;
  }
  return false;
}

}  // namespace mainwnd
