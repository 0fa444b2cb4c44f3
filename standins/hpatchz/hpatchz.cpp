// hpatchz [options] OLD DIFF OUT
// Applies a patch made by hdiffz to OLD and writes the result to OUT. Options (the launcher passes
// "-s-8m", "-p-1", "-C-all") are accepted and ignored. Exit code 0 on success; otherwise non-zero and no
// OUT file: the result is written beside OUT and renamed onto it only once the patch has checked out.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <zstd.h>

#include "patch_file.h"

namespace {

enum ExitCode { kOk = 0, kUsage = 1, kIo = 2, kBadPatch = 3 };

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "hpatchz: %s\n", message.c_str());
  return code;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// What is left of the open file from the current offset, at least 1 and at most limit.
std::size_t BufferSize(std::FILE* file, long offset, std::size_t limit) {
  struct stat st {};
  if (fstat(fileno(file), &st) != 0 || st.st_size <= offset) return limit;
  return std::clamp<std::size_t>(static_cast<std::size_t>(st.st_size - offset), 1, limit);
}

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
  std::unique_ptr<std::FILE, FileCloser> diff(std::fopen(args[1].c_str(), "rb"));
  if (!diff) return Fail(kIo, "cannot open " + args[1]);

  unsigned char headerBytes[patchfile::kHeaderSize];
  patchfile::Header header;
  if (std::fread(headerBytes, 1, sizeof(headerBytes), diff.get()) != sizeof(headerBytes) ||
      !patchfile::DecodeHeader(headerBytes, header)) {
    return Fail(kBadPatch, "not a patch file: " + args[1]);
  }
  if (header.oldSize != oldFile.size()) return Fail(kBadPatch, "the patch was made for another old file");
  const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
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

  patchfile::AtomicOutput out;
  if (!out.Open(args[2], error)) return Fail(kIo, error);

  // Buffers no larger than the patch and its result: an update runs the tool once per changed file, mostly
  // small ones, and every page a run touches costs it more than the patching itself.
  std::vector<unsigned char> inBuf(BufferSize(diff.get(), patchfile::kHeaderSize, ZSTD_DStreamInSize()));
  std::size_t got = std::fread(inBuf.data(), 1, inBuf.size(), diff.get());
  const unsigned long long contentSize = ZSTD_getFrameContentSize(inBuf.data(), got);
  std::vector<unsigned char> outBuf(contentSize < ZSTD_DStreamOutSize() ? static_cast<std::size_t>(contentSize) + 1
                                                                        : ZSTD_DStreamOutSize());
  std::size_t lastResult = 1;  // non-zero: the frame is not complete yet
  bool frameDone = false;
  for (;; got = std::fread(inBuf.data(), 1, inBuf.size(), diff.get())) {
    if (got == 0) {
      if (std::ferror(diff.get())) return Fail(kIo, "cannot read " + args[1]);
      break;
    }
    if (frameDone) return Fail(kBadPatch, "trailing data after the patch");
    ZSTD_inBuffer in{inBuf.data(), got, 0};
    while (in.pos < in.size) {
      ZSTD_outBuffer o{outBuf.data(), outBuf.size(), 0};
      lastResult = ZSTD_decompressStream(dctx.get(), &o, &in);
      if (ZSTD_isError(lastResult)) {
        return Fail(kBadPatch, std::string("corrupt patch: ") + ZSTD_getErrorName(lastResult));
      }
      if (!out.Write(outBuf.data(), o.pos, error)) return Fail(kIo, error);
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
    ZSTD_outBuffer o{outBuf.data(), outBuf.size(), 0};
    lastResult = ZSTD_decompressStream(dctx.get(), &o, &in);
    if (ZSTD_isError(lastResult)) {
      return Fail(kBadPatch, std::string("corrupt patch: ") + ZSTD_getErrorName(lastResult));
    }
    if (!out.Write(outBuf.data(), o.pos, error)) return Fail(kIo, error);
    if (lastResult == 0) {
      frameDone = true;
    } else if (o.pos == 0) {
      return Fail(kBadPatch, "truncated patch");
    }
  }
  if (!out.Commit(error)) return Fail(kIo, error);
  return kOk;
}
