// quor-resctl's repair, pre-download, package install and uninstall modes: real child processes against
// the development CDN, on real files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "resource_test_env.h"
#include "wait_until.h"

namespace {

using namespace restest;
using namespace std::chrono_literals;

class ResctlRunsTest : public ResctlFixture {
 protected:
  // Installs version 1.0.0 and forgets the requests that took.
  void InstallFirstVersion() {
    ASSERT_EQ(Resctl(Args("install", "1.0.0")), 0) << Err();
    ASSERT_TRUE(SameFiles(ReadTree(Game()), kV1));
    server_->Control("cdn", "reset");
  }

  // Serves 1.0.0 and next as 2.0.0, installs 1.0.0 and pre-downloads 2.0.0 beside it.
  void PreDownloadTheNextVersion(const Files& next) {
    cdn_.Build("1.0.0", kV1);
    cdn_.Build("2.0.0", next);
    Serve();
    ASSERT_NO_FATAL_FAILURE(InstallFirstVersion());
    ASSERT_EQ(Resctl(Args("predownload", "2.0.0")), 0) << Err();
  }

  // Starts a pre-download of 2.0.0 whose packages the server sends slowly, to be cut part way; its process.
  pid_t StartSlowPreDownload() {
    server_->Control("cdn", "fault", R"({"path": "/cdn/2.0.0/pc/projectVorlo.pkg", "throttle": 20000, "count": -1})");
    pid_t pid = -1;
    EXPECT_EQ(RunProcess(Args("predownload", "2.0.0"), (dir_.path() / "out1.txt").string(),
                         (dir_.path() / "err1.txt").string(), &pid),
              0);
    return pid;
  }

  // Kills the run of pid (kill -9) once cut says so; false when it ended first. Bounded by the run's own end
  // rather than by a time: a loaded machine may take long to get there.
  static bool KillWhen(pid_t pid, const std::function<bool()>& cut) {
    bool ended = false;
    testsupport::WaitUntil(
        [&] {
          ended = waitpid(pid, nullptr, WNOHANG) == pid;
          return ended || cut();
        },
        std::chrono::minutes(5));
    if (ended) return false;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return true;
  }

  // The package install of the pre-downloaded 2.0.0 ("Install update"); its exit code.
  int ApplyPreDownload() {
    return Resctl({BinPath("quor-resctl"), "apply-predownload", "--root", Root().string(), "--version", "2.0.0"});
  }

  const Files kV1 = {
      {"a.bin", Bytes(40000, 1)},       {"sub/b.txt", std::string(6000, 'b')}, {"sub/deep/c.dat", Bytes(12000, 3)},
      {"d.bin", Bytes(30000, 4)},       {"e.txt", "never damaged"},            {"empty", ""},
  };
};

// The lines a manifest file should hold for these files: key=MD5=size.
std::set<std::string> ManifestLines(const Files& files) {
  std::set<std::string> lines;
  for (const auto& [path, bytes] : files) {
    std::string key = path;
    std::replace(key.begin(), key.end(), '/', '\\');
    lines.insert(key + "=" + Md5Hex(bytes) + "=" + std::to_string(bytes.size()));
  }
  return lines;
}

std::set<std::string> LinesOf(const fs::path& file) {
  std::set<std::string> lines;
  std::istringstream in(ReadFile(file));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

// Files of a tree without the pre-downloaded packages ("*.t").
Files WithoutPackages(Files files) {
  std::erase_if(files, [](const auto& f) { return f.first.ends_with(".t"); });
  return files;
}

std::set<std::string> Packages(const fs::path& game) {
  std::set<std::string> packages;
  for (const auto& [path, bytes] : ReadTree(game)) {
    if (path.ends_with(".t")) packages.insert(path);
  }
  return packages;
}

TEST_F(ResctlRunsTest, RepairFetchesExactlyTheDamagedFiles) {
  cdn_.Build("1.0.0", kV1);
  Serve();
  InstallFirstVersion();

  std::string flipped = kV1.at("a.bin");
  flipped[1234] = static_cast<char>(~flipped[1234]);
  WriteFile(Game() / "a.bin", flipped);
  fs::resize_file(Game() / "sub/b.txt", 100);
  fs::remove(Game() / "sub/deep/c.dat");
  // A file of the user's beside the game's: a repair removes nothing.
  WriteFile(Game() / "extra.txt", "kept");
  const std::set<std::string> damaged = {"a.bin", "sub\\b.txt", "sub\\deep\\c.dat"};
  // Inode and modification time of the sound files.
  auto identity = [&](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat((Game() / path).c_str(), &st), 0) << path;
    return std::make_pair(static_cast<uint64_t>(st.st_ino), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
  };
  std::map<std::string, std::pair<uint64_t, long long>> before;
  for (const char* path : {"d.bin", "e.txt", "empty", "extra.txt"}) before[path] = identity(path);

  ASSERT_EQ(Resctl(Args("repair", "1.0.0")), 0) << Err();
  EXPECT_NE(Out().find("result: success"), std::string::npos) << Out();
  Files repaired = kV1;
  repaired["extra.txt"] = "kept";
  EXPECT_TRUE(SameFiles(ReadTree(Game()), repaired));
  EXPECT_EQ(LinesOf(Root() / "version.txt"), ManifestLines(kV1));
  EXPECT_FALSE(fs::exists(Root() / "cacheversion.txt"));
  for (const auto& [path, was] : before) EXPECT_EQ(identity(path), was) << path << " was touched";

  const auto ranges = cdn_.Ranges("1.0.0");
  const auto log = CdnLog(*server_);
  int64_t damagedBytes = 0;
  for (const std::string& key : damaged) {
    const auto [offset, length] = ranges.at(key);
    damagedBytes += length;
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&, offset = offset, length = length](const CdnRequest& r) {
      return r.first <= offset && r.last >= offset + length - 1;
    })) << key << " not fetched";
  }
  EXPECT_EQ(RequestedBytes(log, "1.0.0/pc/projectVorlo.pkg"), damagedBytes) << "only the damaged files";

  server_->Control("cdn", "reset");
  ASSERT_EQ(Resctl(Args("repair", "1.0.0")), 0) << Err();
  EXPECT_NE(Out().find("result: No need to repair"), std::string::npos) << Out();
  EXPECT_EQ(RequestedBytes(CdnLog(*server_), "projectVorlo.pkg"), 0);
  EXPECT_TRUE(SameFiles(ReadTree(Game()), repaired));
}

