/*
 * Tests the folder and path helpers: splitting paths into directory and file-name parts, building
 * the per-user data folder from XDG_DATA_HOME or HOME, reporting the running executable's own
 * path, and choosing an install location from a table of drives. Drive lookups go through
 * platform::DriveTable. FakeDrives installs itself as that table for the life of each DriveTest,
 * so the fixture's temporary folders act as drive roots with chosen free space. Tests that read
 * XDG variables rely on IsolatedHome having set them, because each getenv result is turned
 * straight into a std::string.
 */
#include "core/folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/drives.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Converts UTF-8 test text to the UTF-16 strings that the folder functions take and return.
std::u16string W(const std::string& text) { return Utf8ToUtf16(text); }

TEST(Folders, DirectoryAndFileNameParts) {
  // One path, whether a directory part should be found, and the folder expected afterwards; "kept"
  // is the value preloaded into the output, so a failed lookup must leave the output untouched.
  struct Case {
    std::u16string path;
    bool found;
    std::u16string folder;
  };
  const Case cases[] = {
      {u"C:\\game\\a.exe", true, u"C:\\game\\"},
      {u"C:\\game\\", true, u"C:\\game\\"},
      {u"/opt/game/a", true, u"/opt/game/"},
      {u"/opt/game/", true, u"/opt/game/"},
      {u"a", false, u"kept"},
      {u"\\abc", false, u"kept"},  // the first character is never taken as the separator
      {u"/a", false, u"kept"},
      {u"", false, u"kept"},
  };
  // Every case starts from "kept", so a failure that cleared or changed the output would show up.
  for (const Case& c : cases) {
    std::u16string folder = u"kept";
    EXPECT_EQ(GetDirectoryPart(c.path, folder), c.found) << Utf16ToUtf8(c.path);
    EXPECT_EQ(folder, c.folder) << Utf16ToUtf8(c.path);
  }

  // The name is the text after the last separator of either kind, so "/a\\b/c\\x.dmp" gives
  // "x.dmp"; a trailing separator or an empty path gives an empty name.
  const std::pair<std::u16string, std::u16string> names[] = {
      {u"C:\\dump/x.dmp", u"x.dmp"}, {u"/a\\b/c\\x.dmp", u"x.dmp"}, {u"x.dmp", u"x.dmp"},
      {u"C:\\dump\\", u""},         {u"/tmp/", u""},               {u"", u""}};
  for (const auto& [path, name] : names) EXPECT_EQ(GetFileNameFromPath(path), name) << Utf16ToUtf8(path);
}

TEST(Folders, AppDataFolderFollowsXdgDataHome) {
  testsupport::IsolatedHome home;
  const std::string data = getenv("XDG_DATA_HOME");
  EXPECT_EQ(GetAppDataFolder(), W(data + "/quorZivazed/Ostralin/"));
  EXPECT_FALSE(fs::exists(data + "/quorZivazed"));  // nothing is created

  // The product name is a process-wide setting, so it is put back to kProductName afterwards for
  // later tests.
  SetDataFolderProductName(u"Other");
  EXPECT_EQ(GetAppDataFolder(), W(data + "/quorZivazed/Other/"));
  SetDataFolderProductName(kProductName);

  // Falls back from XDG_DATA_HOME to HOME plus "/.local/share", and to a relative path when
  // neither variable is set.
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(GetAppDataFolder(), W(std::string(getenv("HOME")) + "/.local/share/quorZivazed/Ostralin/"));
  unsetenv("HOME");
  EXPECT_EQ(GetAppDataFolder(), u"quorZivazed/Ostralin/");
}

