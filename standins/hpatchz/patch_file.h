// What hdiffz writes and hpatchz reads: a small header followed by one zstd frame compressed against
// the old file as its prefix ("patch-from"). The frame carries its content size and a checksum, so a
// patch applied to the wrong old file or a damaged patch is caught by the decoder.
//
//   bytes 0..7    magic "QPATCH01"
//   bytes 8..15   size of the old file, little-endian
//   bytes 16..19  zstd window log the frame was made with, little-endian
//   bytes 20..    the zstd frame
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace patchfile {

inline constexpr char kMagic[8] = {'Q', 'P', 'A', 'T', 'C', 'H', '0', '1'};
inline constexpr std::size_t kHeaderSize = 20;

struct Header {
  std::uint64_t oldSize = 0;
  std::uint32_t windowLog = 0;
};

inline void EncodeHeader(const Header& header, unsigned char out[kHeaderSize]) {
  for (std::size_t i = 0; i < sizeof(kMagic); ++i) out[i] = static_cast<unsigned char>(kMagic[i]);
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<unsigned char>(header.oldSize >> (8 * i));
  for (int i = 0; i < 4; ++i) out[16 + i] = static_cast<unsigned char>(header.windowLog >> (8 * i));
}

// False when the bytes do not start with the magic.
inline bool DecodeHeader(const unsigned char in[kHeaderSize], Header& header) {
  for (std::size_t i = 0; i < sizeof(kMagic); ++i) {
    if (in[i] != static_cast<unsigned char>(kMagic[i])) return false;
  }
  header.oldSize = 0;
  for (int i = 0; i < 8; ++i) header.oldSize |= static_cast<std::uint64_t>(in[8 + i]) << (8 * i);
  header.windowLog = 0;
  for (int i = 0; i < 4; ++i) header.windowLog |= static_cast<std::uint32_t>(in[16 + i]) << (8 * i);
  return true;
}

// Splits "[-options...] a b c" into exactly three positional arguments; options (anything starting with
// "-") are accepted and ignored. False when the count is not three.
inline bool ThreePositionals(int argc, char** argv, const char* out[3]) {
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') continue;
    if (n == 3) return false;
    out[n++] = argv[i];
  }
  return n == 3;
}

// An output file written under a temporary name beside its target and renamed over it by Commit, so a
// failed run never leaves a file at the target path. It is not synced to disk: the launcher checks every
// patched file by MD5 afterwards, and an update runs the tool once per file, so a wait for the disk per
// run would cost more than all of its work.
class AtomicOutput {
 public:
  AtomicOutput() = default;
  ~AtomicOutput();  // removes the temporary file unless committed
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  bool Open(const std::string& target, std::string& error);
  bool Write(const void* data, std::size_t size, std::string& error);
  bool Commit(std::string& error);

 private:
  std::string target_;
  std::string temp_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

}  // namespace patchfile