// A damaged or cut installed list is damage the repair mends: the check, an install check included, tells it
// as that (never as a CDN it could not read), and the repair makes the files whole and the list whole again.
TEST_F(ResctlRunsTest, RepairRestoresADamagedOrCutInstalledList) {
  cdn_.Build("1.0.0", kV1);
  Serve();
  struct Row {
    const char* name;
    std::function<std::string(const std::string&)> cut;  // the list as it is left, from the whole one
    bool damaged;                                        // it no longer reads as a list
    bool fileToo;                                        // a game file is damaged as well
  };
  const Row rows[] = {
      {"cut inside a file's name", [](const std::string& l) { return l.substr(0, l.find('\n') + 3); }, true, false},
      {"a NUL in it", [](const std::string& l) { return l.substr(0, 10) + std::string(1, '\0') + l.substr(10); }, true,
       true},
      {"cut inside an MD5", [](const std::string& l) { return l.substr(0, l.find('=', l.find('\n')) + 5); }, true,
       false},
      // These still read as a list, a shorter one: the check finds the files it no longer names.
      {"cut after a whole line", [](const std::string& l) { return l.substr(0, l.find('\n') + 1); }, false, false},
      {"cut after a whole line, a file damaged too", [](const std::string& l) { return l.substr(0, l.find('\n') + 1); },
       false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(Root());
    InstallFirstVersion();
    WriteFile(Root() / "version.txt", row.cut(ReadFile(Root() / "version.txt")));
    if (row.fileToo) fs::resize_file(Game() / "d.bin", 100);
    if (row.damaged) {
      EXPECT_EQ(Resctl(Args("check", "1.0.0")), 1) << Out();
      EXPECT_NE(Err().find("version.txt is damaged"), std::string::npos) << Err();
      EXPECT_EQ(Err().find("CDN manifest could not be loaded"), std::string::npos) << Err();
    }
    ASSERT_EQ(Resctl(Args("repair", "1.0.0")), 0) << Err();
    EXPECT_TRUE(SameFiles(ReadTree(Game()), kV1));
    EXPECT_EQ(LinesOf(Root() / "version.txt"), ManifestLines(kV1));
  }
}

// A repair restores the version its own folder holds: another folder of the same launcher updated to 2.0.0
// changes nothing of what a repair of a 1.0.0 folder fetches, whichever version is configured.
TEST_F(ResctlRunsTest, ARepairRestoresTheVersionItsFolderHoldsNotTheOneAnotherFolderWasUpdatedTo) {
  Files v2 = kV1;
  v2["a.bin"] = Bytes(41000, 21);
  v2.erase("e.txt");
  v2["f.bin"] = Bytes(9000, 22);
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2);
  Serve();
  const fs::path other = dir_.path() / "other";
  const auto at = [](std::vector<std::string> args, const fs::path& root) {
    args[3] = root.string();
    return args;
  };
  for (const char* configured : {"1.0.0", "2.0.0"}) {
    SCOPED_TRACE(std::string("configured ") + configured);
    fs::remove_all(Root());
    fs::remove_all(other);
    InstallFirstVersion();
    // The other folder is installed as 1.0.0 and updated: the launcher's last installed version is 2.0.0.
    ASSERT_EQ(Resctl(at(Args("install", "1.0.0"), other)), 0) << Err();
    ASSERT_EQ(Resctl(at(Args("update", "2.0.0"), other)), 0) << Err();
    ASSERT_TRUE(SameFiles(ReadTree(other / "game"), v2));
    std::string flipped = kV1.at("a.bin");
    flipped[100] = static_cast<char>(~flipped[100]);
    WriteFile(Game() / "a.bin", flipped);

    ASSERT_EQ(Resctl(Args("repair", configured)), 0) << Err();
    EXPECT_TRUE(SameFiles(ReadTree(Game()), kV1)) << Err();
    EXPECT_EQ(LinesOf(Root() / "version.txt"), ManifestLines(kV1));
  }
}

