/*
 * Tests for the disk-usage helpers. RoundUpToBlock is checked as a pure function over a table of
 * sizes and block sizes; BlockSizeNear and AllocatedBytes are checked against real files in a
 * temporary folder. These helpers answer 0 where they cannot give a figure: a relative path, a
 * missing file or a folder.
 */
#include "platform/disk_blocks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "temp_dir.h"

namespace {

// The largest uint64_t, used to check that rounding up never wraps past zero.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(RoundUpToBlock, CountsWholeBlocks) {
  struct Case {
    const char* name;
    uint64_t bytes;
    uint64_t block;
    uint64_t expected;
  } const cases[] = {
      {"zero-length file takes nothing", 0, 4096, 0},
      {"one byte takes a block", 1, 4096, 4096},
      {"under a block of 512", 200, 512, 512},
      {"under a block of 4096", 1500, 4096, 4096},
      {"under a block of 65536", 2048, 65536, 65536},
      {"exactly a block of 512", 512, 512, 512},
      {"exactly a block of 4096", 4096, 4096, 4096},
      {"exactly a block of 65536", 65536, 65536, 65536},
      {"a block plus one of 512", 513, 512, 1024},
      {"a block plus one of 4096", 4097, 4096, 8192},
      {"a block plus one of 65536", 65537, 65536, 131072},
      {"large file", 5'000'000'001, 4096, 5'000'003'584},
      {"large file on whole blocks", 1ULL << 40, 65536, 1ULL << 40},
      {"unknown block size leaves bytes", 1500, 0, 1500},
      {"no room to round up", kMax, 4096, kMax},
      {"largest whole block", kMax - kMax % 4096, 4096, kMax - kMax % 4096},
  };
  // Worked example: 5,000,000,001 bytes is 1,220,703 blocks of 4096 plus 513 bytes, so it rounds
  // up to 1,220,704 blocks, which is 5,000,003,584. kMax has no room to round and stays kMax, kMax
  // - kMax % 4096 is already whole and stays as it is, and a block size of 0 returns the bytes
  // unchanged.
  for (const Case& c : cases) EXPECT_EQ(platform::RoundUpToBlock(c.bytes, c.block), c.expected) << c.name;
}

TEST(DiskBlocks, AllocatedBytesAndBlockSizeOfRealFiles) {
  testsupport::TempDir dir;
  const std::filesystem::path small = dir.path() / "small";
  std::ofstream(small) << "x";
  // The temporary folder's own block size is the reference for the path below it that does not
  // exist yet.
  const uint64_t block = platform::BlockSizeNear(dir.path().string());
  ASSERT_GT(block, 0u);
  // Not yet created: the nearest existing folder answers.
  EXPECT_EQ(platform::BlockSizeNear((dir.path() / "a" / "b").string()), block);
  EXPECT_EQ(platform::BlockSizeNear("relative/path"), 0u);
  // A file of one byte holds at least a block on any file system that allocates blocks.
  EXPECT_GE(platform::AllocatedBytes(small.string()), 512u);
  EXPECT_EQ(platform::AllocatedBytes((dir.path() / "missing").string()), 0u);
  EXPECT_EQ(platform::AllocatedBytes(dir.path().string()), 0u) << "a folder is not a file";
}

}  // namespace
