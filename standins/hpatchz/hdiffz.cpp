// hdiffz [options] OLD NEW DIFF
// Writes to DIFF a patch that turns OLD into NEW (read back by hpatchz). Options are accepted and ignored.
// Exit code 0 on success; otherwise non-zero and no DIFF file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <zstd.h>

#include "mapped_file.h"
#include "patch_file.h"

namespace {

// Level 12 of zstd's scale; the explicitly set windowLog takes precedence over the window this
// level would pick.
constexpr int kCompressionLevel = 12;

// Worked case: OLD 3000 bytes and NEW 2000 give a span of 5000, and log climbs from 10 (1024) to
// 13 (8192 ≥ 5000). The bounds then clamp it, so two empty files still yield zstd's lowest window.
// The result also goes into the header, where hpatchz checks it.
unsigned WindowLogFor(std::size_t oldSize, std::size_t newSize) {
  // The window must reach from the end of NEW back to the start of OLD.
  const unsigned long long span = static_cast<unsigned long long>(oldSize) + newSize;
  unsigned log = 10;
  while (log < 63 && (1ULL << log) < span) ++log;
  const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
  if (static_cast<int>(log) < bounds.lowerBound) log = static_cast<unsigned>(bounds.lowerBound);
  if (static_cast<int>(log) > bounds.upperBound) log = static_cast<unsigned>(bounds.upperBound);
  return log;
}

// Builds text such as "cannot open PATH: No such file or directory"; the errno part is added only
// when MappedFile recorded one.
std::string OpenFailure(const patchfile::MappedFile& file, const char* path) {
  std::string text = std::string(file.failure()) + " " + path;
  if (file.error() != 0) text += std::string(": ") + std::strerror(file.error());
  return text;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "hdiffz: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* args[3];
  if (!patchfile::ThreePositionals(argc, argv, args)) {
    std::fprintf(stderr, "usage: hdiffz [options] OLD NEW DIFF\n");
    return 2;
  }
  std::string error;
  patchfile::MappedFile oldFile, newFile;
  if (!oldFile.Open(args[0])) return Fail(OpenFailure(oldFile, args[0]));
  if (!newFile.Open(args[1])) return Fail(OpenFailure(newFile, args[1]));

  const unsigned windowLog = WindowLogFor(oldFile.size(), newFile.size());
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (cctx == nullptr) return Fail("out of memory");
  auto setParam = [&](ZSTD_cParameter p, int v) { return !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, p, v)); };
  // OLD is the prefix, so matches in NEW can point back into it. refPrefix only references
  // oldFile's memory and applies to the next frame only, which is the one written below. The
  // pledged size puts NEW's size in the frame, and the checksum lets a damaged patch be detected.
  bool ok = setParam(ZSTD_c_compressionLevel, kCompressionLevel) &&
            setParam(ZSTD_c_enableLongDistanceMatching, 1) &&
            setParam(ZSTD_c_windowLog, static_cast<int>(windowLog)) && setParam(ZSTD_c_checksumFlag, 1) &&
            setParam(ZSTD_c_contentSizeFlag, 1) &&
            !ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(cctx, newFile.size())) &&
            !ZSTD_isError(ZSTD_CCtx_refPrefix(cctx, oldFile.data(), oldFile.size()));
  if (!ok) {
    ZSTD_freeCCtx(cctx);
    return Fail("cannot configure the compressor");
  }

  // Writes to a temporary file beside DIFF. Each early return lets the destructor remove it, so
  // DIFF appears only after Commit.
  patchfile::AtomicOutput out;
  if (!out.Open(args[2], error)) {
    ZSTD_freeCCtx(cctx);
    return Fail(error);
  }
  unsigned char header[patchfile::kHeaderSize];
  // Holds OLD's size and the window log, so hpatchz can reject a patch made for a different OLD.
  patchfile::EncodeHeader({oldFile.size(), windowLog}, header);
  ok = out.Write(header, sizeof(header), error);

  std::vector<unsigned char> buffer(ZSTD_CStreamOutSize());
  ZSTD_inBuffer in{newFile.data(), newFile.size(), 0};
  // remaining starts at 1 only to enter the loop. With ZSTD_e_end, 0 means the frame is fully
  // flushed, and each pass drains at most one output buffer.
  for (std::size_t remaining = 1; ok && remaining != 0;) {
    ZSTD_outBuffer outBuf{buffer.data(), buffer.size(), 0};
    remaining = ZSTD_compressStream2(cctx, &outBuf, &in, ZSTD_e_end);
    if (ZSTD_isError(remaining)) {
      error = std::string("compression failed: ") + ZSTD_getErrorName(remaining);
      ok = false;
      break;
    }
    ok = out.Write(buffer.data(), outBuf.pos, error);
  }
  ZSTD_freeCCtx(cctx);
  if (!ok || !out.Commit(error)) return Fail(error);
  return 0;
}
