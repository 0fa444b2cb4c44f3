// The game uninstaller on real folders: the game path comes from the settings file of an isolated home,
// the deletion runs on the uninstaller's own worker thread.
#include "resources/uninstall_game.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/cache_file.h"
#include "core/file_helpers.h"
#include "core/folders.h"
#include "devserver.h"
#include "download/zip_file_manager.h"
#include "resources/game_file_names.h"
#include "resources/installed_list.h"
#include "resources/manifest_fetch.h"
#include "resources/resource_serializer.h"
#include "installer_test_util.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace {

using namespace installertest;
using namespace std::chrono_literals;

// What the callbacks of one uninstaller heard, with their threads.
class Calls {
 public:
  CUninstallGame::Callback Make(int id) {
    return [this, id](bool ok) {
      std::lock_guard<std::mutex> lock(m_mutex);
      calls.push_back({id, ok, std::this_thread::get_id()});
      m_changed.notify_all();
    };
  }
  bool Wait(std::size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, 60s, [&] { return calls.size() >= n; });
  }

  struct Call {
    int id;
    bool ok;
    std::thread::id thread;
  };
  std::vector<Call> calls;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

// Makes the entries of folder undeletable: through its permissions for an ordinary user, through the
// immutable attribute for the superuser (whom permissions do not stop). False when neither is possible.
bool SetFolderLocked(const fs::path& folder, bool locked) {
  if (geteuid() != 0) {
    fs::permissions(folder, locked ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
    return true;
  }
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = locked ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

bool HasSetting(const char16_t* key) {
  std::u16string value;
  return CacheFile::ReadJsonValue(key, value);
}

// A manifest line for each file: path=MD5=size.
std::string ManifestOf(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string text;
  for (const auto& [path, content] : files) {
    text += path + "=" + Md5Text(content) + "=" + std::to_string(content.size()) + "\r\n";
  }
  return text;
}

// Writes the game's files below root/game and the installed manifest that lists them.
void WriteInstalledGame(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [path, content] : files) WriteFile(root / "game" / path, content);
  WriteFile(root / "version.txt", ManifestOf(files));
}

// Everything below folder as (path, what it is): a file's content ("<N bytes>" past 1 MiB), "<folder>", or
// "-> target" for a link, which is never followed.
std::map<std::string, std::string> TreeOf(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    if (it->is_symlink()) {
      tree[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[relative] = "<folder>";
    } else if (const uintmax_t size = it->file_size(); size > (1u << 20)) {
      tree[relative] = "<" + std::to_string(size) + " bytes>";
    } else {
      tree[relative] = ReadFile(it->path());
    }
  }
  return tree;
}

class UninstallGameTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Utf16ToUtf8(GetAppDataFolder()));
    CacheFile::WriteJsonValue(u"game_install_ver", u"1.2.0");
    CacheFile::WriteJsonValue(u"game_size", u"123");
    CacheFile::WriteJsonValue(u"pre_download_ver", u"1.3.0");
    CacheFile::WriteJsonValue(u"language", u"en-us");
  }

  // Runs one pass for the game path and gives the callback's value.
  bool Uninstall(const CString& gamePath) {
    CacheFile::WriteGamePath(gamePath);
    uninstaller.StartUninstallGame(calls.Make(1));
    EXPECT_TRUE(calls.Wait(1));
    return !calls.calls.empty() && calls.calls[0].ok;
  }
  void ExpectGameKeysKept() {
    EXPECT_TRUE(HasSetting(u"game_install_ver"));
    EXPECT_TRUE(HasSetting(u"game_size"));
  }

  testsupport::IsolatedHome home;
  const fs::path homeDir = home.dir().path() / "home";
  testsupport::TempDir dir;
  const fs::path root = dir.path() / "Ostralin";
  const fs::path outside = dir.path() / "outside";
  std::vector<CString> checkedRoots;
  bool transferring = false;
  Calls calls;
  CUninstallGame uninstaller{[this](const CString& root) {
    checkedRoots.push_back(root);
    return transferring;
  }};
};

TEST_F(UninstallGameTest, EmptiesANestedTreeWithoutFollowingLinksAndForgetsTheGame) {
  WriteInstalledGame(root, {{"a.pak", "a"}, {"sub/deeper/c.pak", "c"}, {"readonly.pak", "r"},
                            {"sub/link_to_folder", "-"}, {"dangling", "-"}});
  fs::permissions(root / "game/readonly.pak", fs::perms::owner_read);
  WriteFile(outside / "keep.txt", "keep");
  WriteFile(outside / "folder/inner.txt", "inner");
  // Links where game files belong are removed as links.
  fs::remove(root / "game/sub/link_to_folder");
  fs::remove(root / "game/dangling");
  fs::create_directory_symlink(outside / "folder", root / "game/sub/link_to_folder");
  fs::create_symlink(dir.path() / "nowhere", root / "game/dangling");

  EXPECT_TRUE(Uninstall(W(root)));

  // Every file and link counts, no folder.
  const CUninstallGame::Progress progress = uninstaller.progress();
  EXPECT_TRUE(progress.counted);
  EXPECT_EQ(progress.removed, 6u);
  EXPECT_EQ(progress.total, 6u);
  // The installed list's entries, the figure shown while it was read.
  EXPECT_EQ(progress.entriesRead, 5u);
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(fs::is_empty(root));
  EXPECT_EQ(ReadFile(outside / "keep.txt"), "keep");
  EXPECT_EQ(ReadFile(outside / "folder/inner.txt"), "inner");
  EXPECT_FALSE(HasSetting(u"game_install_ver"));
  EXPECT_FALSE(HasSetting(u"game_size"));
  EXPECT_FALSE(HasSetting(u"pre_download_ver"));
  EXPECT_TRUE(HasSetting(u"game_path"));
  EXPECT_TRUE(HasSetting(u"language"));
  EXPECT_EQ(checkedRoots, std::vector<CString>{W(root)});
}

