// Small helpers the resource manager's files share: the download engine they drive, text conversions for
// file system calls, file facts that read as "absent" when they cannot be had, and the two spellings of
// manifest keys. Internal to src/resources.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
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

inline char16_t LowerAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Equal but for the case of ASCII letters: MD5 texts against computed digests, part-file names.
inline bool EqualsNoCase(const CString& a, const CString& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

// Keys of manifests may use "\" or "/" between components; local paths use "/".
inline CString SlashKey(CString key) {
  std::replace(key.begin(), key.end(), u'\\', u'/');
  return key;
}

}  // namespace resources::detail
