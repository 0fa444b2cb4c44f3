// quor-resctl as operators run it: a real child process against the development CDN.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "resource_test_env.h"
#include "wait_until.h"

namespace {

using namespace restest;
using namespace std::chrono_literals;

class ResctlTest : public ResctlFixture {};

// Part files under the game folder by key ('\' between components), with their sizes.
std::map<std::string, int64_t> PartFiles(const fs::path& game) {
  std::map<std::string, int64_t> parts;
  std::error_code ec;
  // Read while the run may still unpack and remove part files: one that goes meanwhile is skipped.
  for (const auto& e : fs::recursive_directory_iterator(game, ec)) {
    const std::string name = e.path().string();
    if (e.is_regular_file(ec) && name.size() > 2 && name.compare(name.size() - 2, 2, ".t") == 0) {
      const std::uintmax_t size = fs::file_size(e.path(), ec);
      if (ec) continue;
      std::string key = e.path().lexically_relative(game).generic_string();
      key.resize(key.size() - 2);
      std::replace(key.begin(), key.end(), '/', '\\');
      parts[key] = static_cast<int64_t>(size);
    }
  }
  return parts;
}

std::set<std::string> CachedKeys(const fs::path& root) {
  std::set<std::string> keys;
  std::istringstream lines(ReadFile(root / "cacheversion.txt"));
  for (std::string line; std::getline(lines, line);) {
    if (line.find('=') != std::string::npos) keys.insert(line.substr(0, line.find('=')));
  }
  return keys;
}

TEST_F(ResctlTest, AnInstallKilledMidwayResumesWhereItStopped) {
  Files files;
  for (int i = 0; i < 6; ++i) files["Paks/part" + std::to_string(i) + ".pak"] = Bytes(2 * 1048576, 10 + i);
  files["readme.txt"] = "hello";
  cdn_.Build("1.0.0", files);
  Serve();

  // Slowly, so that the run can be cut in the middle of a file.
  server_->Control("cdn", "fault", R"({"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "throttle": 2000000, "count": -1})");
  std::vector<std::string> args = Args("install", "1.0.0");
  pid_t pid = -1;
  ASSERT_EQ(RunProcess(args, (dir_.path() / "out1.txt").string(), (dir_.path() / "err1.txt").string(), &pid), 0);
  const auto ranges = cdn_.Ranges("1.0.0");
  // Cut once some files are finished and the next one is partly on disk.
  auto firstUnfinished = [&](const std::set<std::string>& finished) {
    std::pair<int64_t, std::string> first{INT64_MAX, ""};
    for (const auto& [key, range] : ranges) {
      if (!finished.count(key) && range.second > 0) first = std::min(first, std::make_pair(range.first, key));
    }
    return first;
  };
  auto midway = [&] {
    const std::set<std::string> finished = CachedKeys(Root());
    const std::string next = firstUnfinished(finished).second;
    const auto parts = PartFiles(Game());
    return !finished.empty() && parts.count(next) && parts.at(next) > 0 && parts.at(next) < ranges.at(next).second;
  };
  // Bounded by the install's own end rather than by a time: a loaded machine may take long to get there.
  bool ended = false;
  testsupport::WaitUntil(
      [&] {
        ended = waitpid(pid, nullptr, WNOHANG) == pid;
        return ended || midway();
      },
      std::chrono::minutes(5));
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_FALSE(ended) << "the first run ended before it could be cut";
  ASSERT_TRUE(midway()) << "the first run was not cut in the middle of a file";
  const std::set<std::string> finished = CachedKeys(Root());
  const auto [nextOffset, next] = firstUnfinished(finished);
  const int64_t resumeAt = nextOffset + PartFiles(Game()).at(next);
  EXPECT_FALSE(fs::exists(Root() / "version.txt"));
  server_->Control("cdn", "reset");