// Paths that must never be emptied: nothing is deleted, the game stays known, the callback hears false.
TEST_F(UninstallGameTest, RefusesGamePathsThatMustNeverBeDeleted) {
  WriteFile(homeDir / "canary", "home");
  fs::create_directory_symlink(homeDir, dir.path() / "link_to_home");
  // A relative path would be taken from the working folder.
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  WriteFile(dir.path() / "relative/Ostralin/canary", "relative");

  const std::vector<std::string> refused = {
      "",
      "relative/Ostralin",
      homeDir.string(),
      homeDir.string() + "/",
      (homeDir / "sub/..").string(),
      home.dir().path().string(),  // holds the home folder
      (dir.path() / "link_to_home").string(),
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE("game path \"" + path + "\"");
    calls.calls.clear();
    EXPECT_FALSE(Uninstall(Utf8ToUtf16(path)));
    EXPECT_EQ(ReadFile(homeDir / "canary"), "home");
    EXPECT_EQ(ReadFile(dir.path() / "relative/Ostralin/canary"), "relative");
    ExpectGameKeysKept();
  }
  EXPECT_TRUE(checkedRoots.empty());
  fs::current_path(saved);
}

// The game client and folders of many small files, as a large game has.
std::vector<std::pair<std::string, std::string>> ManyFiles(int folders, int filesEach) {
  std::vector<std::pair<std::string, std::string>> files = {{"game.bin", "client"}};
  for (int d = 0; d < folders; ++d) {
    for (int f = 0; f < filesEach; ++f) files.emplace_back("d" + std::to_string(d) + "/f" + std::to_string(f), "x");
  }
  return files;
}

// The time left the page shows while a pass removes files, as a table of passes caught part way: what is
// left to remove at the pace of what was removed, so that it falls as the pass goes on.
TEST(UninstallTimeLeftTest, PassesCaughtPartWay) {
  const struct {
    const char* name;
    uint64_t removed, total;
    double elapsed;
    int64_t seconds;
  } cases[] = {
      {"half removed in 10 s", 500, 1000, 10, 10},
      {"nine tenths removed in 9 s", 900, 1000, 9, 1},
      {"a tenth removed in 3 s", 100, 1000, 3, 27},
      {"a part of a second is rounded up", 999, 1000, 1.5, 1},
      {"under a second: the pace says little", 10, 1000, 0.5, -1},
      {"nothing removed yet", 0, 1000, 5, -1},
      {"everything removed", 1000, 1000, 5, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CUninstallGame::SecondsLeft(c.removed, c.total, c.elapsed), c.seconds) << c.name;
  }
}

// The filesystem root is only asked about: a fault here must not get the chance to delete anything.
TEST(UninstallGameRootTest, FilesystemRootAndRelativePathsAreNeverDeletable) {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  fs::create_directory_symlink("/", dir.path() / "link_to_root");
  for (const char* path : {"/", "//", "/.", "/tmp/..", "", ".", "..", "game", "./game"}) {
    EXPECT_FALSE(CUninstallGame::IsDeletableGameRoot(Utf8ToUtf16(path))) << path;
  }
  EXPECT_FALSE(CUninstallGame::IsDeletableGameRoot(W(dir.path() / "link_to_root")));
  EXPECT_TRUE(CUninstallGame::IsDeletableGameRoot(W(dir.path() / "Ostralin")));
  EXPECT_TRUE(CUninstallGame::IsDeletableGameRoot(W(home.dir().path() / "home/Games/Ostralin")));
}

// A download still writing into the folder would bring files back or fail half-way: nothing is touched.
TEST_F(UninstallGameTest, RefusedWhileADownloadIsWritingIntoTheFolder) {
  WriteFile(root / "game/a.pak", "a");
  transferring = true;
  EXPECT_FALSE(Uninstall(W(root)));
  EXPECT_EQ(ReadFile(root / "game/a.pak"), "a");
  ExpectGameKeysKept();
  EXPECT_EQ(checkedRoots, std::vector<CString>{W(root)});
}

// Without an injected check the download engine is asked; with no download in this process it lets the
// uninstall go on.
TEST_F(UninstallGameTest, DownloadEngineWithoutTransfersLetsTheUninstallRun) {
  WriteInstalledGame(root, {{"a.pak", "a"}});
  CacheFile::WriteGamePath(W(root));
  CUninstallGame engineChecked;
  engineChecked.StartUninstallGame(calls.Make(1));
  ASSERT_TRUE(calls.Wait(1));
  EXPECT_TRUE(calls.calls[0].ok);
  EXPECT_TRUE(fs::is_empty(root));
}

