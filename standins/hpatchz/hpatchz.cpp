// hpatchz [options] OLD DIFF OUT
// Applies a patch made by hdiffz to OLD and writes the result to OUT. Options (the launcher passes
// "-s-8m", "-p-1", "-C-all") are accepted and ignored. Exit code 0 on success; otherwise non-zero and no
// OUT file: a run that fails removes what it wrote.
//
// An update starts this tool once per changed file, mostly small ones, so a run touches as little as it
// can: plain descriptors instead of streams, buffers no larger than the patch and its result, and OUT
// written in place rather than beside it and renamed (the launcher renames OUT over the installed file).
// It uses no C++ runtime and only plain C library calls, so that its static build can start without the
// C library's own start (bare_start.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <zstd.h>

#include "mapped_file.h"
#include "patch_file.h"

namespace {

enum ExitCode { kOk = 0, kUsage = 1, kIo = 2, kBadPatch = 3 };

// Writes "hpatchz: " and the parts (up to a null) as one line on stderr.
void Say(std::initializer_list<const char*> parts) {
  char line[1024];
  std::size_t used = 0;
  auto add = [&](const char* text) {
    for (; text != nullptr && *text != '\0' && used + 1 < sizeof(line); ++text) line[used++] = *text;
  };
  add("hpatchz: ");
  for (const char* part : parts) add(part);
  line[used++] = '\n';
  for (std::size_t done = 0; done < used;) {
    const ssize_t n = ::write(STDERR_FILENO, line + done, used - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

int Fail(int code, std::initializer_list<const char*> parts) {
  Say(parts);
  return code;
}

// Patches up to this size whose results are as small are decoded whole.
constexpr std::size_t kWholeLimit = 1 << 20;

// The one-call decoder would read an old file that starts like a zstd dictionary as one; such a file goes
// the stream's way, where the old file is always plain content.
bool StartsWithDictionaryMagic(const patchfile::MappedFile& file) {
  if (file.size() < 4) return false;
  const unsigned char* d = file.data();
  const unsigned magic = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<unsigned>(d[3]) << 24);
  return magic == ZSTD_MAGIC_DICTIONARY;
}

// Owns a descriptor.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Owns a buffer from malloc.
struct Buffer {
  unsigned char* data = nullptr;
  explicit Buffer(std::size_t size) : data(static_cast<unsigned char*>(std::malloc(size))) {}
  ~Buffer() { std::free(data); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
};

struct DCtxFree {
  ZSTD_DCtx* dctx;
  ~DCtxFree() { ZSTD_freeDCtx(dctx); }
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
    if (fd_.fd >= 0 && !done_) ::unlink(path_);
  }
  bool Open(const char* path) {
    path_ = path;
    fd_.fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_.fd < 0) Say({"cannot create ", path, ": ", std::strerror(errno)});
    return fd_.fd >= 0;
  }
  bool Write(const unsigned char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_.fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Say({"cannot write ", path_, ": ", std::strerror(errno)});
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Finish() {
    const int fd = fd_.fd;
    fd_.fd = -1;
    if (::close(fd) != 0) {
      Say({"cannot finish ", path_, ": ", std::strerror(errno)});
      ::unlink(path_);
      return false;
    }
    done_ = true;
    return true;
  }

 private:
  const char* path_ = "";
  Fd fd_;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const char* args[3];
  if (!patchfile::ThreePositionals(argc, argv, args)) {
    static const char kUsageText[] = "usage: hpatchz [options] OLD DIFF OUT\n";
    if (::write(STDERR_FILENO, kUsageText, sizeof(kUsageText) - 1) < 0) return kUsage;
    return kUsage;
  }
  patchfile::MappedFile oldFile;
  if (!oldFile.Open(args[0])) {
    return Fail(kIo, {oldFile.failure(), " ", args[0], oldFile.error() != 0 ? ": " : "",
                      oldFile.error() != 0 ? std::strerror(oldFile.error()) : ""});
  }
  Fd diff{::open(args[1], O_RDONLY | O_CLOEXEC)};
  struct stat diffStat {};
  if (diff.fd < 0 || fstat(diff.fd, &diffStat) != 0) return Fail(kIo, {"cannot open ", args[1]});

  unsigned char headerBytes[patchfile::kHeaderSize];
  patchfile::Header header;
  if (ReadFull(diff.fd, headerBytes, sizeof(headerBytes)) != static_cast<ssize_t>(sizeof(headerBytes)) ||
      !patchfile::DecodeHeader(headerBytes, header)) {
    return Fail(kBadPatch, {"not a patch file: ", args[1]});
  }
  if (header.oldSize != oldFile.size()) return Fail(kBadPatch, {"the patch was made for another old file"});
  const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
  if (static_cast<int>(header.windowLog) < bounds.lowerBound ||
      static_cast<int>(header.windowLog) > bounds.upperBound) {
    return Fail(kBadPatch, {"unsupported window size"});
  }

  DCtxFree dctx{ZSTD_createDCtx()};
  if (dctx.dctx == nullptr) return Fail(kIo, {"cannot configure the decompressor"});

  Output out;
  if (!out.Open(args[2])) return kIo;

  const std::size_t payload = diffStat.st_size > static_cast<off_t>(sizeof(headerBytes))
                                  ? static_cast<std::size_t>(diffStat.st_size) - sizeof(headerBytes)
                                  : 0;
  if (payload <= kWholeLimit && !StartsWithDictionaryMagic(oldFile)) {
    // A small patch of a small result is decoded in one call, without the stream's buffers and the
    // prefix's dictionary object, as most of an update's patches are.
    Buffer inBuf(payload > 0 ? payload : 1);
    if (inBuf.data == nullptr) return Fail(kIo, {"out of memory"});
    if (ReadFull(diff.fd, inBuf.data, payload) != static_cast<ssize_t>(payload)) {
      return Fail(kIo, {"cannot read ", args[1]});
    }
    const unsigned long long contentSize = ZSTD_getFrameContentSize(inBuf.data, payload);
    if (contentSize <= kWholeLimit) {
      const std::size_t frameSize = ZSTD_findFrameCompressedSize(inBuf.data, payload);
      if (ZSTD_isError(frameSize)) return Fail(kBadPatch, {"corrupt patch: ", ZSTD_getErrorName(frameSize)});
      if (frameSize != payload) return Fail(kBadPatch, {"trailing data after the patch"});
      Buffer outBuf(contentSize > 0 ? static_cast<std::size_t>(contentSize) : 1);
      if (outBuf.data == nullptr) return Fail(kIo, {"out of memory"});
      const std::size_t made = ZSTD_decompress_usingDict(dctx.dctx, outBuf.data, static_cast<std::size_t>(contentSize),
                                                         inBuf.data, payload, oldFile.data(), oldFile.size());
      if (ZSTD_isError(made)) return Fail(kBadPatch, {"corrupt patch: ", ZSTD_getErrorName(made)});
      if (made != contentSize) return Fail(kBadPatch, {"truncated patch"});
      if (!out.Write(outBuf.data, made) || !out.Finish()) return kIo;
      return kOk;
    }
    // A large result (or one of no stated size, or a damaged header the stream names): streamed.
    if (::lseek(diff.fd, static_cast<off_t>(sizeof(headerBytes)), SEEK_SET) < 0) {
      return Fail(kIo, {"cannot read ", args[1]});
    }
  }

  // Buffers no larger than the patch and its result.
  const std::size_t inSize = std::clamp<std::size_t>(payload, 1, ZSTD_DStreamInSize());
  if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx.dctx, ZSTD_d_windowLogMax, static_cast<int>(header.windowLog))) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.dctx, oldFile.data(), oldFile.size()))) {
    return Fail(kIo, {"cannot configure the decompressor"});
  }
  Buffer inBuf(inSize);
  if (inBuf.data == nullptr) return Fail(kIo, {"out of memory"});
  ssize_t got = ReadFull(diff.fd, inBuf.data, inSize);
  if (got < 0) return Fail(kIo, {"cannot read ", args[1]});
  const unsigned long long contentSize = ZSTD_getFrameContentSize(inBuf.data, static_cast<std::size_t>(got));
  const std::size_t outSize =
      contentSize < ZSTD_DStreamOutSize() ? static_cast<std::size_t>(contentSize) + 1 : ZSTD_DStreamOutSize();
  Buffer outBuf(outSize);
  if (outBuf.data == nullptr) return Fail(kIo, {"out of memory"});

  std::size_t lastResult = 1;  // non-zero: the frame is not complete yet
  bool frameDone = false;
  for (;; got = ReadFull(diff.fd, inBuf.data, inSize)) {
    if (got < 0) return Fail(kIo, {"cannot read ", args[1]});
    if (got == 0) break;
    if (frameDone) return Fail(kBadPatch, {"trailing data after the patch"});
    ZSTD_inBuffer in{inBuf.data, static_cast<std::size_t>(got), 0};
    while (in.pos < in.size) {
      ZSTD_outBuffer o{outBuf.data, outSize, 0};
      lastResult = ZSTD_decompressStream(dctx.dctx, &o, &in);
      if (ZSTD_isError(lastResult)) return Fail(kBadPatch, {"corrupt patch: ", ZSTD_getErrorName(lastResult)});
      if (!out.Write(outBuf.data, o.pos)) return kIo;
      if (lastResult == 0) {
        frameDone = true;
        if (in.pos < in.size) return Fail(kBadPatch, {"trailing data after the patch"});
        break;
      }
    }
  }
  // Flush whatever the decoder still holds once input has run out.
  while (!frameDone) {
    ZSTD_inBuffer in{nullptr, 0, 0};
    ZSTD_outBuffer o{outBuf.data, outSize, 0};
    lastResult = ZSTD_decompressStream(dctx.dctx, &o, &in);
    if (ZSTD_isError(lastResult)) return Fail(kBadPatch, {"corrupt patch: ", ZSTD_getErrorName(lastResult)});
    if (!out.Write(outBuf.data, o.pos)) return kIo;
    if (lastResult == 0) {
      frameDone = true;
    } else if (o.pos == 0) {
      return Fail(kBadPatch, {"truncated patch"});
    }
  }
  if (!out.Finish()) return kIo;
  return kOk;
}
