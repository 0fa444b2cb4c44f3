// Small helpers the resource manager's files share: the download engine they drive, text conversions for
// file system calls, file facts that read as "absent" when they cannot be had, and the two spellings of
// manifest keys. Internal to src/resources.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "base/text.h"
#include "download/cdn_resource_downloader.h"

namespace resources::detail {

inline constexpr double kMiB = 1048576.0;

inline CCDNResourceDownloader* Downloader() { return CCDNResourceDownloader::GetInstance(); }

inline std::string U8(const CString& text) { return Utf16ToUtf8(text); }
inline CString W(const std::string& text) { return Utf8ToUtf16(text); }

inline bool PathExists(const CString& path) {
  struct stat st {};
  return ::stat(U8(path).c_str(), &st) == 0;
}

// The size the file system reports; 0 when it cannot be read.
inline int64_t FileSizeOrZero(const CString& path) {
  struct stat st {};
  return ::stat(U8(path).c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// What tells one version of a file from the next: its size and its change time to the nanosecond. None when
// the file cannot be looked at.
struct FileStamp {
  int64_t size = 0;
  int64_t changedNs = 0;
  bool operator==(const FileStamp&) const = default;
};
inline std::optional<FileStamp> StampOf(const CString& path) {
  struct stat st {};
  if (::stat(U8(path).c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<int64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Keys of manifests may use "\" or "/" between components; local paths use "/".
inline CString SlashKey(CString key) {
  std::replace(key.begin(), key.end(), u'\\', u'/');
  return key;
}

}  // namespace resources::detail