  ASSERT_EQ(Resctl(Args("install", "1.0.0")), 0) << Err();
  EXPECT_NE(Out().find("complete version=1.0.0"), std::string::npos) << Out();
  EXPECT_EQ(ReadTree(Game()), files);
  EXPECT_EQ(PartFiles(Game()).size(), 0u);
  EXPECT_FALSE(fs::exists(Root() / "cacheversion.txt"));
  const std::string version = ReadFile(Root() / "version.txt");
  for (const auto& [path, bytes] : files) {
    std::string key = path;
    std::replace(key.begin(), key.end(), '/', '\\');
    EXPECT_NE(version.find(key + "=" + Md5Hex(bytes) + "=" + std::to_string(bytes.size()) + "\r\n"), std::string::npos)
        << key;
  }

  // Finished files are not fetched again; the download goes on from the bytes the part files hold.
  const auto log = CdnLog(*server_);
  for (const CdnRequest& r : log) {
    if (r.path.find("projectVorlo.pkg") == std::string::npos) continue;
    for (const std::string& key : finished) {
      const auto [offset, length] = ranges.at(key);
      EXPECT_TRUE(r.last < offset || r.first >= offset + length) << key << " fetched again";
    }
  }
  // The file cut short goes on from the bytes its part file holds.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const CdnRequest& r) { return r.first == resumeAt; }))
      << "no request starts at " << resumeAt;
}

