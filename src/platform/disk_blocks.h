// The space files take on disk: a file system hands out whole blocks, so a file of one byte takes a block.
// Sizes that are shown or compared with the free space are counted this way. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// bytes rounded up to a whole number of blocks of block bytes; 0 stays 0, a block of 0 leaves bytes as they
// are, and a sum too large for 64 bits gives the largest value.
uint64_t RoundUpToBlock(uint64_t bytes, uint64_t block);

// Block size of the file system that holds path, or would hold it once created: asked of the nearest
// existing folder on the way up (fragment size, else block size). 0 when nothing can be asked.
uint64_t BlockSizeNear(const std::string& path);

// What the disk holds for the regular file at path (its allocated blocks); 0 for anything else, links
// not followed.
uint64_t AllocatedBytes(const std::string& path);

}  // namespace platform