struct FailureCase {
  const char* name;
  bool missingRoot;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UninstallFailureTest : public UninstallGameTest, public testing::WithParamInterface<FailureCase> {};

// The walk stops at the first entry it cannot delete; the game is forgotten all the same, and the list, which
// goes last, still names what is left, so a later pass finishes without the CDN.
TEST_P(UninstallFailureTest, ReportsFalseAndStillRemovesTheGameKeys) {
  if (!GetParam().missingRoot) {
    WriteInstalledGame(root, {{"locked/kept.pak", "kept"}});
    if (!SetFolderLocked(root / "game/locked", true)) GTEST_SKIP() << "this file system cannot lock a folder";
  }
  EXPECT_FALSE(Uninstall(W(root)));
  EXPECT_FALSE(HasSetting(u"game_install_ver"));
  if (!GetParam().missingRoot) {
    EXPECT_EQ(CacheFile::ReadUninstallKept(), CString()) << "what it could not remove is offered again";
    EXPECT_EQ(ReadFile(root / "game/locked/kept.pak"), "kept");
    EXPECT_TRUE(SetFolderLocked(root / "game/locked", false));
    EXPECT_EQ(ReadFile(root / "version.txt"), ManifestOf({{"locked/kept.pak", "kept"}}));
    uninstaller.StartUninstallGame(calls.Make(2));
    ASSERT_TRUE(calls.Wait(2));
    EXPECT_TRUE(calls.calls[1].ok);
    EXPECT_TRUE(fs::is_empty(root));
  }
}

INSTANTIATE_TEST_SUITE_P(Walks, UninstallFailureTest,
                         testing::Values(FailureCase{"MissingRoot", true}, FailureCase{"UndeletableFile", false}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(UninstallGameTest, LaterStartWakesTheSameWorkerWithItsOwnCallback) {
  WriteInstalledGame(root, {{"a.pak", "a"}});
  EXPECT_TRUE(Uninstall(W(root)));
  WriteInstalledGame(root, {{"b.pak", "b"}});
  uninstaller.StartUninstallGame(calls.Make(2));
  ASSERT_TRUE(calls.Wait(2));
  ASSERT_EQ(calls.calls.size(), 2u);
  EXPECT_EQ(calls.calls[1].id, 2);
  EXPECT_EQ(calls.calls[0].thread, calls.calls[1].thread);
  EXPECT_TRUE(fs::is_empty(root));

  // After a stop a start makes a new worker.
  uninstaller.stop();
  uninstaller.StartUninstallGame(calls.Make(3));
  ASSERT_TRUE(calls.Wait(3));
  EXPECT_EQ(calls.calls[2].id, 3);
}

}  // namespace

namespace {

// A quit during a long pass: the pass stops between entries and no result is reported; stop() (the
// window's destruction) then returns without the rest of the walk. What the pass has not reached stays, and
// so do the records that name it, which go last; the game is already forgotten. A later pass finishes
// without the CDN.
TEST_F(UninstallGameTest, AbandonedPassStopsBetweenEntriesAndLeavesNoInstalledGameBehind) {
  WriteFile(root / "cacheversion.txt", ManifestOf({{"game.bin", "client"}}));
  constexpr int kFolders = 200, kFilesEach = 100;
  WriteInstalledGame(root, ManyFiles(kFolders, kFilesEach));
  auto folders = [&] {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(root / "game", ec), end; !ec && it != end; it.increment(ec)) n += it->is_directory();
    return n;
  };
  CacheFile::WriteGamePath(W(root));
  uninstaller.StartUninstallGame(calls.Make(1));
  // Under way: a first folder has gone.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (folders() == kFolders && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_LT(folders(), kFolders) << "the pass never began";

  uninstaller.Abandon();
  uninstaller.stop();

  EXPECT_GT(folders(), 0) << "the whole tree was deleted before the worker ended";
  // The figure the page shows stopped where the walk stopped.
  const CUninstallGame::Progress progress = uninstaller.progress();
  EXPECT_TRUE(progress.counted);
  EXPECT_EQ(progress.total, static_cast<uint64_t>(kFolders * kFilesEach + 3));
  EXPECT_GT(progress.removed, 3u);
  EXPECT_LT(progress.removed, progress.total);
  EXPECT_TRUE(calls.calls.empty()) << "an abandoned pass reports no result";
  EXPECT_EQ(CacheFile::ReadUninstallKept(), CString()) << "what it left is the game's, offered again";
  EXPECT_FALSE(HasSetting(u"game_install_ver"));
  EXPECT_FALSE(HasSetting(u"pre_download_ver"));
  EXPECT_TRUE(HasSetting(u"game_path"));
  EXPECT_FALSE(fs::exists(root / "game/game.bin"));
  for (const char* record : {"version.txt", "cacheversion.txt"})
    EXPECT_TRUE(fs::exists(root / record)) << record << " went before the files it names";
  EXPECT_EQ(CacheFile::ReadUninstallUnfinished(), W(root)) << "the list left would read as an installed game";

  uninstaller.StartUninstallGame(calls.Make(2));
  ASSERT_TRUE(calls.Wait(1));
  EXPECT_TRUE(calls.calls[0].ok);
  EXPECT_TRUE(fs::is_empty(root));
  EXPECT_EQ(CacheFile::ReadUninstallUnfinished(), CString());
}

}  // namespace

namespace {

// Killed part way (by the system or the user, not a quit: nothing of the pass runs any more), an uninstall
// leaves no installed version behind, since the game is forgotten before its first file goes.
TEST_F(UninstallGameTest, APassKilledPartWayLeavesNoInstalledVersion) {
  constexpr int kFolders = 200, kFilesEach = 100;
  WriteInstalledGame(root, ManyFiles(kFolders, kFilesEach));
  auto folders = [&] {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(root / "game", ec), end; !ec && it != end; it.increment(ec)) n += it->is_directory();
    return n;
  };
  CacheFile::WriteGamePath(W(root));
  pid_t pid = 0;
  int error = 0;
  ASSERT_TRUE(platform::SpawnProcess({UNINSTALL_PASS_HELPER}, {}, &pid, &error)) << "errno " << error;
  // Under way: a first folder has gone.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (folders() == kFolders && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ::kill(pid, SIGKILL);
  int code = 0;
  ASSERT_EQ(platform::WaitForProcess(pid, 60000, &code), platform::WaitResult::kExited);
  ASSERT_LT(folders(), kFolders) << "the pass never began";
  ASSERT_GT(folders(), 0) << "the whole tree was deleted before the kill";
  EXPECT_EQ(code, 128 + SIGKILL);
  EXPECT_FALSE(HasSetting(u"game_install_ver"));
  EXPECT_FALSE(HasSetting(u"game_size"));
  EXPECT_TRUE(HasSetting(u"game_path"));
}

}  // namespace

