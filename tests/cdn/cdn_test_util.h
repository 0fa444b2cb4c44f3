// Small helpers of the download-engine tests: files, gzip packages, digests and the patch tools.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/md5.h"
#include "base/text.h"
#include "test_files.h"

namespace cdntest {

using testsupport::Bytes;
using testsupport::WriteFile;
using testsupport::ReadFile;

namespace fs = std::filesystem;

// A complete gzip stream of the bytes.
inline std::string Gzip(const std::string& bytes) {
  z_stream z{};
  // A windowBits of 15 + 16 makes zlib write a gzip header and trailer around the deflate data,
  // not a zlib wrapper; memory level 8 is zlib's default.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest compressed size for this input, and the extra 64 bytes leave
  // room for the gzip header and trailer, so the single deflate call with Z_FINISH below has room
  // for the whole stream.
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // total_out counts the bytes deflate actually wrote, so the buffer shrinks to exactly the gzip
  // stream.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Upper-case hex by default, which is how the check tests write manifest digests unless a test
// asks for lower case.
inline std::string Md5Hex(const std::string& bytes, bool upper = true) {
  return Md5HexDigits(bytes.data(), bytes.size(), upper ? HexCase::kUpper : HexCase::kLower);
}

inline CString W(const std::string& text) { return Utf8ToUtf16(text); }
inline CString W(const fs::path& path) { return Utf8ToUtf16(path.string()); }

// Tools are looked up in the bin folder under the build's QUOR_BINARY_DIR.
inline std::string ToolPath(const char* name) { return std::string(QUOR_BINARY_DIR) + "/bin/" + name; }

// The patch that turns old into new, made by the hdiffz stand-in.
inline std::string MakeDiff(const fs::path& work, const std::string& oldBytes, const std::string& newBytes) {
  WriteFile(work / "diff-old", oldBytes);
  WriteFile(work / "diff-new", newBytes);
  // The command runs through the shell, so each path is single-quoted to keep a path with spaces
  // as one argument.
  const std::string cmd = ToolPath("hdiffz") + " '" + (work / "diff-old").string() + "' '" +
                          (work / "diff-new").string() + "' '" + (work / "diff-out").string() + "'";
  // A nonzero exit records a test failure with the command text, but the function goes on and
  // reads the output file.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string diff = ReadFile(work / "diff-out");
  // The three scratch files are removed so the work folder holds only what the calling test put
  // there.
  fs::remove(work / "diff-old");
  fs::remove(work / "diff-new");
  fs::remove(work / "diff-out");
  return diff;
}

// Names in a folder tree, relative to it, sorted.
inline std::vector<std::string> ListTree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Only regular files are listed, so an empty folder leaves no trace in the result.
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  }
  // Sorting removes the filesystem's iteration order, so tests can compare the result with
  // ElementsAre.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace cdntest