// A repair of a copy whose version the launcher cannot have (installed by another launcher, so its list names
// no version this one was served; or of a version whose manifest the CDN no longer serves) makes it the
// configured version whole, as its update would: that version's files fetched, the file only the old version
// had removed, a file of the user's left as it is, the list written anew, and the words say so. The next check
// finds the version whole.
struct RepairOfAnotherVersionRow {
  const char* name;
  bool installedByAnotherLauncher;  // else by this one, and then the CDN stops serving 1.0.0's manifest
};
void PrintTo(const RepairOfAnotherVersionRow& row, std::ostream* os) { *os << row.name; }

class RepairOfAnotherVersion : public ResctlRunsTest, public ::testing::WithParamInterface<RepairOfAnotherVersionRow> {};

TEST_P(RepairOfAnotherVersion, MakesItTheConfiguredVersionWhole) {
  Files v2 = kV1;
  v2["a.bin"] = Bytes(41000, 21);
  v2.erase("e.txt");
  v2["f.bin"] = Bytes(9000, 22);
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2);
  Serve();
  if (GetParam().installedByAnotherLauncher) {
    // Its settings are not this launcher's: the manifests it was served are unknown here.
    const std::string ours = std::getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", (dir_.path() / "other launcher").c_str(), 1);
    InstallFirstVersion();
    setenv("XDG_DATA_HOME", ours.c_str(), 1);
  } else {
    InstallFirstVersion();
    fs::rename(cdn_.Folder("1.0.0") / "resource.txt", cdn_.Folder("1.0.0") / "withdrawn.txt");
  }
  std::string flipped = kV1.at("d.bin");
  flipped[100] = static_cast<char>(~flipped[100]);
  WriteFile(Game() / "d.bin", flipped);
  WriteFile(Game() / "my notes.txt", "mine");

  ASSERT_EQ(Resctl(Args("repair", "2.0.0")), 0) << Err();
  EXPECT_NE(Out().find("result: the game folder held another version and is now version 2.0.0"), std::string::npos)
      << Out();
  Files expected = v2;
  expected["my notes.txt"] = "mine";
  EXPECT_TRUE(SameFiles(ReadTree(Game()), expected));
  EXPECT_EQ(LinesOf(Root() / "version.txt"), ManifestLines(v2));
  ASSERT_EQ(Resctl(Args("check", "2.0.0")), 0) << Err();
  EXPECT_NE(Out().find("result: up to date"), std::string::npos) << Out();
}

INSTANTIATE_TEST_SUITE_P(
    ResctlRunsTest, RepairOfAnotherVersion,
    ::testing::Values(RepairOfAnotherVersionRow{"InstalledByAnotherLauncher", true},
                      RepairOfAnotherVersionRow{"WhoseManifestIsNoLongerServed", false}),
    [](const ::testing::TestParamInfo<RepairOfAnotherVersionRow>& info) { return std::string(info.param.name); });

