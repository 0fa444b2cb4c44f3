/*
 * Works out where things are by asking the platform layer on each call and turning its UTF-8 paths
 * into UTF-16 folder texts. The only shared state is the product word used inside the data folder,
 * kept in a function-local static behind a mutex so SetDataFolderProductName and GetAppDataFolder
 * may run on different threads. A default game folder is chosen in this order: GetDefaultGamePath,
 * then FindLargestWritableDrive when the executable's folder is unknown, then
 * GetFallbackInstallFolder. Writability is tested by creating the folder and writing and deleting
 * a probe file, so these calls change the disk.
 */
#include "core/folders.h"

#include <sys/stat.h>

#include <cstdint>
#include <mutex>

#include "core/file_helpers.h"
#include "platform/atomic_file.h"
#include "platform/drives.h"
#include "platform/paths.h"

namespace {

// Starts with '/', so it must follow a folder text that has no trailing separator;
// GetFallbackInstallFolder drops the drive root's '/' for this reason.
constexpr char16_t kFallbackTail[] = u"/RAZE_RI/Quor/";

std::mutex& ProductNameMutex() {
  static std::mutex mutex;
  return mutex;
}

// Starts as kProductName and changes only through SetDataFolderProductName; in this file every
// read and write of it holds ProductNameMutex.
std::u16string& DataFolderProductName() {
  static std::u16string name = kProductName;
  return name;
}

// The executable's path split at its last separator; false when it cannot be read or has none.
bool SplitExePath(std::u16string* folder) {
  // Example: "/opt/game/launcher" gives "/opt/game", with no trailing separator; GetExeDirectory
  // adds one.
  const std::u16string path = Utf8ToUtf16(platform::ExecutablePath());
  const auto sep = path.find_last_of(u"\\/");
  if (path.empty() || sep == std::u16string::npos) return false;
  *folder = path.substr(0, sep);
  return true;
}

}  // namespace

void SetDataFolderProductName(const std::u16string& name) {
  std::lock_guard<std::mutex> lock(ProductNameMutex());
  DataFolderProductName() = name;
}

std::u16string GetModuleFilePath(ModuleHandle module) { return Utf8ToUtf16(platform::ModulePath(module)); }

std::u16string GetModuleDirectory(ModuleHandle module) {
  std::u16string folder;
  return GetDirectoryPart(GetModuleFilePath(module), folder) ? folder : std::u16string();
}

bool GetDirectoryPart(const std::u16string& path, std::u16string& folder) {
  if (path.size() < 2) return false;
  // Scans from the last character down to index 1, never testing index 0: "/a" fails, "a/b" gives
  // "a/", and "ab/" gives itself.
  for (size_t i = path.size() - 1; i >= 1; --i) {
    if (path[i] == u'\\' || path[i] == u'/') {
      folder = (i == path.size() - 1) ? path : path.substr(0, i + 1);
      return true;
    }
  }
  return false;
}

std::u16string GetAppDataFolder() {
  std::u16string folder = Utf8ToUtf16(platform::LocalAppDataFolder());
  // The separator is added only when missing, so exactly one precedes the product path; an empty
  // folder stays empty and the result is then relative.
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  std::lock_guard<std::mutex> lock(ProductNameMutex());
  return folder + u"quorZivazed/" + DataFolderProductName() + u"/";
}

std::u16string GetFileNameFromPath(const std::u16string& path) {
  const auto sep = path.find_last_of(u"\\/");
  return sep == std::u16string::npos ? path : path.substr(sep + 1);
}

std::u16string GetExeDirectory() {
  std::u16string folder;
  return SplitExePath(&folder) ? folder + u"/" : std::u16string();
}

std::u16string GetExeFolderPath() {
  std::u16string folder;
  return SplitExePath(&folder) ? folder : std::u16string();
}

bool ListFixedDrives(std::vector<CString>& drives) {
  std::vector<std::string> roots;
  if (!platform::Drives().ListRoots(&roots)) return false;
  for (const std::string& root : roots) drives.push_back(Utf8ToUtf16(root));
  return true;
}

bool IsDirectoryWritable(const CString& folder) {
  // Its result is ignored, because the stat below decides whether the folder exists.
  CreateDirectories(folder);
  const std::string narrow = Utf16ToUtf8(folder);
  struct stat st;
  if (narrow.empty() || stat(narrow.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Appended without a separator, so folder must already end with one.
  const CString probe = folder + u"launcher_test.txt";
  if (!platform::WriteWholeFile(Utf16ToUtf8(probe), "1")) return false;
  // A failed deletion leaves the probe behind, and the folder still counts as writable.
  DeleteFileIfExists(probe);
  return true;
}

bool FindLargestWritableDrive(CString& root) {
  root.clear();
  std::vector<CString> drives;
  if (!ListFixedDrives(drives)) return false;
  uint64_t best = 0;
  for (const CString& drive : drives) {
    uint64_t free_bytes = 0;
    // The comparison is strict, so a tie keeps the earlier drive, and a drive reporting 0 free
    // bytes is never chosen.
    if (IsDirectoryWritable(drive) && platform::Drives().FreeBytes(Utf16ToUtf8(drive), &free_bytes) &&
        free_bytes > best) {
      best = free_bytes;
      root = drive;
    }
  }
  return !root.empty();
}

CString GetFallbackInstallFolder() {
  const CString candidate = Utf8ToUtf16(platform::RoamingAppDataFolder()) + kFallbackTail;
  if (IsDirectoryWritable(candidate)) return candidate;
  CString root;
  if (FindLargestWritableDrive(root)) {
    // Example: "/mnt/d/" becomes "/mnt/d", and appending the tail gives "/mnt/d/RAZE_RI/Quor/".
    if (!root.empty() && root.back() == u'/') root.pop_back();
    return root + kFallbackTail;
  }
  return candidate;
}

CString GetDefaultGamePath(const std::u16string& exe_folder) {
  CString base = exe_folder;
  // On success FindLargestWritableDrive writes the drive root into base itself.
  if (base.empty() && !FindLargestWritableDrive(base)) base = GetFallbackInstallFolder();
  // A drive root and the fallback folder end with '/', so those two give "//" before the product
  // word; the file system reads it as one separator.
  return base + u"/" + kProductName;
}

CString GetDefaultGamePath() { return GetDefaultGamePath(GetExeFolderPath()); }
