// File helpers of the installer and uninstaller tests.
#pragma once

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/md5.h"
#include "base/text.h"
#include "test_files.h"

namespace installertest {

using testsupport::WriteFile;
using testsupport::ReadFile;

namespace fs = std::filesystem;

inline CString W(const fs::path& path) { return Utf8ToUtf16(path.string()); }

// The gzip file a pre-download keeps for one resource.
inline void WriteGzip(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  gzFile out = gzopen(path.c_str(), "wb");
  if (!content.empty()) gzwrite(out, content.data(), static_cast<unsigned>(content.size()));
  gzclose(out);
}

// Hexadecimal MD5 of bytes, as manifests write it.
inline std::string Md5Text(const std::string& bytes) {
  MD5Context context;
  MD5Update(&context, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  unsigned char digest[16];
  MD5Final(digest, &context);
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace installertest