// A repair that makes the folder the configured version removes the files only the old one had, and then
// meets one that is a link leading out of the folder: it fails, and the list it leaves names what is on disk
// (the version's files, all found sound), never a file it removed nor the link, which is no file of the game.
TEST_F(ResctlRunsTest, ARepairThatRemovedFilesAndMetALinkListsWhatItLeft) {
  Files v2 = kV1;
  v2["a.bin"] = Bytes(41000, 21);
  v2.erase("e.txt");
  v2.erase("sub/deep/c.dat");
  v2["f.bin"] = Bytes(9000, 22);
  cdn_.Build("2.0.0", v2);
  cdn_.Build("1.0.0", kV1);
  Serve();
  // Installed by another launcher: its list names a version this one cannot have.
  const std::string ours = std::getenv("XDG_DATA_HOME");
  setenv("XDG_DATA_HOME", (dir_.path() / "other launcher").c_str(), 1);
  InstallFirstVersion();
  setenv("XDG_DATA_HOME", ours.c_str(), 1);
  // The files are 2.0.0's already; a file only 1.0.0 had is a link out of the folder.
  for (const char* path : {"a.bin", "f.bin"}) WriteFile(Game() / path, v2.at(path));
  const fs::path outside = dir_.path() / "outside.dat";
  WriteFile(outside, "the user's");
  fs::remove(Game() / "sub/deep/c.dat");
  fs::create_symlink(outside, Game() / "sub/deep/c.dat");

  EXPECT_EQ(Resctl(Args("repair", "2.0.0")), 1) << Out();
  EXPECT_NE(Err().find("link leads out of the game folder"), std::string::npos) << Err();
  EXPECT_FALSE(fs::exists(Game() / "e.txt"));
  EXPECT_TRUE(fs::is_symlink(Game() / "sub/deep/c.dat"));
  EXPECT_EQ(ReadFile(outside), "the user's");
  EXPECT_EQ(LinesOf(Root() / "version.txt"), ManifestLines(v2));
}

// An update interrupted (as a kill leaves it) once its record "cacheversion.txt" names finished files, one of
// them of the same size in both versions with other bytes, and the runs that follow. Each list a run writes
// names the files as the disk holds them: the record's files of 2.0.0 are the update's to resume, never lines
// of the 1.0.0 a repair put back, and the check says "up to date" only over 2.0.0 whole.
struct InterruptedUpdateRun {
  const char* mode;
  const char* says;              // in the run's output
  std::optional<bool> version2;  // the files and the list after it: 2.0.0's, else 1.0.0's; not looked at when none
};
struct InterruptedUpdateRow {
  const char* name;
  // A repair killed after it put 1.0.0's bytes back into the file and recorded them.
  bool repairInterruptedToo;
  std::vector<InterruptedUpdateRun> runs;
};
void PrintTo(const InterruptedUpdateRow& row, std::ostream* os) { *os << row.name; }

class InterruptedUpdateTest : public ResctlRunsTest, public ::testing::WithParamInterface<InterruptedUpdateRow> {};

TEST_P(InterruptedUpdateTest, EveryListNamesTheFilesAsTheDiskHoldsThem) {
  const Files v1 = {{"0same.dat", Bytes(30000, 1)}, {"a.pak", Bytes(50000, 2)}, {"b.pak", Bytes(40000, 3)},
                    {"readme.txt", "old"}};
  const Files v2 = {{"0same.dat", Bytes(30000, 11)}, {"a.pak", Bytes(52000, 12)}, {"b.pak", Bytes(41000, 13)},
                    {"readme.txt", "new"}};
  cdn_.Build("1.0.0", v1);
  cdn_.Build("2.0.0", v2);
  Serve();
  ASSERT_EQ(Resctl(Args("install", "1.0.0")), 0) << Err();
  // What the update killed part way left: two of its files finished and recorded, the rest as 1.0.0 has them.
  std::string record;
  for (const char* path : {"0same.dat", "a.pak"}) {
    WriteFile(Game() / path, v2.at(path));
    record += std::string(path) + "=" + Md5Hex(v2.at(path)) + "=" + std::to_string(v2.at(path).size()) + "\r\n";
  }
  if (GetParam().repairInterruptedToo) {
    WriteFile(Game() / "0same.dat", v1.at("0same.dat"));
    record += "0same.dat=" + Md5Hex(v1.at("0same.dat")) + "=30000\r\n";
  }
  WriteFile(Root() / "cacheversion.txt", record);

  for (const InterruptedUpdateRun& run : GetParam().runs) {
    SCOPED_TRACE(run.mode);
    ASSERT_EQ(Resctl(Args(run.mode, "2.0.0")), 0) << Err();
    EXPECT_NE(Out().find(run.says), std::string::npos) << Out();
    if (!run.version2) continue;
    const Files& expected = *run.version2 ? v2 : v1;
    EXPECT_TRUE(SameFiles(ReadTree(Game()), expected));
    EXPECT_EQ(LinesOf(Root() / "version.txt"), ManifestLines(expected));
  }
}

INSTANTIATE_TEST_SUITE_P(
    ResctlRunsTest, InterruptedUpdateTest,
    ::testing::Values(
        InterruptedUpdateRow{"RepairUpdateCheck",
                             false,
                             {{"repair", "result: success", false},
                              {"check", "result: update needed", std::nullopt},
                              {"update", "complete version=2.0.0", true},
                              {"check", "result: up to date", std::nullopt}}},
        InterruptedUpdateRow{"AfterARepairKilledTooUpdateCheck",
                             true,
                             {{"update", "complete version=2.0.0", true},
                              {"check", "result: up to date", std::nullopt}}}),
    [](const ::testing::TestParamInfo<InterruptedUpdateRow>& info) { return std::string(info.param.name); });

