// The patch tool stand-in as the launcher runs it: OLD DIFF OUT, exit 0 with OUT exactly the new bytes,
// or non-zero with no OUT at all. Small patches are decoded in one call and large results streamed; both
// ways must refuse the same damage.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>

#include "cdn_test_util.h"
#include "temp_dir.h"

namespace {

using namespace cdntest;

struct PatchCase {
  const char* name;
  std::string oldBytes;
  std::string newBytes;
  // What happens to the patch or the old file after the patch is made; none: nothing.
  std::function<void(std::string& diff, std::string& oldBytes)> damage;
  bool succeeds;
};

std::string Changed(std::string bytes, std::size_t at, const std::string& with) {
  bytes.replace(at, with.size(), with);
  return bytes;
}

// An old file that begins as a zstd dictionary does; the tool must still take it as plain bytes.
std::string DictionaryLike(std::size_t size) {
  return std::string("\x37\xA4\x30\xEC", 4) + Bytes(size - 4, 7);
}

const std::string kSmall = Bytes(1500, 1);
const std::string kLarge = Bytes(3 * 1024 * 1024, 2);

std::vector<PatchCase> Cases() {
  auto flipMiddle = [](std::string& diff, std::string&) { diff[diff.size() / 2] ^= 0x40; };
  auto cutEnd = [](std::string& diff, std::string&) { diff.resize(diff.size() - 5); };
  auto twice = [](std::string& diff, std::string&) { diff += diff.substr(20); };
  auto otherOld = [](std::string&, std::string& old) { old[old.size() / 3] ^= 0x01; };  // same size
  auto notAPatch = [](std::string& diff, std::string&) { diff[0] = 'X'; };
  auto shorterOld = [](std::string&, std::string& old) { old.pop_back(); };
  return {
      {"SmallPatch", kSmall, Changed(kSmall, 100, "sixteen bytes...") + "tail", nullptr, true},
      {"LargeResultStreamed", kLarge, Changed(kLarge, 5000, Bytes(7000, 3)) + Bytes(3000, 4), nullptr, true},
      {"EmptyResult", kSmall, "", nullptr, true},
      {"OldFileThatLooksLikeADictionary", DictionaryLike(2000), Changed(DictionaryLike(2000), 300, "changed"),
       nullptr, true},
      {"SmallDamagedPatch", kSmall, Changed(kSmall, 100, "sixteen bytes..."), flipMiddle, false},
      {"SmallTruncatedPatch", kSmall, Changed(kSmall, 100, "sixteen bytes..."), cutEnd, false},
      {"SmallPatchWithTrailingData", kSmall, Changed(kSmall, 100, "sixteen bytes..."), twice, false},
      {"SmallPatchOnAnotherOldFileOfTheSameSize", kSmall, Changed(kSmall, 100, "sixteen bytes..."), otherOld,
       false},
      {"LargeTruncatedPatch", kLarge, Changed(kLarge, 5000, Bytes(7000, 3)), cutEnd, false},
      {"LargePatchWithTrailingData", kLarge, Changed(kLarge, 5000, Bytes(7000, 3)), twice, false},
      {"LargePatchOnAnotherOldFileOfTheSameSize", kLarge, Changed(kLarge, 5000, Bytes(7000, 3)), otherOld, false},
      {"NotAPatch", kSmall, Changed(kSmall, 100, "x"), notAPatch, false},
      {"PatchMadeForAnotherOldSize", kSmall, Changed(kSmall, 100, "x"), shorterOld, false},
  };
}

class PatchToolTest : public testing::TestWithParam<PatchCase> {};

TEST_P(PatchToolTest, WritesExactlyTheNewBytesOrNothing) {
  const PatchCase& c = GetParam();
  testsupport::TempDir dir;
  std::string diff = MakeDiff(dir.path(), c.oldBytes, c.newBytes);
  std::string oldBytes = c.oldBytes;
  if (c.damage) c.damage(diff, oldBytes);
  WriteFile(dir.path() / "old", oldBytes);
  WriteFile(dir.path() / "diff", diff);
  const fs::path out = dir.path() / "out";

  const std::string cmd = ToolPath("hpatchz") + " -s-8m -p-1 -C-all '" + (dir.path() / "old").string() + "' '" +
                          (dir.path() / "diff").string() + "' '" + out.string() + "' 2>/dev/null";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << cmd;

  if (c.succeeds) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(fs::exists(out));
    EXPECT_TRUE(ReadFile(out) == c.newBytes) << "the result differs from the new bytes";
  } else {
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(out)) << "a failed patch left its output";
  }
  EXPECT_EQ(ReadFile(dir.path() / "old"), oldBytes);  // the tool never writes its old file
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchToolTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<PatchCase>& info) { return info.param.name; });

}  // namespace