TEST(Folders, ExecutableFolders) {
  // canonical resolves /proc/self/exe to the real path of this test binary, the reference for each
  // expectation below.
  const fs::path exe = fs::canonical("/proc/self/exe");
  EXPECT_EQ(GetModuleFilePath(), W(exe.string()));
  // GetExeFolderPath has no trailing separator, GetExeDirectory has one, and GetDefaultGamePath
  // with no argument appends "/Ostralin" to the folder.
  EXPECT_EQ(GetExeFolderPath(), W(exe.parent_path().string()));
  EXPECT_EQ(GetExeDirectory(), W(exe.parent_path().string() + "/"));
  EXPECT_EQ(GetModuleDirectory(), GetExeDirectory());
  EXPECT_EQ(GetDefaultGamePath(), W(exe.parent_path().string() + "/Ostralin"));
}

TEST(Folders, LongExecutablePathsWork) {
  // Far beyond the 260 characters the original platform allowed for a path.
  testsupport::TempDir dir;
  fs::path deep = dir.path();
  // Twelve levels of 30 letters each add 12 × 31 = 372 characters to the temporary path, well over
  // the 300 checked below.
  for (int i = 0; i < 12; ++i) deep /= std::string(30, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const fs::path child = deep / "child";
  // Copying the helper program into the deep folder makes its own executable path long; run with
  // "exe-folders", it writes its directory and then its folder as two lines to out.
  fs::copy_file(QUOR_TEST_CHILD, child);
  const fs::path out = dir.path() / "out.txt";
  pid_t pid = 0;
  int error = 0, code = -1;
  ASSERT_TRUE(platform::SpawnProcess({child.string(), "exe-folders", out.string()}, {}, &pid, &error));
  // The child must exit on its own within the limit and with code 0 before its output is read.
  ASSERT_EQ(platform::WaitForProcess(pid, 30000, &code), platform::WaitResult::kExited);
  ASSERT_EQ(code, 0);
  std::ifstream in(out);
  std::string directory, folder;
  std::getline(in, directory);
  std::getline(in, folder);
  EXPECT_GT(deep.string().size(), 300u);
  EXPECT_EQ(directory, deep.string() + "/");
  EXPECT_EQ(folder, deep.string());
}

// Drives under the test's control: temporary folders with chosen free space.
class FakeDrives : public platform::DriveTable {
 public:
  // Registers as the drive table on construction and unregisters on destruction, so it must
  // outlive every folder call in the test.
  FakeDrives() { platform::SetDrivesForTesting(this); }
  ~FakeDrives() override { platform::SetDrivesForTesting(nullptr); }
  // Appends every root in table order and returns list_ok, so a failed listing can be simulated
  // independently of the entries.
  bool ListRoots(std::vector<std::string>* roots) override {
    for (const auto& [root, free] : drives) roots->push_back(root);
    return list_ok;
  }
  // Free space is found only for an exact string match of the root, trailing '/' included; a
  // negative value or an unlisted path makes the read fail.
  bool FreeBytes(const std::string& path, uint64_t* free_bytes) override {
    for (const auto& [root, free] : drives) {
      if (root == path && free >= 0) {
        *free_bytes = static_cast<uint64_t>(free);
        return true;
      }
    }
    return false;
  }
  bool list_ok = true;
  // Table order decides which of two drives with equal free space comes first.
  std::vector<std::pair<std::string, long long>> drives;  // free -1: unreadable
};

class DriveTest : public ::testing::Test {
 protected:
  // Creates a real folder for the named drive and returns it with a trailing '/', the form the
  // fake table matches on.
  std::string Root(const std::string& name) {
    fs::create_directories(dir_.path() / name);
    return (dir_.path() / name).string() + "/";
  }
  // A root below a regular file: it can be neither created nor written.
  std::string BlockedRoot() {
    // Writing "x" makes blocker a regular file, so no folder can be created beneath it.
    std::ofstream(dir_.path() / "blocker") << "x";
    return (dir_.path() / "blocker" / "drive").string() + "/";
  }
  testsupport::TempDir dir_;
  FakeDrives fake_;
};

TEST_F(DriveTest, LargestWritableDriveWinsFirstOnATie) {
  const std::string a = Root("a"), b = Root("b"), c = Root("c"), d = Root("d");
  struct Case {
    std::vector<std::pair<std::string, long long>> drives;
    std::string expected;
  };
  // Of b and c, both with 300, b wins because it is listed first; a larger drive that is blocked
  // or unreadable is skipped, and zero free space or an empty table gives false with an empty
  // root.
  const Case cases[] = {
      {{{a, 100}, {b, 300}, {c, 300}}, b},
      {{{a, 100}, {BlockedRoot(), 1000}}, a},  // not writable
      {{{a, 100}, {d, -1}}, a},                // free space unreadable
      {{{a, 0}}, ""},                          // no free space is never chosen
      {{}, ""},
  };
  for (const Case& c : cases) {
    fake_.drives = c.drives;
    // "stale" shows that the output is overwritten even when no drive is chosen.
    CString root = u"stale";
    EXPECT_EQ(FindLargestWritableDrive(root), !c.expected.empty());
    EXPECT_EQ(root, W(c.expected));
  }
  // With the listing failing, both ListFixedDrives and FindLargestWritableDrive report false, and
  // the root is still cleared.
  fake_.list_ok = false;
  std::vector<CString> listed;
  EXPECT_FALSE(ListFixedDrives(listed));
  CString root = u"stale";
  EXPECT_FALSE(FindLargestWritableDrive(root));
  EXPECT_TRUE(root.empty());
}

TEST_F(DriveTest, WritableProbeCreatesTheFolderAndLeavesNoFile) {
  const fs::path folder = dir_.path() / "new" / "chain";
  // The probe must create both missing levels; fs::is_empty then shows that anything it wrote
  // there was removed again.
  EXPECT_TRUE(IsDirectoryWritable(W(folder.string() + "/")));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  // The blocked root fails because its parent is a regular file.
  EXPECT_FALSE(IsDirectoryWritable(W(BlockedRoot())));
}

TEST_F(DriveTest, FallbackFolderAndDefaultGamePath) {
  testsupport::IsolatedHome home;
  const std::string config = getenv("XDG_CONFIG_HOME");
  const std::string a = Root("a");
  fake_.drives = {{a, 500}};

  // The configuration folder is writable: the fallback lies there and is created.
  EXPECT_EQ(GetFallbackInstallFolder(), W(config + "/RAZE_RI/Quor/"));
  EXPECT_TRUE(fs::is_directory(config + "/RAZE_RI/Quor"));

  // An executable folder wins; without one the largest drive, then the fallback folder.
  EXPECT_EQ(GetDefaultGamePath(u"/games/Launcher"), u"/games/Launcher/Ostralin");
  // With an empty executable folder, the largest drive's root, which ends in '/', gets "/Ostralin"
  // appended.
  EXPECT_EQ(GetDefaultGamePath(u""), W(a + "/Ostralin"));
  fake_.drives.clear();
  // With no drives the fallback folder is used; it already ends in '/', and the expected value
  // keeps both separators.
  EXPECT_EQ(GetDefaultGamePath(u""), W(config + "/RAZE_RI/Quor//Ostralin"));

  // The configuration folder cannot hold it: the largest drive gets the tail, untested and uncreated.
  std::string blocked = BlockedRoot();
  // Dropping the trailing '/' gives a configuration home whose parent is the blocker file, so the
  // fallback cannot be created there.
  blocked.pop_back();
  setenv("XDG_CONFIG_HOME", blocked.c_str(), 1);
  fake_.drives = {{a, 500}};
  // The drive root loses its trailing '/' before "/RAZE_RI/Quor/" is added, and no folder is made
  // on the drive.
  EXPECT_EQ(GetFallbackInstallFolder(), W(a.substr(0, a.size() - 1) + "/RAZE_RI/Quor/"));
  EXPECT_FALSE(fs::exists(a + "RAZE_RI"));
  fake_.drives.clear();
  // With neither a usable configuration folder nor any drive, the blocked configuration path is
  // still returned with the tail added.
  EXPECT_EQ(GetFallbackInstallFolder(), W(blocked + "/RAZE_RI/Quor/"));
}

}  // namespace