TEST_F(ResctlRunsTest, APreDownloadedVersionSurvivesARestartAndInstalls) {
  Files v2 = kV1;
  v2["a.bin"] = Bytes(41000, 11);
  v2["sub/b.txt"] = std::string(6000, 'B');
  v2["sub/new.dat"] = Bytes(20000, 12);
  v2.erase("sub/deep/c.dat");  // the next version no longer has it: its install removes it
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2);
  Serve();
  InstallFirstVersion();
  const std::string installedManifest = ReadFile(Root() / "version.txt");

  ASSERT_EQ(Resctl(Args("predownload", "2.0.0")), 0) << Err();
  EXPECT_NE(Out().find("result: success"), std::string::npos) << Out();
  // The installed game is as it was; every file of the next version waits packed beside it.
  EXPECT_TRUE(SameFiles(WithoutPackages(ReadTree(Game())), kV1));
  EXPECT_EQ(ReadFile(Root() / "version.txt"), installedManifest);
  std::set<std::string> expected;
  int64_t packageBytes = 0;
  for (const auto& [key, range] : cdn_.Ranges("2.0.0")) {
    if (range.second == 0) continue;  // an empty file has no package
    std::string path = key;
    std::replace(path.begin(), path.end(), '\\', '/');
    expected.insert(path + ".t");
    packageBytes += range.second;
  }
  EXPECT_EQ(Packages(Game()), expected);
  EXPECT_EQ(LinesOf(Root() / "prodownloadinfo.txt").size(), expected.size());
  EXPECT_EQ(LinesOf(Root() / "preversion.txt"), ManifestLines(v2));
  EXPECT_FALSE(fs::exists(Root() / "precacheversion.txt"));
  EXPECT_EQ(RequestedBytes(CdnLog(*server_), "2.0.0/pc/projectVorlo.pkg"), packageBytes);

  // The next start of the tool checks the installed version; the packages stay for their install.
  ASSERT_EQ(Resctl(Args("install", "1.0.0")), 0) << Err();
  EXPECT_EQ(Packages(Game()), expected);
  EXPECT_TRUE(SameFiles(WithoutPackages(ReadTree(Game())), kV1));

  ASSERT_EQ(ApplyPreDownload(), 0) << Err();
  EXPECT_NE(Out().find("result: success"), std::string::npos) << Out();
  EXPECT_TRUE(SameFiles(ReadTree(Game()), v2));
  EXPECT_EQ(LinesOf(Root() / "version.txt"), ManifestLines(v2));
  for (const char* list : {"prodownloadinfo.txt", "preversion.txt", "precacheversion.txt"}) {
    EXPECT_FALSE(fs::exists(Root() / list)) << list;
  }
  server_->Control("cdn", "reset");
  ASSERT_EQ(Resctl(Args("check", "2.0.0")), 0) << Err();
  EXPECT_NE(Out().find("result: up to date"), std::string::npos) << Out();
}

// A pre-download cut off by the end of the tool (its packages half written, the unfinished one not yet
// listed as finished): the next start's check of the installed version neither deletes nor resumes into
// any of them.
TEST_F(ResctlRunsTest, AnUnfinishedPreDownloadKeepsItsPackagesAcrossARestart) {
  Files v2 = kV1;
  v2["a.bin"] = Bytes(41000, 11);
  v2["d.bin"] = Bytes(30000, 14);
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2);
  Serve();
  InstallFirstVersion();
  const pid_t pid = StartSlowPreDownload();
  ASSERT_GT(pid, 0);
  // A package partly on disk that the finished list does not name yet.
  auto unlisted = [&] {
    std::set<std::string> listed;
    for (const std::string& line : LinesOf(Root() / "precacheversion.txt")) {
      std::string key = line.substr(0, line.find('='));
      std::replace(key.begin(), key.end(), '\\', '/');
      listed.insert(key + ".t");
    }
    std::set<std::string> open;
    for (const std::string& package : Packages(Game())) {
      if (!listed.count(package) && fs::file_size(Game() / package) > 0) open.insert(package);
    }
    return open;
  };
  ASSERT_TRUE(KillWhen(pid, [&] { return !unlisted().empty(); })) << "the pre-download ended before it could be cut";
  const std::set<std::string> open = unlisted();
  ASSERT_FALSE(open.empty()) << "the pre-download was not cut in the middle of a package";
  Files before;
  for (const auto& [path, bytes] : ReadTree(Game())) {
    if (path.ends_with(".t")) before[path] = bytes;
  }
  server_->Control("cdn", "reset");

  ASSERT_EQ(Resctl(Args("install", "1.0.0")), 0) << Err();
  Files after;
  for (const auto& [path, bytes] : ReadTree(Game())) {
    if (path.ends_with(".t")) after[path] = bytes;
  }
  EXPECT_TRUE(SameFiles(after, before));
  EXPECT_TRUE(SameFiles(WithoutPackages(ReadTree(Game())), kV1));
  EXPECT_EQ(RequestedBytes(CdnLog(*server_), "1.0.0/pc/projectVorlo.pkg"), 0) << "the check fetched files again";
}

