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

void EncodeHeader(const Header& header, unsigned char out[kHeaderSize]);
// False when the bytes do not start with the magic.
bool DecodeHeader(const unsigned char in[kHeaderSize], Header& header);

// A whole file, read-only; an empty file has no bytes. A large file is mapped; a small one is read, as
// mapping and unmapping it would cost more than reading it.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool Open(const std::string& path, std::string& error);
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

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

// Splits "[-options...] a b c" into exactly three positional arguments; options (anything starting with
// "-") are accepted and ignored. False when the count is not three.
bool ThreePositionals(int argc, char** argv, std::string out[3]);

}  // namespace patchfile