// The lines of a manifest record, whole or not, as its writer left them.
std::set<std::string> LinesOf(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

// An update killed while its "cacheversion.txt" was writing a line (as a crash leaves it: the digest whole, the
// size cut short, no line end) resumes; the cut line names no file, so the installed list holds each file as
// the manifest has it and the next check finds the game as it is.
TEST_F(ResctlTest, AResumedUpdateReadsNoFileFromALineCutShort) {
  const Files v1 = {{"a.pak", Bytes(2 * 1048576, 1)}, {"b.pak", Bytes(2 * 1048576, 2)}, {"c.pak", Bytes(2 * 1048576, 3)},
                    {"readme.txt", "old"}};
  Files v2;
  for (const auto& [path, bytes] : v1) v2[path] = path == "readme.txt" ? "new" : Bytes(2 * 1048576, bytes[0] + 10);
  cdn_.Build("1.0.0", v1);
  cdn_.Build("2.0.0", v2);
  Serve();
  ASSERT_EQ(Resctl(Args("install", "1.0.0")), 0) << Err();

  server_->Control("cdn", "fault", R"({"path": "/cdn/2.0.0/pc/projectVorlo.pkg", "throttle": 2000000, "count": -1})");
  pid_t pid = -1;
  ASSERT_EQ(RunProcess(Args("update", "2.0.0"), (dir_.path() / "out1.txt").string(),
                       (dir_.path() / "err1.txt").string(), &pid),
            0);
  // Stopped once a file of 2 MiB is recorded finished and another is still to come.
  auto recordedLarge = [&] {
    for (const std::string& line : LinesOf(ReadFile(Root() / "cacheversion.txt")))
      if (line.ends_with("=" + std::to_string(2 * 1048576))) return true;
    return false;
  };
  bool ended = false;
  testsupport::WaitUntil(
      [&] {
        ended = waitpid(pid, nullptr, WNOHANG) == pid;
        return ended || (recordedLarge() && CachedKeys(Root()).size() < v2.size());
      },
      std::chrono::minutes(5));
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_FALSE(ended) << "the update ended before it could be stopped";
  server_->Control("cdn", "reset");
  // The last line cut inside the size of a 2 MiB file: "...=209", no line end.
  std::string cache = ReadFile(Root() / "cacheversion.txt");
  const std::size_t large = cache.rfind("=" + std::to_string(2 * 1048576) + "\r\n");
  ASSERT_NE(large, std::string::npos) << cache;
  cache = cache.substr(0, large + 4);
  WriteFile(Root() / "cacheversion.txt", cache);

  ASSERT_EQ(Resctl(Args("update", "2.0.0")), 0) << Err();
  EXPECT_NE(Out().find("complete version=2.0.0"), std::string::npos) << Out();
  EXPECT_TRUE(SameFiles(ReadTree(Game()), v2));
  std::set<std::string> manifest;
  for (const auto& [path, bytes] : v2) manifest.insert(path + "=" + Md5Hex(bytes) + "=" + std::to_string(bytes.size()));
  EXPECT_EQ(LinesOf(ReadFile(Root() / "version.txt")), manifest) << "the installed list holds the cut line";
  ASSERT_EQ(Resctl(Args("check", "2.0.0")), 0) << Err();
  EXPECT_NE(Out().find("result: up to date"), std::string::npos) << Out();
}

// "cacheversion.txt" of one line without its end when an update starts: what a kill left of the launcher's
// first line, which names a file of the game however few digits of its digest were written, or a note of the
// user's, which names none however much it looks like a digest. The update and the uninstall after it judge
// it alike: the launcher's goes with the run that ended well, the note stays through both.
TEST_F(ResctlTest, AFirstLineCutShortIsTheLaunchersOnlyWhenItNamesAFileOfTheGame) {
  const Files v1 = {{"Data/d03/chunk_03.dat", Bytes(30000, 3)}, {"readme.txt", "old"}};
  Files v2 = v1;
  v2["Data/d03/chunk_03.dat"] = Bytes(30000, 13);
  cdn_.Build("1.0.0", v1);
  cdn_.Build("2.0.0", v2);
  Serve();
  const struct {
    const char* name;
    std::string firstLine;
    bool users;
  } rows[] = {
      {"the launcher's, four digits into the digest", "Data\\d03\\chunk_03.dat=" + Md5Hex(v2.at("Data/d03/chunk_03.dat")).substr(0, 4), false},
      {"a note of the user's with eight digits", "version=20240315", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(Root());
    ASSERT_EQ(Resctl(Args("install", "1.0.0")), 0) << Err();
    WriteFile(Root() / "cacheversion.txt", row.firstLine);

    ASSERT_EQ(Resctl(Args("update", "2.0.0")), 0) << Err();
    EXPECT_NE(Out().find("complete version=2.0.0"), std::string::npos) << Out();
    EXPECT_EQ(ReadTree(Game()), v2);
    EXPECT_EQ(fs::exists(Root() / "cacheversion.txt"), row.users) << "the launcher's record kept, or the note removed";
    if (row.users) {
      EXPECT_EQ(ReadFile(Root() / "cacheversion.txt"), row.firstLine);
    }

    ASSERT_EQ(Resctl({BinPath("quor-resctl"), "uninstall", "--root", Root().string()}), 0) << Err();
    EXPECT_EQ(Out().find("left: 1 items") != std::string::npos, row.users) << Out();
    const Files left = row.users ? Files{{"cacheversion.txt", row.firstLine}} : Files{};
    EXPECT_EQ(ReadTree(Root()), left);
  }
}

TEST_F(ResctlTest, ChecksAndUpdatesAnInstalledGame) {
  const Files v1 = {{"a.bin", Bytes(50000, 1)}, {"b.txt", "old"}, {"gone.txt", "gone"}};
  Files v2 = v1;
  v2["b.txt"] = "new";
  v2.erase("gone.txt");
  cdn_.Build("1.0.0", v1);
  cdn_.Build("2.0.0", v2, "1.0.0");
  Serve();

  ASSERT_EQ(Resctl(Args("install", "1.0.0")), 0) << Err();
  ASSERT_EQ(Resctl(Args("check", "2.0.0")), 0) << Err();
  EXPECT_NE(Out().find("result: update needed"), std::string::npos) << Out();
  EXPECT_EQ(ReadTree(Game()), v1);

  ASSERT_EQ(Resctl(Args("update", "2.0.0")), 0) << Err();
  EXPECT_NE(Out().find("complete version=2.0.0"), std::string::npos) << Out();
  EXPECT_EQ(ReadTree(Game()), v2);
  ASSERT_EQ(Resctl(Args("check", "2.0.0")), 0) << Err();
  EXPECT_NE(Out().find("result: up to date"), std::string::npos) << Out();
}

// An update whose package the CDN refuses leaves the installed game as it was: no file replaced, none of
// those the new version removes deleted, "version.txt" unchanged. Done again, the update goes through.
TEST_F(ResctlTest, AFailedUpdateLeavesTheInstalledGameAsItWas) {
  const Files v1 = {{"a.bin", Bytes(50000, 1)}, {"b.txt", "old"}, {"gone.txt", "gone"}, {"sub/gone.dat", "gone too"}};
  Files v2 = v1;
  v2["b.txt"] = "new";
  v2["added.bin"] = Bytes(20000, 2);
  v2.erase("gone.txt");
  v2.erase("sub/gone.dat");
  cdn_.Build("1.0.0", v1);
  cdn_.Build("2.0.0", v2);
  Serve();
  ASSERT_EQ(Resctl(Args("install", "1.0.0")), 0) << Err();
  const std::string installed = ReadFile(Root() / "version.txt");

  for (const int status : {503, 404}) {
    SCOPED_TRACE(status);
    server_->Control("cdn", "fault",
                     R"({"path": "/cdn/2.0.0/pc/projectVorlo.pkg", "count": -1, "status": )" + std::to_string(status) +
                         "}");
    EXPECT_EQ(Resctl(Args("update", "2.0.0")), 1);
    EXPECT_NE(Err().find("error 2: "), std::string::npos) << Err();
    Files tree = ReadTree(Game());
    std::erase_if(tree, [](const auto& f) { return f.first.ends_with(".t"); });  // empty part files may stay
    EXPECT_TRUE(SameFiles(tree, v1));
    EXPECT_EQ(ReadFile(Root() / "version.txt"), installed);
    server_->Control("cdn", "reset");
  }

  fs::create_directories(Game() / "my empty folder");
  ASSERT_EQ(Resctl(Args("update", "2.0.0")), 0) << Err();
  EXPECT_TRUE(SameFiles(ReadTree(Game()), v2));
  // The folder of the removed files goes with them; one the user made stays, empty as it is.
  EXPECT_FALSE(fs::exists(Game() / "sub"));
  EXPECT_TRUE(fs::is_directory(Game() / "my empty folder"));
}

// Folders below root that hold nothing, relative ('/' between components). Only the full-disk rows ask, and a
// sanitizer tree builds them without their body.
[[maybe_unused]] std::set<std::string> EmptyFolders(const fs::path& root) {
  std::set<std::string> empty;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    if (e.is_directory(ec) && fs::is_empty(e.path(), ec)) empty.insert(e.path().lexically_relative(root).generic_string());
  }
  return empty;
}

// An update or a package install stopped by a full disk keeps every installed file byte for byte, leaves no
// folder of the new version behind, and says the disk is full; with space again it completes. The small
// disk is preloaded into the tool and the programs it starts: the patch tool writes its result through it
// (the stand-in below), so the diff's result meets the full disk and then so does the whole file the run
// falls back to; or the whole file of an update without a diff cannot be unpacked (its folder, new with the
// version, goes with its part file); or the pre-downloaded packages cannot be unpacked.
struct FullDiskUpdateRow {
  const char* name;
  bool diff;          // the new version ships a diff of the changed file
  bool package;       // the new version is pre-downloaded and its packages installed
  const char* calls;  // the writes that meet the full disk; empty for all of them
  const char* bytes;  // what fits before the disk is full, in each process
  const char* says;   // the failure's words
};
void PrintTo(const FullDiskUpdateRow& row, std::ostream* os) { *os << row.name; }

class FullDiskUpdate : public ResctlFixture, public ::testing::WithParamInterface<FullDiskUpdateRow> {};

TEST_P(FullDiskUpdate, KeepsTheInstalledGameSaysTheDiskIsFullAndCompletesWithSpace) {
#ifndef QUOR_FULL_DISK_SHIM
  GTEST_SKIP() << "no full disk to preload in a sanitizer tree";
#else
  // The tool with a patch tool of its own beside it: the real one's result, copied in by a writer the
  // small disk can refuse (the real tool writes without the C library, which the preload cannot reach).
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(BinPath("quor-resctl"), bin / "quor-resctl");
  WriteFile(bin / "hpatchz", "#!/bin/sh\ntmp=\"$(mktemp)\" || exit 1\n\"" + BinPath("hpatchz") +
                                 "\" \"$1\" \"$2\" \"$3\" \"$4\" \"$5\" \"$tmp\" && dd if=\"$tmp\" of=\"$6\" bs=65536 status=none\n"
                                 "rc=$?\nrm -f \"$tmp\"\nexit $rc\n");
  fs::permissions(bin / "hpatchz", fs::perms::owner_all);
  const auto args = [&](const std::string& mode, const std::string& version) {
    std::vector<std::string> a = Args(mode, version);
    a[0] = (bin / "quor-resctl").string();
    return a;
  };

  const Files v1 = {{"base.pak", Bytes(300000, 1)}, {"b.txt", "kept"}, {"gone.txt", "gone"}};
  Files v2 = v1;
  v2["base.pak"].replace(150000, 16, "sixteen new byte");
  v2["Data/new2/added.txt"] = "a file in a folder of its own";
  v2.erase("gone.txt");
  cdn_.Build("1.0.0", v1);
  cdn_.Build("2.0.0", v2, GetParam().diff ? "1.0.0" : "");
  Serve();
  const std::vector<std::string> run = GetParam().package
                                           ? std::vector<std::string>{(bin / "quor-resctl").string(), "apply-predownload",
                                                                      "--root", Root().string(), "--version", "2.0.0"}
                                           : args("update", "2.0.0");
  ASSERT_EQ(Resctl(args("install", "1.0.0")), 0) << Err();
  if (GetParam().package) {
    ASSERT_EQ(Resctl(args("predownload", "2.0.0")), 0) << Err();
  }
  const std::string installed = ReadFile(Root() / "version.txt");
  const Files before = ReadTree(Game());

  EXPECT_EQ(Resctl(run, {std::string("LD_PRELOAD=") + QUOR_FULL_DISK_SHIM, "QUOR_FULL_DISK_UNDER=" + Root().string(),
                         std::string("QUOR_FULL_DISK_CALLS=") + GetParam().calls,
                         std::string("QUOR_FULL_DISK_BYTES=") + GetParam().bytes}),
            1);
  EXPECT_NE(Err().find(GetParam().says), std::string::npos) << Err();
  Files tree = ReadTree(Game());
  if (GetParam().package) {
    EXPECT_TRUE(SameFiles(tree, before));  // the packages stay for the next try
  } else {
    std::erase_if(tree, [](const auto& f) { return f.first.ends_with(".t"); });  // part files may stay
    // A new file that came whole before the disk filled replaces nothing; it stays for the next try.
    std::erase_if(tree, [&](const auto& f) { return !v1.count(f.first) && v2.count(f.first) && v2.at(f.first) == f.second; });
    EXPECT_TRUE(SameFiles(tree, v1));
  }
  EXPECT_EQ(ReadFile(Root() / "version.txt"), installed);
  EXPECT_EQ(EmptyFolders(Game()), std::set<std::string>());

  ASSERT_EQ(Resctl(run), 0) << Err();
  EXPECT_TRUE(SameFiles(ReadTree(Game()), v2));
#endif
}

INSTANTIATE_TEST_SUITE_P(
    ResctlTest, FullDiskUpdate,
    ::testing::Values(FullDiskUpdateRow{"PatchResultThenWholeDownload", true, false, "", "100000", "磁盘空间已满"},
                      FullDiskUpdateRow{"Unpacking", false, false, "fwrite", "0", "磁盘空间已满"},
                      FullDiskUpdateRow{"PackageInstall", false, true, "write", "0", "the disk is full"}),
    [](const ::testing::TestParamInfo<FullDiskUpdateRow>& info) { return std::string(info.param.name); });

// A game root on a disk that fills up during the download: the run fails with the write error (code 1),
// not with a network error. Mounting the small disk needs root; elsewhere the test is skipped.
TEST_F(ResctlTest, AFullDiskIsReportedAsAWriteError) {
  fs::create_directories(Root());
  if (::mount("quor-test", Root().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
    GTEST_SKIP() << "a 1 MiB tmpfs could not be mounted (needs root): " << std::strerror(errno);
  }
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{Root()};
  cdn_.Build("1.0.0", {{"big.bin", Bytes(3 * 1048576, 5)}, {"small.txt", "small"}});
  Serve();

  EXPECT_EQ(Resctl(Args("install", "1.0.0")), 1);
  EXPECT_NE(Err().find("error 1: "), std::string::npos) << Err();
  EXPECT_FALSE(fs::exists(Root() / "version.txt"));
}

// Two tools on one game root: while one install runs, every other run on the same root (named also by
// another spelling) is refused as busy and changes nothing; the install completes undisturbed.
TEST_F(ResctlTest, ASecondRunOnTheSameRootIsRefusedAsBusy) {
  const Files files = {{"a.bin", Bytes(400000, 1)}, {"b.txt", "b"}};
  cdn_.Build("1.0.0", files);
  Serve();
  // Slow enough that the first install is still running while the six others start and end, also in a
  // sanitizer build on a busy machine.
  server_->Control("cdn", "fault", R"({"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "throttle": 20000, "count": -1})");
  pid_t first = -1;
  ASSERT_EQ(RunProcess(Args("install", "1.0.0"), (dir_.path() / "out1.txt").string(),
                       (dir_.path() / "err1.txt").string(), &first),
            0);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(Game() / "a.bin.t"); }))
      << "the first install never began to download";

  const std::string exe = BinPath("quor-resctl");
  const std::string otherSpelling = (Root() / "game" / "..").string();
  const std::vector<std::vector<std::string>> others = {
      Args("repair", "1.0.0"),
      Args("update", "1.0.0"),
      Args("install", "1.0.0"),
      {exe, "check", "--root", otherSpelling, "--cdn", Url("1.0.0"), "--version", "1.0.0"},
      {exe, "apply-predownload", "--root", Root().string()},
      {exe, "uninstall", "--root", Root().string()},
  };
  for (const std::vector<std::string>& args : others) {
    SCOPED_TRACE(args[1]);
    EXPECT_EQ(Resctl(args), 1);
    EXPECT_NE(Err().find("busy"), std::string::npos) << Err();
  }
  EXPECT_TRUE(fs::exists(Game() / "a.bin.t"));
  ASSERT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first install ended before the others were tried";

  server_->Control("cdn", "reset");
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir_.path() / "err1.txt");
  EXPECT_TRUE(SameFiles(ReadTree(Game()), files));
  // Free again once the run has ended.
  ASSERT_EQ(Resctl(Args("check", "1.0.0")), 0) << Err();
}

