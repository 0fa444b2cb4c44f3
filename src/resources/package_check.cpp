#include "resources/package_check.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/md5.h"
#include "core/read_buffer.h"

namespace resources {
namespace {

struct GzCloser {
  void operator()(gzFile_s* f) const { gzclose_r(f); }
};

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

PackageCheck Damaged(std::string reason) { return {PackageState::kDamaged, std::move(reason)}; }
PackageCheck Unreadable(std::string reason) { return {PackageState::kUnreadable, std::move(reason)}; }

}  // namespace

PackageCheck CheckPackage(const CString& path, int64_t size, const CString& md5) {
  const std::string file = Utf16ToUtf8(path);
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Damaged("missing");
    return Unreadable(std::string("not readable: ") + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) return Damaged("not a regular file");
  if (static_cast<int64_t>(info.st_size) != size)
    return Damaged("size " + std::to_string(info.st_size) + " where the list gives " + std::to_string(size));

  {
    // zlib passes data without a gzip header through unchanged: such a file is no package at all.
    unsigned char magic[2] = {};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> raw(std::fopen(file.c_str(), "rbe"), &std::fclose);
    if (!raw) return Unreadable(std::string("not opened: ") + std::strerror(errno));
    if (std::fread(magic, 1, 2, raw.get()) != 2 || magic[0] != 0x1f || magic[1] != 0x8b)
      return Damaged("not a gzip stream");
  }
  errno = 0;
  std::unique_ptr<gzFile_s, GzCloser> in(gzopen(file.c_str(), "rbe"));
  if (!in) return Unreadable(std::string("not opened: ") + std::strerror(errno));
  MD5Context context;
  // The thread's buffer, not one per package: made per call it was mapped, zero-filled and unmapped for
  // every one of 100,000 packages (read_buffer.h). Only the n bytes read are hashed.
  const std::span<unsigned char> buffer = ThreadReadBuffer();
  while (true) {
    const int n = gzread(in.get(), buffer.data(), static_cast<unsigned>(buffer.size()));
    int error = Z_OK;
    const char* text = n <= 0 ? gzerror(in.get(), &error) : nullptr;
    if (n < 0 || (n == 0 && error != Z_OK && error != Z_STREAM_END)) {
      if (error == Z_ERRNO) return Unreadable(std::string("read error: ") + std::strerror(errno));
      // Z_BUF_ERROR: the stream ended before its trailer.
      return Damaged(std::string("not a whole gzip stream: ") + (text ? text : ""));
    }
    if (n == 0) break;
    MD5Update(&context, buffer.data(), static_cast<std::uint32_t>(n));
  }
  unsigned char digest[16];
  MD5Final(digest, &context);
  if (!md5.empty() && Lower(Utf16ToUtf8(md5)) != HexDigits(digest, HexCase::kLower))
    return Damaged("content MD5 " + HexDigits(digest, HexCase::kLower) + " where the manifest gives " + Utf16ToUtf8(md5));
  return {};
}

}  // namespace resources
