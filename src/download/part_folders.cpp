#include "download/part_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_set>

namespace part_folders {
namespace {

std::mutex& MadeMutex() {
  static auto* mutex = new std::mutex;  // never destroyed: download threads may outlive main
  return *mutex;
}
// Guarded by MadeMutex(); as '/'-separated paths without a trailing '/'.
std::unordered_set<std::string>& Made() {
  static auto* made = new std::unordered_set<std::string>;
  return *made;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void Make(const CString& path) {
  const std::string full = Utf16ToUtf8(path);
  // Serialised: of two threads making the same folder, one makes it and the other finds it.
  std::lock_guard<std::mutex> lock(MadeMutex());
  for (std::size_t sep = full.find('/', 1); ; sep = full.find('/', sep + 1)) {
    const std::string prefix = full.substr(0, sep);
    if (!prefix.empty() && prefix.back() != '/' && !IsFolder(prefix)) {
      if (::mkdir(prefix.c_str(), 0755) == 0) {
        Made().insert(prefix);
      } else if (errno != EEXIST || !IsFolder(prefix)) {
        return;  // the caller finds the folder missing and tells why
      }  // else made meanwhile by another writer: not this download's
    }
    if (sep == std::string::npos) return;
  }
}

void RemoveMadeAndEmptied(const CString& folder, const CString& removedFile) {
  std::string stop = Utf16ToUtf8(folder);
  while (!stop.empty() && stop.back() == '/') stop.pop_back();
  std::string current = Utf16ToUtf8(removedFile);
  std::lock_guard<std::mutex> lock(MadeMutex());
  for (;;) {
    const std::size_t slash = current.find_last_of('/');
    if (slash == std::string::npos) return;
    current.resize(slash);
    if (current.size() <= stop.size() || current.compare(0, stop.size(), stop) != 0 || current[stop.size()] != '/')
      return;
    // rmdir removes neither a folder that holds anything nor a link.
    if (!Made().count(current) || ::rmdir(current.c_str()) != 0) return;
    Made().erase(current);
  }
}

}  // namespace part_folders