TEST_F(ResctlTest, FailuresEndWithTheirCodeAndText) {
  cdn_.Build("1.0.0", {{"a.bin", Bytes(5000, 1)}});
  std::string manifest = ReadFile(cdn_.Folder("1.0.0") / "resource.txt");
  const std::string md5 = Md5Hex(Bytes(5000, 1));
  manifest.replace(manifest.find(md5), md5.size(), std::string(32, 'F'));
  WriteFile(cdn_.Folder("1.0.0") / "resource.txt", manifest);  // a file that never validates
  Serve();
  const std::string exe = BinPath("quor-resctl");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {{exe}, 2, "no mode given"},
      {{exe, "reinstall", "--root", "r"}, 2, "unknown mode"},
      {{exe, "install", "--root", Root().string(), "--version", "1"}, 2, "are required"},
      {{exe, "install", "--root", Root().string(), "--cdn", Url("1.0.0"), "--version", "1", "--speed-limit", "-5"},
       2, "--speed-limit"},
      {Args("install", "9.9.9"), 1, "error 2: CDN manifest could not be loaded"},
      {Args("install", "1.0.0"), 1, "error 3: resource validation failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "no arguments");
    EXPECT_EQ(Resctl(c.args), c.code);
    EXPECT_NE(Err().find(c.text), std::string::npos) << Err();
  }
  EXPECT_FALSE(fs::exists(Root() / "version.txt"));
}

}  // namespace