// A pre-download killed while it recorded its first finished package leaves that line cut short. Of a file
// the installed game lacks, the line names no file but the package beside it: still the launcher's record, which
// the next pre-download resumes past, writes and removes at its end as it does a whole one.
TEST_F(ResctlRunsTest, APreDownloadKilledInItsFirstRecordLineIsResumedAndLeavesNoRecord) {
  // Every file of the next version is one the installed game lacks, whichever package comes first.
  const Files v2 = {{"new/f.bin", Bytes(30000, 15)}, {"new/g.bin", Bytes(30000, 16)},
                    {"new/z.bin", Bytes(400000, 17)}};  // still coming when another is recorded
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2);
  Serve();
  InstallFirstVersion();
  const pid_t pid = StartSlowPreDownload();
  ASSERT_GT(pid, 0);
  const fs::path record = Root() / "precacheversion.txt";
  ASSERT_TRUE(KillWhen(pid, [&] { return ReadFile(record).find("\r\n") != std::string::npos; }))
      << "the pre-download ended before it could be cut";
  const std::string first = ReadFile(record).substr(0, ReadFile(record).find("\r\n"));
  std::string file = first.substr(0, first.find('='));
  std::replace(file.begin(), file.end(), '\\', '/');
  ASSERT_TRUE(v2.count(file)) << first;
  ASSERT_TRUE(fs::exists(Game() / (file + ".t"))) << "the finished package is not beside its file";
  // Four digits into its digest, no line end.
  WriteFile(record, first.substr(0, first.find('=') + 5));
  server_->Control("cdn", "reset");

  ASSERT_EQ(Resctl(Args("predownload", "2.0.0")), 0) << Err();
  EXPECT_NE(Out().find("result: success"), std::string::npos) << Out();
  for (const char* left : {"precacheversion.txt", "predownloadplan.txt"})
    EXPECT_FALSE(fs::exists(Root() / left)) << left << " kept as a file of the user's";
  EXPECT_EQ(Packages(Game()), (std::set<std::string>{"new/f.bin.t", "new/g.bin.t", "new/z.bin.t"}));
  ASSERT_EQ(ApplyPreDownload(), 0) << Err();
  EXPECT_TRUE(SameFiles(ReadTree(Game()), v2));
}

// The package of a file of the next version has the name a run of the installed version would give that
// file's part file; a repair of the installed version leaves the package as it is.
TEST_F(ResctlRunsTest, ARepairOfTheInstalledVersionLeavesThePreDownloadedPackages) {
  Files v2 = kV1;
  v2["a.bin"] = Bytes(41000, 11);
  v2["sub/b.txt"] = std::string(6000, 'B');
  ASSERT_NO_FATAL_FAILURE(PreDownloadTheNextVersion(v2));
  const Files packages = ReadTree(Game());
  ASSERT_TRUE(packages.count("a.bin.t") && packages.count("sub/b.txt.t"));

  // A damaged file whose package waits, and one that was lost.
  std::string flipped = kV1.at("a.bin");
  flipped[100] = static_cast<char>(~flipped[100]);
  WriteFile(Game() / "a.bin", flipped);
  fs::remove(Game() / "sub/b.txt");
  ASSERT_EQ(Resctl(Args("repair", "1.0.0")), 0) << Err();
  EXPECT_NE(Out().find("result: success"), std::string::npos) << Out();
  EXPECT_TRUE(SameFiles(ReadTree(Game()), packages)) << "the packages beside the repaired files changed";

  ASSERT_EQ(ApplyPreDownload(), 0) << Err();
  EXPECT_TRUE(SameFiles(ReadTree(Game()), v2));
}

