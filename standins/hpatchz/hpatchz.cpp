// hpatchz [options] OLD DIFF OUT
// Applies a patch made by hdiffz to OLD and writes the result to OUT. Options (the launcher passes
// "-s-8m", "-p-1", "-C-all") are accepted and ignored. Exit code 0 on success; otherwise non-zero and no
// OUT file: a run that fails removes what it wrote.
//
// An update starts this tool once per changed file, mostly small ones, so a run touches as little as it
// can: plain descriptors instead of streams, buffers no larger than the patch and its result, and OUT
// written in place rather than beside it and renamed (the launcher renames OUT over the installed file).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <zstd.h>

#include "patch_file.h"

namespace {

enum ExitCode { kOk = 0, kUsage = 1, kIo = 2, kBadPatch = 3 };

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "hpatchz: %s\n", message.c_str());
  return code;
}

// Owns a descriptor.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads until count bytes or the end; the count read, or -1 on an error.
ssize_t ReadFull(int fd, unsigned char* data, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd, data + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// OUT, removed again unless the run succeeded.
class Output {
 public:
  ~Output() {
    if (fd_.fd >= 0 && !done_) ::unlink(path_.c_str());
  }
  bool Open(const std::string& path, std::string& error) {
    path_ = path;
    fd_.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_.fd < 0) error = "cannot create " + path + ": " + std::strerror(errno);
    return fd_.fd >= 0;
  }
  bool Write(const unsigned char* data, std::size_t size, std::string& error) {
    while (size > 0) {
      const ssize_t n = ::write(fd_.fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Finish(std::string& error) {
    const int fd = fd_.fd;
    fd_.fd = -1;
    if (::close(fd) != 0) {
      error = "cannot finish " + path_ + ": " + std::strerror(errno);
      ::unlink(path_.c_str());
      return false;
    }
    done_ = true;
    return true;
  }

 private:
  std::string path_;
  Fd fd_;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string args[3];
  if (!patchfile::ThreePositionals(argc, argv, args)) {
    std::fprintf(stderr, "usage: hpatchz [options] OLD DIFF OUT\n");
    return kUsage;
  }
  std::string error;
  patchfile::MappedFile oldFile;
  if (!oldFile.Open(args[0], error)) return Fail(kIo, error);
  Fd diff{::open(args[1].c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat diffStat {};
  if (diff.fd < 0 || fstat(diff.fd, &diffStat) != 0) return Fail(kIo, "cannot open " + args[1]);

  unsigned char headerBytes[patchfile::kHeaderSize];
  patchfile::Header header;
  if (ReadFull(diff.fd, headerBytes, sizeof(headerBytes)) != static_cast<ssize_t>(sizeof(headerBytes)) ||
      !patchfile::DecodeHeader(headerBytes, header)) {
    return Fail(kBadPatch, "not a patch file: " + args[1]);
  }
  if (header.oldSize != oldFile.size()) return Fail(kBadPatch, "the patch was made for another old file");
  const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
  if (static_cast<int>(header.windowLog) < bounds.lowerBound ||
      static_cast<int>(header.windowLog) > bounds.upperBound) {
    return Fail(kBadPatch, "unsupported window size");
  }

  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!dctx || ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax,
                                                   static_cast<int>(header.windowLog))) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), oldFile.data(), oldFile.size()))) {
    return Fail(kIo, "cannot configure the decompressor");
  }

  Output out;
  if (!out.Open(args[2], error)) return Fail(kIo, error);

  // Buffers no larger than the patch and its result.
  const std::size_t payload = diffStat.st_size > static_cast<off_t>(sizeof(headerBytes))
                                  ? static_cast<std::size_t>(diffStat.st_size) - sizeof(headerBytes)
                                  : 1;
  const std::size_t inSize = std::clamp<std::size_t>(payload, 1, ZSTD_DStreamInSize());
  std::unique_ptr<unsigned char[]> inBuf(new unsigned char[inSize]);
  ssize_t got = ReadFull(diff.fd, inBuf.get(), inSize);
  if (got < 0) return Fail(kIo, "cannot read " + args[1]);
  const unsigned long long contentSize = ZSTD_getFrameContentSize(inBuf.get(), static_cast<std::size_t>(got));
  const std::size_t outSize =
      contentSize < ZSTD_DStreamOutSize() ? static_cast<std::size_t>(contentSize) + 1 : ZSTD_DStreamOutSize();
  std::unique_ptr<unsigned char[]> outBuf(new unsigned char[outSize]);

  std::size_t lastResult = 1;  // non-zero: the frame is not complete yet
  bool frameDone = false;
  for (;; got = ReadFull(diff.fd, inBuf.get(), inSize)) {
    if (got < 0) return Fail(kIo, "cannot read " + args[1]);
    if (got == 0) break;
    if (frameDone) return Fail(kBadPatch, "trailing data after the patch");
    ZSTD_inBuffer in{inBuf.get(), static_cast<std::size_t>(got), 0};
    while (in.pos < in.size) {
      ZSTD_outBuffer o{outBuf.get(), outSize, 0};
      lastResult = ZSTD_decompressStream(dctx.get(), &o, &in);
      if (ZSTD_isError(lastResult)) {
        return Fail(kBadPatch, std::string("corrupt patch: ") + ZSTD_getErrorName(lastResult));
      }
      if (!out.Write(outBuf.get(), o.pos, error)) return Fail(kIo, error);
      if (lastResult == 0) {
        frameDone = true;
        if (in.pos < in.size) return Fail(kBadPatch, "trailing data after the patch");
        break;
      }
    }
  }
  // Flush whatever the decoder still holds once input has run out.
  while (!frameDone) {
    ZSTD_inBuffer in{nullptr, 0, 0};
    ZSTD_outBuffer o{outBuf.get(), outSize, 0};
    lastResult = ZSTD_decompressStream(dctx.get(), &o, &in);
    if (ZSTD_isError(lastResult)) {
      return Fail(kBadPatch, std::string("corrupt patch: ") + ZSTD_getErrorName(lastResult));
    }
    if (!out.Write(outBuf.get(), o.pos, error)) return Fail(kIo, error);
    if (lastResult == 0) {
      frameDone = true;
    } else if (o.pos == 0) {
      return Fail(kBadPatch, "truncated patch");
    }
  }
  if (!out.Finish(error)) return Fail(kIo, error);
  return kOk;
}