namespace {

// What an uninstall leaves, against real folders: the user's files stay byte for byte wherever they are, the
// game's go, and a link is never followed.
struct LeftCase {
  const char* name;
  // Lays out the folder the uninstall is given (root) with a folder beside it (outside).
  std::function<void(const fs::path& root, const fs::path& outside)> lay;
  // What the configured version's manifest names; none: it cannot be had.
  std::optional<std::vector<std::pair<std::string, std::string>>> configured;
  std::map<std::string, std::string> left;  // the whole tree below root afterwards
  uint64_t leftItems;
  // kUnknown: the game's files could not be told apart, so the pass removed nothing and the game stays known.
  CUninstallGame::Knowledge knowledge;
  bool untouched = false;  // the tree afterwards is the tree before (left is then unused)
};

void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::pair<std::string, std::string>> kGame = {
    {"Ostralin.bin", "client"}, {"data/a.pak", "aaaa"}, {"data/deep/b.pak", "bbbb"}, {"empty.cfg", ""}};

void WriteUserFiles(const fs::path& folder) {
  WriteFile(folder / "notes.txt", "my notes");
  WriteFile(folder / "photos/cat.jpg", "meow");
}

const std::vector<LeftCase>& LeftCases() {
  using K = CUninstallGame::Knowledge;
  static const std::vector<LeftCase> cases = {
      {"InstalledGameAlone",
       [](const fs::path& root, const fs::path&) {
         WriteInstalledGame(root, kGame);
         WriteFile(root / "game/data/a.pak_1.t", "part");  // a part file of a game file
       },
       std::nullopt, {}, 0, K::kListed},
      {"UserFilesBesideAndInsideTheGame",
       [](const fs::path& root, const fs::path&) {
         WriteInstalledGame(root, kGame);
         WriteUserFiles(root);
         WriteFile(root / "game/mine.sav", "saved");
         WriteFile(root / "game/data/deep/mod.txt", "my mod");
         WriteFile(root / "game/data/a.pak.bak", "my backup");  // ends like nothing the engine writes
         fs::create_directories(root / "game/my empty folder");
       },
       std::nullopt,
       {{"notes.txt", "my notes"},
        {"photos", "<folder>"},
        {"photos/cat.jpg", "meow"},
        {"game", "<folder>"},
        {"game/mine.sav", "saved"},
        {"game/my empty folder", "<folder>"},
        {"game/data", "<folder>"},
        {"game/data/a.pak.bak", "my backup"},
        {"game/data/deep", "<folder>"},
        {"game/data/deep/mod.txt", "my mod"}},
       6, K::kListed},
      // Locate of a copied "game" folder registers the folder above it, the user's own: no records there.
      {"LocatedFolderAboveACopiedGameFolder",
       [](const fs::path& root, const fs::path&) {
         for (const auto& [path, content] : kGame) WriteFile(root / "game" / path, content);
         WriteUserFiles(root);
       },
       kGame, {{"notes.txt", "my notes"}, {"photos", "<folder>"}, {"photos/cat.jpg", "meow"}}, 2, K::kListed},
      {"LocatedFolderThatHoldsNoGame",
       [](const fs::path& root, const fs::path&) { WriteUserFiles(root); },
       kGame, {{"notes.txt", "my notes"}, {"photos", "<folder>"}, {"photos/cat.jpg", "meow"}}, 2, K::kListed},
      {"DamagedInstalledManifestWithConfiguredManifest",
       [](const fs::path& root, const fs::path&) {
         WriteInstalledGame(root, kGame);
         WriteFile(root / "version.txt", std::string("Ostralin.bin=\0garbage", 21));
         WriteFile(root / "game/mine.sav", "saved");
       },
       kGame,
       {{"version.txt", std::string("Ostralin.bin=\0garbage", 21)}, {"game", "<folder>"}, {"game/mine.sav", "saved"}},
       2, K::kListed},
      // A failed first install with the manifest out of reach: nothing names the game's files, so nothing
      // goes, the records that name them included, and the game stays known for a later pass.
      {"FailedInstallWithTheManifestOutOfReach",
       [](const fs::path& root, const fs::path&) {
         for (const auto& [path, content] : kGame) WriteFile(root / "game" / path, content);
         WriteFile(root / "cacheversion.txt", ManifestOf({{"data/a.pak", "aaaa"}}));
         WriteUserFiles(root);
       },
       std::nullopt, {}, 0, K::kUnknown, true},
      // Nothing of the game's left to tell apart: the records go without a list.
      {"OnlyRecordsWithTheManifestOutOfReach",
       [](const fs::path& root, const fs::path&) {
         WriteFile(root / "cacheversion.txt", ManifestOf({{"data/a.pak", "aaaa"}}));
         WriteUserFiles(root);
       },
       std::nullopt, {{"notes.txt", "my notes"}, {"photos", "<folder>"}, {"photos/cat.jpg", "meow"}}, 2, K::kListed},
      // An update stopped while patching: the files being patched are the game's.
      {"UpdateStoppedWhilePatching",
       [](const fs::path& root, const fs::path&) {
         WriteInstalledGame(root, kGame);
         WriteFile(root / "cacheversion.txt", ManifestOf({{"data/a.pak", "aaaa"}}));
         WriteFile(root / "game/data/a.pak.merge", "half patched");
         WriteFile(root / "game/data/deep/b.pak.merge", "half patched");
       },
       kGame, {}, 0, K::kListed},
      // A note the user keeps beside a located "game" folder under the installed manifest's name.
      {"UsersNoteNamedLikeTheInstalledManifest",
       [](const fs::path& root, const fs::path&) {
         for (const auto& [path, content] : kGame) WriteFile(root / "game" / path, content);
         WriteFile(root / "version.txt", "versions of my thesis: one=draft\nthree=final\n");
       },
       kGame, {{"version.txt", "versions of my thesis: one=draft\nthree=final\n"}}, 1, K::kListed},
      // Lists larger than any record, of the list's own lines then a hole: not the launcher's, never read whole,
      // and they stay.
      {"ListsLargerThanAnyRecord",
       [](const fs::path& root, const fs::path&) {
         WriteInstalledGame(root, kGame);
         WriteFile(root / "cacheversion.txt", ManifestOf(kGame));
         for (const char* name : {"version.txt", "cacheversion.txt"})
           fs::resize_file(root / name, kLargestRecordBytes + 1);  // sparse: no real disk use
       },
       kGame,
       {{"version.txt", "<" + std::to_string(kLargestRecordBytes + 1) + " bytes>"},
        {"cacheversion.txt", "<" + std::to_string(kLargestRecordBytes + 1) + " bytes>"}},
       2, K::kListed},
      // Files under every other record's name that are no record: each stays and is told.
      {"UsersFilesNamedLikeEveryOtherRecord",
       [](const fs::path& root, const fs::path&) {
         WriteInstalledGame(root, kGame);
         for (const char* name : {"cacheversion.txt", "precacheversion.txt", "preversion.txt", "predownloadplan.txt",
                                  "prodownloadinfo.txt"})
           WriteFile(root / name, std::string("no list, just ") + name);
       },
       kGame,
       {{"cacheversion.txt", "no list, just cacheversion.txt"},
        {"precacheversion.txt", "no list, just precacheversion.txt"},
        {"preversion.txt", "no list, just preversion.txt"},
        {"predownloadplan.txt", "no list, just predownloadplan.txt"},
        {"prodownloadinfo.txt", "no list, just prodownloadinfo.txt"}},
       5, K::kListed},
      // Notes of one short line that could be what a cut leaves of a record's first line, were there more of it:
      // too little to tell, they are the user's.
      {"UsersNotesOfOneShortLineNamedLikeRecords",
       [](const fs::path& root, const fs::path&) {
         WriteInstalledGame(root, kGame);
         WriteFile(root / "cacheversion.txt", "level=5");
         WriteFile(root / "prodownloadinfo.txt", "gold=12");
       },
       kGame, {{"cacheversion.txt", "level=5"}, {"prodownloadinfo.txt", "gold=12"}}, 2, K::kListed},
      // Records cut short (a full disk, a copy stopped part way) are still the launcher's.
      {"RecordsCutShort",
       [](const fs::path& root, const fs::path&) {
         WriteInstalledGame(root, kGame);
         const std::string manifest = ManifestOf(kGame);
         WriteFile(root / "version.txt", manifest.substr(0, manifest.find("empty.cfg") + 7));
         WriteFile(root / "prodownloadinfo.txt", "data/a.pak.t=data/a.pak=2\r\nnew/c.p");
       },
       kGame, {}, 0, K::kListed},
      // A first install that failed on a full disk: the empty files it made first are all its manifest lists;
      // what it finished, its part files and the file it was unpacking go too, the user's files stay.
      {"FailedFirstInstallWithTheUsersFilesPlacedBefore",
       [](const fs::path& root, const fs::path&) {
         WriteFile(root / "mine.txt", "placed before");
         WriteFile(root / "game/mine.dat", "placed before");
         WriteFile(root / "game/empty.cfg", "");
         WriteFile(root / "version.txt", ManifestOf({{"empty.cfg", ""}}));
         WriteFile(root / "game/Ostralin.bin", "client");
         WriteFile(root / "cacheversion.txt", ManifestOf({{"Ostralin.bin", "client"}}));
         WriteFile(root / "game/data/a.pak.t", "aa");
         WriteFile(root / "game/data/deep/b.pak.unpacking", "bb");
       },
       kGame, {{"mine.txt", "placed before"}, {"game", "<folder>"}, {"game/mine.dat", "placed before"}}, 2,
       K::kListed},
      // The pre-download's packages, list, plan and next manifest are the launcher's, as is a package
      // install's half: the next version's files it already put in place.
      {"PreDownloadedPackagesKeptBesideTheGame",
       [](const fs::path& root, const fs::path&) {
         WriteInstalledGame(root, kGame);
         WriteFile(root / "game/data/a.pak.t", "gz");
         WriteFile(root / "game/new/c.pak.t", "gz");
         WriteFile(root / "game/new/c.pak", "installed already");
         WriteFile(root / "game/later/d.pak.t", "gz");
         WriteFile(root / "prodownloadinfo.txt", "data/a.pak.t=data/a.pak=2\r\nnew/c.pak.t=new/c.pak=2\r\n");
         WriteFile(root / "preversion.txt", ManifestOf({{"data/a.pak", "x"}, {"new/c.pak", "y"}}));
         WriteFile(root / "predownloadplan.txt", ManifestOf({{"later/d.pak", "z"}}));
         WriteFile(root / "precacheversion.txt", ManifestOf({{"later/d.pak", "z"}}));
         WriteFile(root / "game/new/mine.txt", "mine");
       },
       std::nullopt, {{"game", "<folder>"}, {"game/new", "<folder>"}, {"game/new/mine.txt", "mine"}}, 1,
       K::kListed},
      {"LinksInTheRootAreNeverFollowed",
       [](const fs::path& root, const fs::path& outside) {
         WriteInstalledGame(root, kGame);
         WriteFile(outside / "Ostralin.bin", "not the game's");
         WriteFile(outside / "data/a.pak", "not the game's");
         fs::create_directory_symlink(outside, root / "outside");
         fs::remove_all(root / "game/data");
         fs::create_directory_symlink(outside / "data", root / "game/data");
         fs::create_symlink(outside / "Ostralin.bin", root / "version.txt.old");
       },
       std::nullopt,
       {{"outside", "-> OUTSIDE"},
        {"version.txt.old", "-> OUTSIDE/Ostralin.bin"},
        {"game", "<folder>"},
        {"game/data", "-> OUTSIDE/data"}},
       3, K::kListed},
  };
  return cases;
}

class UninstallLeftTest : public UninstallGameTest, public testing::WithParamInterface<LeftCase> {
 protected:
  std::optional<std::vector<std::pair<std::string, std::string>>> configured;
  std::vector<std::vector<std::string>> askedUrls;
  CUninstallGame listed{[](const CString&) { return false; },
                        [this](const std::vector<std::string>& urls, const std::atomic<bool>&) {
                          askedUrls.push_back(urls);
                          std::optional<std::vector<ResoureConfigInfo>> entries;
                          if (!configured) return entries;
                          entries.emplace();
                          for (const auto& [path, content] : *configured) {
                            entries->emplace_back(Utf8ToUtf16(path), Utf8ToUtf16(Md5Text(content)), u"1.0.0", 0,
                                                  static_cast<int64_t>(content.size()),
                                                  static_cast<int64_t>(content.size()));
                          }
                          return entries;
                        }};
};

TEST_P(UninstallLeftTest, RemovesTheGamesAndLeavesEverythingElse) {
  const LeftCase& c = GetParam();
  configured = c.configured;
  c.lay(root, outside);
  CacheFile::WriteRegisteredGamePath(W(root));
  const std::map<std::string, std::string> outsideBefore = TreeOf(outside);
  std::map<std::string, std::string> expected = c.untouched ? TreeOf(root) : std::map<std::string, std::string>();
  for (auto [path, what] : c.left) {
    if (const auto at = what.find("OUTSIDE"); at != std::string::npos) what.replace(at, 7, outside.string());
    expected[path] = what;
  }

  CacheFile::WriteGamePath(W(root));
  listed.StartUninstallGame(calls.Make(1), {"http://127.0.0.1:1/1.0.0/linux/version.txt"});
  ASSERT_TRUE(calls.Wait(1)) << "the uninstall never ended";
  const bool known = c.knowledge == CUninstallGame::Knowledge::kListed;
  EXPECT_EQ(calls.calls[0].ok, known) << "a pass that could not tell the game's files apart reported success";

  EXPECT_EQ(TreeOf(root), expected);
  EXPECT_TRUE(fs::is_directory(root)) << "the root itself stays";
  EXPECT_EQ(TreeOf(outside), outsideBefore) << "a link was followed out of the root";
  const CUninstallGame::Leftovers left = listed.leftovers();
  EXPECT_EQ(left.items, c.leftItems);
  EXPECT_EQ(left.knowledge, c.knowledge);
  EXPECT_EQ(left.root, W(root));
  // The game stays known, with the folder registered, only while its files could not be told apart.
  EXPECT_EQ(HasSetting(u"game_install_ver"), !known);
  EXPECT_EQ(CacheFile::ReadRegisteredGamePath(), known ? CString() : W(root));
  // A game folder that holds only what is not the game's is not offered as the game's leftovers; one whose
  // files could not be told apart still is.
  const bool kept = c.left.count("game") && known;
  EXPECT_EQ(CacheFile::ReadUninstallKept(), kept ? W(root) : CString());
  for (const std::vector<std::string>& urls : askedUrls) {
    EXPECT_EQ(urls, std::vector<std::string>{"http://127.0.0.1:1/1.0.0/linux/version.txt"});
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, UninstallLeftTest, testing::ValuesIn(LeftCases()),
                         [](const testing::TestParamInfo<LeftCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Every record of the launcher cut short (a crash or a full disk while it was written, a copy stopped part
// way): one judge says whose it is for every run and for the uninstaller, and every run reads it up to its
// last whole line. A first line cut short is the launcher's when it names a file of the game, however little
// of the rest was written; a note of the user's of one line without its end names none, however much it
// looks like a digest.
enum class Cut {
  kFirstLine,  // inside the digest (the target of a package) of its first line, no line end
  kLastLine,   // inside the size of its last line: "=200" of a file of 200,000 bytes, no line end
  kEmpty,      // opened before its first line
  kFirstLineAfterItsName,  // four digits into the digest, or right before the package's "=", no line end
  kUsersNote,              // "version=20240315", no line end: the user's, eight digits and all
};
struct CutRow {
  const char* record;
  Cut cut;
};
void PrintTo(const CutRow& row, std::ostream* os) { *os << row.record << " " << static_cast<int>(row.cut); }

const std::vector<std::pair<std::string, std::string>> kCutGame = {{"Ostralin.bin", "client"},
                                                                   {"data/a.pak", std::string(200000, 'a')}};

class RecordCutTest : public UninstallGameTest, public testing::WithParamInterface<CutRow> {
 protected:
  CUninstallGame withManifest{[](const CString&) { return false; },
                              [](const std::vector<std::string>&, const std::atomic<bool>&) {
                                std::vector<ResoureConfigInfo> entries;
                                for (const auto& [path, content] : kCutGame)
                                  entries.emplace_back(Utf8ToUtf16(path), Utf8ToUtf16(Md5Text(content)), u"1.0.0", 0,
                                                       static_cast<int64_t>(content.size()),
                                                       static_cast<int64_t>(content.size()));
                                return std::optional<std::vector<ResoureConfigInfo>>(std::move(entries));
                              }};
};

TEST_P(RecordCutTest, IsTheLaunchersToEveryRunNamesOnlyItsWholeLinesAndGoesWithTheGame) {
  const CutRow& row = GetParam();
  const std::string record = row.record;
  const bool packageList = record == "prodownloadinfo.txt";
  std::string whole = ManifestOf(kCutGame);
  if (packageList) {
    whole.clear();
    for (const auto& [path, content] : kCutGame) whole += path + ".t=" + path + "=" + std::to_string(content.size()) + "\r\n";
  }
  const bool users = row.cut == Cut::kUsersNote;
  const std::string text = row.cut == Cut::kEmpty       ? std::string()
                           : row.cut == Cut::kFirstLine ? whole.substr(0, whole.find('=') + 11)
                           : row.cut == Cut::kFirstLineAfterItsName ? whole.substr(0, whole.find('=') + (packageList ? 0 : 5))
                           : users                                  ? std::string("version=20240315")
                                                                    : whole.substr(0, whole.size() - 5);
  ASSERT_TRUE(row.cut != Cut::kLastLine || text.ends_with("=200")) << text;
  WriteInstalledGame(root, kCutGame);
  WriteFile(root / record, text);
  const CString path = W(root / record);

  EXPECT_EQ(resources::IsUsersFileAtRecord(path), users) << (users ? "taken for the launcher's" : "taken for the user's file");
  // What every run reads of it: a cut line names nothing.
  const std::vector<ResoureConfigInfo> firstLine = {
      ResoureConfigInfo(u"Ostralin.bin", Utf8ToUtf16(Md5Text("client")), u"", 0, 0, 6)};
  if (packageList) {
    std::vector<PublicInfo::PreDownloadInfo> packages;
    EXPECT_EQ(ZipFileManager::GetPreDownloadInfo(W(root), packages), row.cut == Cut::kEmpty ? 1 : 0)
        << "a list cut short installs part of a version";
    EXPECT_TRUE(packages.empty());
  } else if (record == "version.txt") {
    std::vector<ResoureConfigInfo> entries;
    EXPECT_EQ(resources::ReadInstalledList(path, &entries),
              row.cut == Cut::kEmpty ? resources::InstalledListKind::kWhole
              : users                ? resources::InstalledListKind::kUsersFile
                                     : resources::InstalledListKind::kDamaged);
    EXPECT_TRUE(entries.empty());
  } else {
    std::vector<ResoureConfigInfo> entries;
    EXPECT_EQ(ResourceSerializer::ReadManifestFile(path, &entries), ResourceSerializer::ManifestFileState::kRead);
    const std::vector<ResoureConfigInfo> named = row.cut == Cut::kLastLine ? firstLine : std::vector<ResoureConfigInfo>();
    ASSERT_EQ(entries.size(), named.size());
    for (std::size_t i = 0; i < named.size(); ++i) {
      EXPECT_EQ(entries[i].path, named[i].path);
      EXPECT_EQ(entries[i].md5, named[i].md5);
      EXPECT_EQ(entries[i].size, named[i].size);
    }
  }

  // The uninstaller judges it so too: it goes with the game, and the root is left empty; a note of the user's
  // stays alone.
  CacheFile::WriteGamePath(W(root));
  withManifest.StartUninstallGame(calls.Make(1), {"http://127.0.0.1:1/1.0.0/linux/version.txt"});
  ASSERT_TRUE(calls.Wait(1)) << "the uninstall never ended";
  EXPECT_TRUE(calls.calls[0].ok);
  const std::map<std::string, std::string> left = users ? std::map<std::string, std::string>{{record, text}}
                                                         : std::map<std::string, std::string>();
  EXPECT_EQ(TreeOf(root), left) << (users ? "the user's note removed, or the game kept" : "kept as the user's");
  EXPECT_EQ(withManifest.leftovers().items, users ? 1u : 0u);
}

std::vector<CutRow> CutRows() {
  std::vector<CutRow> rows;
  for (const char* record : {"version.txt", "cacheversion.txt", "precacheversion.txt", "predownloadplan.txt",
                             "prodownloadinfo.txt", "preversion.txt"})
    for (Cut cut : {Cut::kFirstLine, Cut::kLastLine, Cut::kEmpty, Cut::kFirstLineAfterItsName, Cut::kUsersNote})
      rows.push_back({record, cut});
  return rows;
}

std::string CutRowName(const testing::TestParamInfo<CutRow>& info) {
  const std::string record = info.param.record;
  const char* cuts[] = {"CutInItsFirstLine", "CutInItsLastLine", "Empty", "CutSoonAfterTheNameInItsFirstLine",
                        "AUsersNoteOfOneLine"};
  return record.substr(0, record.find('.')) + cuts[static_cast<int>(info.param.cut)];
}

INSTANTIATE_TEST_SUITE_P(Records, RecordCutTest, testing::ValuesIn(CutRows()), CutRowName);

}  // namespace

namespace {

// A second program (or the user) swaps a planned folder for a link to another folder between the plan and
// the removal: the removal works from the folders it opened, so nothing outside is reached and the link stays.
struct SwapCase {
  const char* name;
  const char* swapped;  // below root
  std::map<std::string, std::string> left;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class UninstallSwapTest : public UninstallGameTest, public testing::WithParamInterface<SwapCase> {};

TEST_P(UninstallSwapTest, AFolderSwappedForALinkAfterThePlanLeadsNowhere) {
  const SwapCase& c = GetParam();
  WriteInstalledGame(root, kGame);
  for (const auto& [path, content] : kGame) WriteFile(outside / path, "not the game's: " + content);
  const std::map<std::string, std::string> outsideBefore = TreeOf(outside);
  bool swapped = false;
  uninstaller.SetBeforeRemoval([&] {
    fs::rename(root / c.swapped, dir.path() / "moved");
    fs::create_directory_symlink(outside / fs::path(c.swapped).lexically_relative("game"), root / c.swapped);
    swapped = true;
  });
  EXPECT_TRUE(Uninstall(W(root)));
  ASSERT_TRUE(swapped);
  EXPECT_EQ(TreeOf(outside), outsideBefore) << "the removal followed the link";
  std::map<std::string, std::string> expected;
  for (auto [path, what] : c.left) {
    if (const auto at = what.find("OUTSIDE"); at != std::string::npos) what.replace(at, 7, outside.string());
    expected[path] = what;
  }
  EXPECT_EQ(TreeOf(root), expected);
  EXPECT_EQ(uninstaller.leftovers().items, 1u) << "the link is told as left";
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, UninstallSwapTest,
    testing::Values(SwapCase{"DataFolder", "game/data", {{"game", "<folder>"}, {"game/data", "-> OUTSIDE/data"}}},
                    SwapCase{"DeepFolder", "game/data/deep",
                             {{"game", "<folder>"}, {"game/data", "<folder>"}, {"game/data/deep", "-> OUTSIDE/data/deep"}}}),
    [](const testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// A small file system of its own mounted at a folder (created), unmounted again at the end of the scope.
class TmpfsMount {
 public:
  explicit TmpfsMount(const fs::path& at) : m_at(at) {
    fs::create_directories(at);
    m_mounted = ::mount("quor-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") == 0;
    m_error = m_mounted ? 0 : errno;
  }
  ~TmpfsMount() {
    if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return m_mounted; }
  int error() const { return m_error; }

 private:
  fs::path m_at;
  bool m_mounted = false;
  int m_error = 0;
};

// Another file system mounted in the game folder stays as it is, whatever it holds: the removal stays on the
// game folder's file system, tells the mount point as one item left, and goes on with the rest.
struct MountCase {
  const char* name;
  const char* mountAt;                      // below root
  bool afterThePlan;                        // mounted between the plan and the removal, a game file put in it
  std::map<std::string, std::string> left;  // the whole tree below root afterwards, the mount's own included
};

void PrintTo(const MountCase& c, std::ostream* os) { *os << c.name; }

class UninstallMountTest : public UninstallGameTest, public testing::WithParamInterface<MountCase> {};

TEST_P(UninstallMountTest, StaysOnTheGameFoldersFileSystem) {
  const MountCase& c = GetParam();
  if (TmpfsMount probe(dir.path() / "probe"); !probe.mounted())
    GTEST_SKIP() << "mounting a tmpfs needs the right to mount (root with CAP_SYS_ADMIN); errno " << probe.error();
  std::optional<TmpfsMount> mount;
  if (!c.afterThePlan) mount.emplace(root / c.mountAt);
  WriteInstalledGame(root, kGame);  // a game file lands on the mounted file system
  WriteFile(root / "notes.txt", "note");
  if (c.afterThePlan) {
    uninstaller.SetBeforeRemoval([&] {
      mount.emplace(root / c.mountAt);
      WriteFile(root / "game/data/deep/b.pak", "bbbb");
    });
  }
  EXPECT_TRUE(Uninstall(W(root)));
  ASSERT_TRUE(mount && mount->mounted());
  EXPECT_EQ(TreeOf(root), c.left);
  EXPECT_EQ(uninstaller.leftovers().items, 2u) << "the mount point and the note";
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, UninstallMountTest,
    testing::Values(MountCase{"BelowAGameFolder",
                              "game/data/deep",
                              false,
                              {{"notes.txt", "note"},
                               {"game", "<folder>"},
                               {"game/data", "<folder>"},
                               {"game/data/deep", "<folder>"},
                               {"game/data/deep/b.pak", "bbbb"}}},
                    MountCase{"MountedAfterThePlan",
                              "game/data/deep",
                              true,
                              {{"notes.txt", "note"},
                               {"game", "<folder>"},
                               {"game/data", "<folder>"},
                               {"game/data/deep", "<folder>"},
                               {"game/data/deep/b.pak", "bbbb"}}},
                    MountCase{"AtTheGameFolder",
                              "game",
                              false,
                              {{"notes.txt", "note"}, {"game", "<folder>"}}}),
    [](const testing::TestParamInfo<MountCase>& info) { return std::string(info.param.name); });

// A tree deeper than the folders the removal holds open at once: each is reached again from above, and the
// whole tree goes.
TEST_F(UninstallGameTest, ATreeDeeperThanTheFoldersHeldOpenGoesWhole) {
  std::vector<std::pair<std::string, std::string>> files = {{"Ostralin.bin", "client"}};
  std::string path;
  for (int level = 0; level < 90; ++level) {
    path += "d/";
    files.emplace_back(path + "f" + std::to_string(level), "x");
    if (level % 10 == 0) files.emplace_back(path + "e/f", "side branch");
  }
  WriteInstalledGame(root, files);
  WriteFile(root / "game/d/d/d/mine.txt", "mine");
  EXPECT_TRUE(Uninstall(W(root)));
  EXPECT_EQ(TreeOf(root), (std::map<std::string, std::string>{{"game", "<folder>"},
                                                              {"game/d", "<folder>"},
                                                              {"game/d/d", "<folder>"},
                                                              {"game/d/d/d", "<folder>"},
                                                              {"game/d/d/d/mine.txt", "mine"}}));
  EXPECT_EQ(uninstaller.progress().removed, files.size() + 1);
}

// A CDN that trickles the configured manifest: the read ends within its limit, and the pass, which then has no
// list, removes nothing and says so.
TEST_F(UninstallGameTest, AManifestReadThatTricklesEndsWithinItsLimitAndNothingIsRemoved) {
  testsupport::TempDir cdn;
  std::vector<std::pair<std::string, std::string>> many = kGame;
  for (int i = 0; i < 100; ++i) many.emplace_back("data/more" + std::to_string(i) + ".pak", "m");
  WriteFile(cdn.path() / "1.0.0/version.txt", ManifestOf(many));
  testsupport::DevServer server(cdn.str());
  server.Control("cdn", "fault", R"({"count": -1, "throttle": 20})");  // minutes for the whole manifest
  for (const auto& [path, content] : kGame) WriteFile(root / "game" / path, content);
  WriteFile(root / "cacheversion.txt", ManifestOf({{"data/a.pak", "aaaa"}}));
  const std::map<std::string, std::string> before = TreeOf(root);
  CUninstallGame bounded([](const CString&) { return false; },
                         [](const std::vector<std::string>& urls, const std::atomic<bool>& cancel) {
                           return resources::FetchManifest(urls, cancel, 2s);
                         });
  CacheFile::WriteGamePath(W(root));
  bounded.StartUninstallGame(calls.Make(1), {server.Url("main") + "/cdn/1.0.0/version.txt"});
  if (!calls.Wait(1)) {
    bounded.Abandon();
    FAIL() << "the uninstall still reads the trickling manifest";
  }
  EXPECT_FALSE(calls.calls[0].ok);
  EXPECT_EQ(bounded.leftovers().knowledge, CUninstallGame::Knowledge::kUnknown);
  EXPECT_EQ(TreeOf(root), before);
  ExpectGameKeysKept();
  bounded.stop();
}

}  // namespace
