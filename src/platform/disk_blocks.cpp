/*
 * Counts the disk space files take: rounding up to whole blocks, finding the block size under a
 * path that may not exist yet, and reading a file's allocated bytes.
 */
#include "platform/disk_blocks.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <limits>

namespace platform {

uint64_t RoundUpToBlock(uint64_t bytes, uint64_t block) {
  if (block == 0) return bytes;
  const uint64_t partial = bytes % block;
  if (partial == 0) return bytes;
  // For 1000 bytes in 4096-byte blocks, partial is 1000 and pad is 3096, which gives 4096.
  const uint64_t pad = block - partial;
  return bytes > std::numeric_limits<uint64_t>::max() - pad ? std::numeric_limits<uint64_t>::max() : bytes + pad;
}

uint64_t BlockSizeNear(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path probe(path);
  if (!probe.is_absolute()) return 0;
  std::error_code error;
  // Climbs to the nearest existing ancestor. The root is its own parent, which ends the climb.
  while (!fs::exists(probe, error)) {
    fs::path parent = probe.parent_path();
    if (parent == probe) break;
    probe = parent;
  }
  struct statvfs st;
  if (statvfs(probe.c_str(), &st) != 0) return 0;
  return st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
}

uint64_t AllocatedBytes(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_blocks < 0) return 0;
  // st_blocks counts units of 512 bytes whatever the file system's block size.
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

}  // namespace platform
