#include "core/safe_path.h"

#include <gtest/gtest.h>

namespace {

struct JoinCase {
  const char* relative;
  const char* expected;  // nullptr: refused
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << '"' << c.relative << '"'; }

class SafeJoinTable : public testing::TestWithParam<JoinCase> {};

TEST_P(SafeJoinTable, JoinsOrRefuses) {
  const JoinCase& c = GetParam();
  const std::string base = "/games/root/game/";
  auto narrow = SafeJoinPath(base, std::string(c.relative));
  auto wide = SafeJoinPath(Utf8ToUtf16(base), Utf8ToUtf16(c.relative));
  if (c.expected == nullptr) {
    EXPECT_FALSE(narrow.has_value()) << c.relative;
    EXPECT_FALSE(wide.has_value()) << c.relative;
    EXPECT_FALSE(IsSafeRelativePath(Utf8ToUtf16(c.relative)));
  } else {
    ASSERT_TRUE(narrow.has_value()) << c.relative;
    EXPECT_EQ(*narrow, c.expected);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(Utf16ToUtf8(*wide), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SafeJoinTable,
    testing::Values(JoinCase{"a.pak", "/games/root/game/a.pak"},
                    JoinCase{"Content\\Paks\\a.pak", "/games/root/game/Content/Paks/a.pak"},
                    JoinCase{"Content/Paks/a.pak", "/games/root/game/Content/Paks/a.pak"},
                    JoinCase{"Content\\\\Paks//a.pak", "/games/root/game/Content/Paks/a.pak"},
                    JoinCase{"dir/...", "/games/root/game/dir/..."},
                    JoinCase{"a..b/.hidden", "/games/root/game/a..b/.hidden"},
                    JoinCase{"", nullptr}, JoinCase{"\\", nullptr}, JoinCase{"//", nullptr},
                    JoinCase{"/etc/passwd", nullptr}, JoinCase{"\\Windows\\a.dll", nullptr},
                    JoinCase{"\\\\server\\share\\a", nullptr}, JoinCase{"\\\\?\\C:\\a", nullptr},
                    JoinCase{"C:\\a.pak", nullptr}, JoinCase{"c:a.pak", nullptr},
                    JoinCase{"..", nullptr}, JoinCase{"../a.pak", nullptr},
                    JoinCase{"Content\\..\\..\\a.pak", nullptr}, JoinCase{"a/./b", nullptr},
                    JoinCase{".", nullptr}, JoinCase{"a/..", nullptr}),
    [](const testing::TestParamInfo<JoinCase>& info) {
      std::string name = std::string(info.param.expected ? "Joins_" : "Refuses_") + std::to_string(info.index);
      return name;
    });

TEST(SafeJoin, RefusesNulInsideAKey) {
  std::string key("a.pak");
  key.push_back('\0');
  key += "/../../x";
  EXPECT_FALSE(SafeJoinPath(std::string("/base/"), key).has_value());
  EXPECT_FALSE(SafeJoinPath(Utf8ToUtf16("/base/"), Utf8ToUtf16(key)).has_value());
}

TEST(SafeJoin, AddsASeparatorOnlyWhenTheBaseLacksOne) {
  EXPECT_EQ(*SafeJoinPath(std::string("/base"), std::string("a")), "/base/a");
  EXPECT_EQ(*SafeJoinPath(std::string("/base/"), std::string("a")), "/base/a");
  EXPECT_FALSE(SafeJoinPath(std::string(), std::string("a")).has_value());
}

}  // namespace
