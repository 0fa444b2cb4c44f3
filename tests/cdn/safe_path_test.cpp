/*
 * Checks the path helpers that keep keys from a download inside the game folder. SafeJoinPath
 * joins a relative key onto a base in both narrow and UTF-16 form, and the two results must agree.
 * It turns backslashes into slashes and collapses repeated separators. It refuses empty, rooted,
 * drive, UNC and NUL-bearing keys, and any key with a component that is exactly . or .. .
 * LinkLeadingOut resolves real links under a folder and reports the first one on the way to a path
 * whose target leaves the folder, and StaysInFolder must agree with it. Folders already checked
 * are remembered until ForgetCheckedFolders starts a new run.
 */
#include "core/safe_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "temp_dir.h"

namespace {

// One key and the path it must join to under the base. A null expected marks a key that must be
// refused.
struct JoinCase {
  const char* relative;
  const char* expected;  // nullptr: refused
};

// Quotes the key, so an empty key prints visibly as "".
void PrintTo(const JoinCase& c, std::ostream* os) { *os << '"' << c.relative << '"'; }

class SafeJoinTable : public testing::TestWithParam<JoinCase> {};

TEST_P(SafeJoinTable, JoinsOrRefuses) {
  const JoinCase& c = GetParam();
  const std::string base = "/games/root/game/";
  // Both overloads get the same key. The wide result is converted back to UTF-8 before comparing,
  // so both must give the same path.
  auto narrow = SafeJoinPath(base, std::string(c.relative));
  auto wide = SafeJoinPath(Utf8ToUtf16(base), Utf8ToUtf16(c.relative));
  if (c.expected == nullptr) {
    EXPECT_FALSE(narrow.has_value()) << c.relative;
    EXPECT_FALSE(wide.has_value()) << c.relative;
    // A refused key must also fail IsSafeRelativePath, which is checked only in its UTF-16 form.
    EXPECT_FALSE(IsSafeRelativePath(Utf8ToUtf16(c.relative)));
  } else {
    ASSERT_TRUE(narrow.has_value()) << c.relative;
    EXPECT_EQ(*narrow, c.expected);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(Utf16ToUtf8(*wide), c.expected);
  }
}

// dir/... and a..b pass because only components that are exactly . or .. are refused. a/./b and
// a/.. are refused even though they would normalize to a path inside.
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
      // Names are built from the index, because keys hold characters such as slashes that gtest
      // does not allow in test names.
      std::string name = std::string(info.param.expected ? "Joins_" : "Refuses_") + std::to_string(info.index);
      return name;
    });

// The NUL hides a climbing suffix. A join that stopped at the NUL would see only a.pak, so the
// whole key must be refused.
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
  // An empty base refuses every key, even a plain one.
  EXPECT_FALSE(SafeJoinPath(std::string(), std::string("a")).has_value());
}