TEST_F(ResctlRunsTest, ACorruptPackageLeavesItsInstalledFileAndFails) {
  Files v2 = kV1;
  v2["a.bin"] = Bytes(41000, 11);
  ASSERT_NO_FATAL_FAILURE(PreDownloadTheNextVersion(v2));
  const std::string installedManifest = ReadFile(Root() / "version.txt");
  std::string package = ReadFile(Game() / "a.bin.t");
  ASSERT_GT(package.size(), 100u);
  for (std::size_t i = package.size() / 2; i < package.size() / 2 + 16; ++i) package[i] = static_cast<char>(~package[i]);
  WriteFile(Game() / "a.bin.t", package);

  EXPECT_EQ(ApplyPreDownload(), 1);
  EXPECT_NE(Err().find("error 1: pre-downloaded package damaged"), std::string::npos) << Err();
  EXPECT_TRUE(ReadFile(Game() / "a.bin") == kV1.at("a.bin")) << "the installed file was changed";
  EXPECT_EQ(ReadFile(Root() / "version.txt"), installedManifest);
  // No retry could make the package whole: the pre-download is given up, for the update to fetch instead.
  EXPECT_FALSE(fs::exists(Root() / "preversion.txt"));
  EXPECT_FALSE(fs::exists(Root() / "prodownloadinfo.txt"));
  EXPECT_FALSE(fs::exists(Game() / "a.bin.t"));
}

// A finished pre-download whose records a copy of the folder cut short, that were emptied, or whose list lacks
// the package of a changed file: the package install changes no installed file and says why; the next check
// offers the update, which brings the version whole, and the pre-download's records and packages go with it.
struct UnusableRecordsRow {
  const char* name;
  std::function<void(const fs::path& root)> spoil;
};

void PrintTo(const UnusableRecordsRow& row, std::ostream* os) { *os << row.name; }

class UnusableRecordsTest : public ResctlRunsTest, public testing::WithParamInterface<UnusableRecordsRow> {};

TEST_P(UnusableRecordsTest, InstallNothingAndGoWithTheUpdate) {
  Files v2 = kV1;
  v2["a.bin"] = Bytes(41000, 11);
  v2["sub/b.txt"] = std::string(6000, 'B');
  ASSERT_NO_FATAL_FAILURE(PreDownloadTheNextVersion(v2));
  GetParam().spoil(Root());
  const Files before = ReadTree(Game());
  const std::string installedManifest = ReadFile(Root() / "version.txt");

  EXPECT_EQ(ApplyPreDownload(), 1);
  EXPECT_NE(Err().find("error 1: pre-downloaded update's records are not whole"), std::string::npos) << Err();
  EXPECT_TRUE(SameFiles(ReadTree(Game()), before)) << "an installed file or a package changed";
  EXPECT_EQ(ReadFile(Root() / "version.txt"), installedManifest);

  ASSERT_EQ(Resctl(Args("check", "2.0.0")), 0) << Err();
  EXPECT_NE(Out().find("result: update needed"), std::string::npos) << Out();
  ASSERT_EQ(Resctl(Args("update", "2.0.0")), 0) << Err();
  EXPECT_NE(Out().find("complete version=2.0.0"), std::string::npos) << Out();
  EXPECT_TRUE(SameFiles(ReadTree(Game()), v2)) << "a package stayed, or a file is not of 2.0.0";
  EXPECT_EQ(LinesOf(Root() / "version.txt"), ManifestLines(v2));
  for (const char* record : {"prodownloadinfo.txt", "preversion.txt"}) EXPECT_FALSE(fs::exists(Root() / record)) << record;
}

