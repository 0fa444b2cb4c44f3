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
inline std::string Md5Text(const std::string& bytes) { return Md5HexDigits(bytes.data(), bytes.size(), HexCase::kUpper); }

}  // namespace installertest