// Links below a game folder on real files: which one leads out, if any, on the way to a path.
TEST(LinkLeadingOut, FindsTheFirstLinkThatLeavesTheFolder) {
  namespace fs = std::filesystem;
  // The tree holds links of every kind used below: absolute and relative, to folders and to files,
  // dangling, chained, and relative ones whose text climbs but resolves back inside.
  testsupport::TempDir dir;
  const fs::path game = dir.path() / "root" / "game";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(game / "data" / "deep");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, game / "out");                 // folder link leading out
  fs::create_directory_symlink(game / "data", game / "alias");         // folder link staying inside
  fs::create_symlink(outside / "file.txt", game / "file.txt");         // file link leading out
  fs::create_symlink(outside / "missing", game / "dangling");          // dangling link leading out
  fs::create_directory_symlink("../../outside", game / "data" / "up");  // relative link leading out
  fs::create_directory_symlink(game / "out", game / "data" / "chain");  // link to a link leading out
  fs::create_directory_symlink("deep", game / "data" / "down");          // relative link staying inside
  fs::create_directory_symlink("../data/deep", game / "data" / "side");  // relative, up and back inside
  fs::create_symlink("../deep/a.bin", game / "data" / "deep" / "ref");   // relative file link inside
  // The text of this link climbs above game, yet it resolves to game/data. Its case expects no
  // link reported, so the check goes by where a link resolves, not by how its text reads.
  fs::create_directory_symlink("../../game/data", game / "data" / "loop");  // out by name, back in

  struct Case {
    const char* name;
    fs::path path;
    std::optional<fs::path> link;
  };
  const Case cases[] = {
      {"plain file", game / "data" / "deep" / "a.bin", std::nullopt},
      {"not there yet", game / "new" / "folder" / "a.bin.t", std::nullopt},
      {"the folder itself", game, std::nullopt},
      {"below a folder link leading out", game / "out" / "a.bin", game / "out"},
      {"the folder link itself", game / "out", game / "out"},
      {"below a link staying inside", game / "alias" / "deep" / "a.bin", std::nullopt},
      {"a file link leading out", game / "file.txt", game / "file.txt"},
      {"a dangling link leading out", game / "dangling", game / "dangling"},
      {"a relative link leading out", game / "data" / "up" / "x", game / "data" / "up"},
      {"through a link that stays inside to one leading out", game / "alias" / "up" / "x", game / "alias" / "up"},
      {"a link to a link leading out", game / "data" / "chain" / "x", game / "data" / "chain"},
      {"a relative link staying inside", game / "data" / "down" / "a.bin", std::nullopt},
      {"a relative link up and back inside", game / "data" / "side" / "a.bin", std::nullopt},
      {"a relative file link staying inside", game / "data" / "deep" / "ref", std::nullopt},
      {"a relative link that names the folder from above", game / "data" / "loop" / "deep", std::nullopt},
      {"not below the folder", dir.path() / "root" / "version.txt", dir.path() / "root" / "version.txt"},
      {"climbing out by ..", game / ".." / "version.txt", game / ".." / "version.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is passed with a trailing slash here and without one in the next test. A path
    // that is not below the folder, or that climbs out by .., is reported as itself.
    const std::optional<std::string> link = LinkLeadingOut(game.string() + "/", c.path.string());
    ASSERT_EQ(link.has_value(), c.link.has_value()) << link.value_or("");
    if (c.link) {
      // Both sides are normalized, because a reported path may keep a .. that the expected one
      // spells differently.
      EXPECT_EQ(fs::path(*link).lexically_normal(), c.link->lexically_normal());
    }
    // StaysInFolder takes the folder without a trailing slash. It must be true exactly when no
    // leading link is found.
    EXPECT_EQ(StaysInFolder(Utf8ToUtf16(game.string()), Utf8ToUtf16(c.path.string())), !c.link.has_value());
  }
}

// Folders are remembered as checked for the run that checked them; the next run looks again, so a folder
// swapped for a link leading out between two runs is found.
TEST(LinkLeadingOut, AFolderSwappedForALinkIsFoundWhenTheNextRunBegins) {
  namespace fs = std::filesystem;
  testsupport::TempDir dir;
  const fs::path game = dir.path() / "game";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(game / "data" / "deep");
  fs::create_directories(outside);
  const fs::path file = game / "data" / "deep" / "a.bin";
  std::ofstream(file) << "x";
  // Starts a fresh run, so the lookup below checks every folder on the way and remembers the
  // result.
  ForgetCheckedFolders();
  ASSERT_FALSE(LinkLeadingOut(game.string(), file.string()).has_value());

  // The deep folder moves outside and a link to it takes its place, so the same file path now runs
  // through a link leading out.
  fs::rename(game / "data" / "deep", outside / "deep");
  fs::create_directory_symlink(outside / "deep", game / "data" / "deep");
  // A new run drops the earlier result, so the lookup looks again and reports the link.
  ForgetCheckedFolders();
  EXPECT_EQ(LinkLeadingOut(game.string(), file.string()).value_or(""), (game / "data" / "deep").string());
}

}  // namespace