// What a copy stopped part way leaves: the text without its last bytes, the last line's end among them.
void CutShort(const fs::path& file, std::size_t bytes) {
  const std::string text = ReadFile(file);
  WriteFile(file, text.substr(0, text.size() - bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Records, UnusableRecordsTest,
    testing::Values(
        // Its last line is of an installed file the next version keeps.
        UnusableRecordsRow{"NextVersionCutInItsLastLine", [](const fs::path& root) { CutShort(root / "preversion.txt", 8); }},
        UnusableRecordsRow{"ListCutInItsLastLine", [](const fs::path& root) { CutShort(root / "prodownloadinfo.txt", 4); }},
        UnusableRecordsRow{"ListEmptied", [](const fs::path& root) { WriteFile(root / "prodownloadinfo.txt", ""); }},
        UnusableRecordsRow{"ListWithoutAChangedFile",
                           [](const fs::path& root) {
                             std::string list;
                             for (const std::string& line : LinesOf(root / "prodownloadinfo.txt"))
                               if (!line.starts_with("a.bin.t=")) list += line + "\r\n";
                             WriteFile(root / "prodownloadinfo.txt", list);
                           }}),
    [](const testing::TestParamInfo<UnusableRecordsRow>& info) { return std::string(info.param.name); });

TEST_F(ResctlRunsTest, RepairAndPreDownloadFailWhenEveryPackageRequestFails) {
  cdn_.Build("1.0.0", kV1);
  Serve();
  InstallFirstVersion();
  fs::remove(Game() / "a.bin");
  server_->Control("cdn", "fault", R"({"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "status": 500, "count": -1})");
  for (const char* mode : {"repair", "predownload"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(Resctl(Args(mode, "1.0.0")), 1);
    EXPECT_NE(Err().find("error 1: download resource file error"), std::string::npos) << Err();
    EXPECT_EQ(Out().find("result:"), std::string::npos) << Out();
  }
}

TEST_F(ResctlRunsTest, UninstallRemovesTheGameButNeitherTheUsersFilesNorWhatALinkPointsTo) {
  cdn_.Build("1.0.0", kV1);
  Serve();
  InstallFirstVersion();
  const fs::path outside = dir_.path() / "outside";
  WriteFile(outside / "keep.txt", "not the game's");
  fs::create_directory_symlink(outside, Game() / "sub/deep/folder-link");
  fs::create_symlink(outside / "keep.txt", Game() / "file-link");
  WriteFile(Root() / "notes.txt", "the user's");

  ASSERT_EQ(Resctl({BinPath("quor-resctl"), "uninstall", "--root", Root().string()}), 0) << Err();
  EXPECT_NE(Out().find("left: 3 items that are not the game's"), std::string::npos) << Out();
  EXPECT_NE(Out().find("result: uninstalled"), std::string::npos) << Out();
  std::set<std::string> left;
  for (fs::recursive_directory_iterator it(Root()), end; it != end; ++it) {
    left.insert(it->path().lexically_relative(Root()).generic_string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"notes.txt", "game", "game/file-link", "game/sub", "game/sub/deep",
                                         "game/sub/deep/folder-link"}));
  EXPECT_EQ(ReadFile(Root() / "notes.txt"), "the user's");
  EXPECT_EQ(ReadFile(outside / "keep.txt"), "not the game's");
}

TEST_F(ResctlRunsTest, UninstallOfAnEmptyOrRelativeRootIsRefused) {
  for (const auto& [path, bytes] : kV1) WriteFile(Game() / path, bytes);
  const std::string relative = fs::relative(Root(), fs::current_path()).string();
  ASSERT_FALSE(relative.empty());
  for (const std::string& root : {std::string(), relative}) {
    SCOPED_TRACE("root \"" + root + "\"");
    EXPECT_EQ(Resctl({BinPath("quor-resctl"), "uninstall", "--root", root}), 1);
    EXPECT_NE(Err().find("error 1: uninstall refused"), std::string::npos) << Err();
    EXPECT_TRUE(SameFiles(ReadTree(Game()), kV1));
  }
}

TEST_F(ResctlRunsTest, NewModesEndWithTheirCodeAndText) {
  cdn_.Build("1.0.0", kV1);
  // A manifest that names a file outside the game folder.
  const std::string manifest = ReadFile(cdn_.Folder("1.0.0") / "resource.txt");
  const std::string line = manifest.substr(0, manifest.find('\n') + 1);
  WriteFile(cdn_.Folder("bad") / "resource.txt", manifest + "..\\escape.bin" + line.substr(line.find('=')));
  Serve();
  const std::string exe = BinPath("quor-resctl");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string text;
    bool installedList;  // the root holds the launcher's installed list, as a pre-download needs
  };
  const Case cases[] = {
      {Args("repair", "9.9.9"), 1, "error 1: the CDN manifest could not be read", false},
      {Args("predownload", "9.9.9"), 1, "error 2: CDN manifest could not be loaded", true},
      {Args("predownload", "9.9.9"), 1, "error 1: no installed game to pre-download for in " + Root().string(), false},
      {Args("repair", "bad"), 1, "error 1: the CDN manifest could not be read", false},
      {Args("predownload", "bad"), 1, "error 2: CDN manifest could not be loaded", true},
      {{exe, "apply-predownload", "--root", Root().string()}, 1, "error 1: no pre-downloaded packages in the game folder",
       false},
      {{exe, "apply-predownload", "--version", "1.0.0"}, 2, "--root is required", false},
      {{exe, "uninstall"}, 2, "--root is required", false},
      {{exe, "repair", "--root", Root().string(), "--version", "1.0.0"}, 2, "are required", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + (c.installedList ? " beside an installed list" : ""));
    std::error_code ignored;
    if (c.installedList) WriteFile(Root() / "version.txt", line);
    else fs::remove(Root() / "version.txt", ignored);
    EXPECT_EQ(Resctl(c.args), c.code);
    EXPECT_NE(Err().find(c.text), std::string::npos) << Err();
  }
  EXPECT_FALSE(fs::exists(Game()));
  EXPECT_FALSE(fs::exists(Root() / "escape.bin"));
}

}  // namespace
