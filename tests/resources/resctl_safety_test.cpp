// What a run may touch: quor-resctl as a real child process against the development CDN, on real files.
// User files beside the game, refused game roots and links inside the game folder that lead elsewhere.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "resource_test_env.h"

namespace {

using namespace restest;

class ResctlSafetyTest : public ResctlFixture {
 protected:
  std::vector<std::string> ApplyArgs(const fs::path& root) const {
    return {BinPath("quor-resctl"), "apply-predownload", "--root", root.string(), "--version", "2.0.0"};
  }

  const Files kV1 = {{"data/a.bin", Bytes(40000, 1)}, {"data/b.txt", std::string(6000, 'b')},
                     {"data/gone.bin", Bytes(9000, 2)}, {"top.txt", "top 1"}};
  Files V2() const {
    Files v2 = kV1;
    v2["data/a.bin"] = Bytes(40000, 7);
    v2["top.txt"] = "top 2";
    v2.erase("data/gone.bin");
    return v2;
  }
};

// Files named like part files ("x.t", "x_1.t") belong to the user everywhere but in the game folder.
TEST_F(ResctlSafetyTest, UserFilesBesideTheGameSurviveEveryRun) {
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", V2(), "1.0.0");
  Serve();
  const Files userFiles = {
      {"notes.t", "my notes"},
      {"saves/slot_1.t", Bytes(3000, 5)},
      {"saves/slot.dat", "save"},
      {"other/program/cache_2.t", "not ours"},
      {"keep.txt", "kept"},
  };
  for (const auto& [path, bytes] : userFiles) WriteFile(Root() / path, bytes);
  // A stale part file of a game file is the engine's own and goes.
  WriteFile(Game() / "data/gone.bin.t", "stale");

  struct Step {
    std::vector<std::string> args;
    const char* expect;
  };
  const Step steps[] = {
      {Args("install", "1.0.0"), "complete version=1.0.0"},
      {Args("check", "2.0.0"), "result: update needed"},
      {Args("update", "2.0.0"), "complete version=2.0.0"},
      {Args("repair", "2.0.0"), "result: No need to repair"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[1]);
    ASSERT_EQ(Resctl(step.args), 0) << Err();
    EXPECT_NE(Out().find(step.expect), std::string::npos) << Out();
    Files beside = ReadTree(Root());
    std::erase_if(beside, [](const auto& f) {
      return f.first.starts_with("game/") || f.first == "version.txt" || f.first == "cacheversion.txt";
    });
    EXPECT_TRUE(SameFiles(beside, userFiles));
  }
  EXPECT_TRUE(SameFiles(ReadTree(Game()), V2()));
}

// The exit code of a started child, or none when it has not ended within limit (it is then ended).
std::optional<int> WaitBounded(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pipe bearing a record's name is the user's: no run waits on it, and it stays. A list of that name is the
// user's and refuses the install; an unfinished run's record of that name is no record, and the install
// completes without one.
TEST_F(ResctlSafetyTest, APipeNamedLikeARecordHoldsNoRunAndStays) {
  cdn_.Build("1.0.0", kV1);
  Serve();
  struct Row {
    const char* record;
    bool installs;
  };
  const Row rows[] = {{"version.txt", false}, {"cacheversion.txt", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.record);
    fs::remove_all(Root());
    fs::create_directories(Root());
    ASSERT_EQ(mkfifo((Root() / row.record).c_str(), 0600), 0);
    pid_t pid = -1;
    ASSERT_EQ(RunProcess(Args("install", "1.0.0"), (dir_.path() / "out.txt").string(),
                         (dir_.path() / "err.txt").string(), &pid),
              0);
    const std::optional<int> code = WaitBounded(pid, std::chrono::seconds(120));
    ASSERT_TRUE(code) << "the install still waits on the pipe; " << Err();
    EXPECT_EQ(fs::symlink_status(Root() / row.record).type(), fs::file_type::fifo);
    EXPECT_EQ(Out().find("complete version=1.0.0") != std::string::npos, row.installs) << Out() << Err();
    if (row.installs) {
      EXPECT_TRUE(SameFiles(ReadTree(Game()), kV1));
    }
  }
}

// A root that is empty, relative, the filesystem root, the home folder or holds it -- also reached through a
// link or "..": every mode refuses it before it reads or writes anything below it.
TEST_F(ResctlSafetyTest, EveryModeRefusesRootsThatAreNoGameFolder) {
  cdn_.Build("1.0.0", kV1);
  Serve();
  const fs::path home = home_.dir().path() / "home";
  const fs::path parent = home_.dir().path();
  fs::create_directory_symlink(home, dir_.path() / "to_home");
  fs::create_directory_symlink("/", dir_.path() / "to_root");
  const fs::path relative = fs::relative(dir_.path() / "rel", fs::current_path());
  ASSERT_TRUE(relative.is_relative());

  // Bait in every folder a run could take for its game root or game folder.
  const Files bait = {{"game/data/a.bin", "installed by nobody"}, {"game/left.t", "part-like"},
                      {"notes.t", "user notes"}};
  for (const fs::path& folder : {home, parent, dir_.path() / "rel"}) {
    for (const auto& [path, bytes] : bait) WriteFile(folder / path, bytes);
    WriteFile(folder / "prodownloadinfo.txt", "data/a.bin.t=data/a.bin=10\r\n");
  }

  struct Root {
    const char* name;
    std::string path;
    fs::path bait;  // where its bait lies; empty for none
  };
  const Root roots[] = {
      {"relative", relative.string(), dir_.path() / "rel"},
      {"filesystem root", "/", {}},
      {"link to the filesystem root", (dir_.path() / "to_root").string(), {}},
      {"home", home.string(), home},
      {"home with a trailing slash", home.string() + "/", home},
      {"home through ..", (home / "game" / "..").string(), home},
      {"link to home", (dir_.path() / "to_home").string(), home},
      {"parent of home", parent.string(), parent},
  };
  const char* modes[] = {"install", "check", "update", "repair", "predownload", "apply-predownload", "uninstall"};
  for (const Root& root : roots) {
    for (const char* mode : modes) {
      SCOPED_TRACE(std::string(root.name) + " " + mode);
      std::vector<std::string> args = {BinPath("quor-resctl"), mode, "--root", root.path};
      if (std::string(mode) != "uninstall" && std::string(mode) != "apply-predownload") {
        args.insert(args.end(), {"--cdn", Url("1.0.0"), "--version", "1.0.0"});
      }
      EXPECT_EQ(Resctl(args), 1) << Out();
      const std::string expected = std::string(mode) == "uninstall" ? "uninstall refused" : "game root refused";
      EXPECT_NE(Err().find(expected), std::string::npos) << Err();
      if (root.bait.empty()) continue;
      for (const auto& [path, bytes] : bait) EXPECT_EQ(ReadFile(root.bait / path), bytes) << path;
      EXPECT_FALSE(fs::exists(root.bait / "version.txt"));
      EXPECT_FALSE(fs::exists(root.bait / "cacheversion.txt"));
      EXPECT_FALSE(fs::exists(root.bait / "precacheversion.txt"));
    }
  }
  // An empty root is no root at all.
  for (const char* mode : {"install", "check", "uninstall"}) {
    SCOPED_TRACE(mode);
    EXPECT_NE(Resctl({BinPath("quor-resctl"), mode, "--root", "", "--cdn", Url("1.0.0"), "--version", "1.0.0"}), 0);
  }
  EXPECT_EQ(CdnLog(*server_).size(), 0u) << "a refused run asked the CDN";
}

// A link inside the game folder that leads to another folder (or file): no run writes, renames or deletes
// there; the run stops and names the link.
TEST_F(ResctlSafetyTest, LinksOutOfTheGameFolderStopTheRun) {
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", V2(), "1.0.0");
  Serve();
  const fs::path outside = dir_.path() / "outside";
  const Files outsideFiles = {{"a.bin", "the user's a"},   {"b.txt", "the user's b"}, {"gone.bin", "the user's gone"},
                              {"a.bin.t", "user part"},   {"c.txt", "unrelated"},    {"top.txt", "the user's top"}};

  // Puts the outside folder in place and turns game/data (or game/top.txt) into a link to it.
  auto linkData = [&] {
    fs::remove_all(Game() / "data");
    fs::create_directories(Game());
    fs::create_directory_symlink(outside, Game() / "data");
  };
  auto linkTop = [&] {
    fs::remove(Game() / "top.txt");
    fs::create_symlink(outside / "top.txt", Game() / "top.txt");
  };
  auto installed = [&] { ASSERT_EQ(Resctl(Args("install", "1.0.0")), 0) << Err(); };
  auto preDownloaded = [&] {
    installed();
    ASSERT_EQ(Resctl(Args("predownload", "2.0.0")), 0) << Err();
    // The packages of data/ go outside with the rest of the folder.
    for (const auto& entry : fs::directory_iterator(Game() / "data")) {
      if (entry.path().extension() == ".t") fs::copy_file(entry.path(), outside / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
  };

  struct Case {
    const char* name;
    std::function<void()> before;  // the game as it is before the run, without the link
    std::function<void()> link;
    std::vector<std::string> args;
    fs::path link_path;
  };
  const Case cases[] = {
      {"install through a folder link", [] {}, linkData, Args("install", "1.0.0"), Game() / "data"},
      {"update through a folder link", installed, linkData, Args("update", "2.0.0"), Game() / "data"},
      {"repair through a folder link", installed, linkData, Args("repair", "1.0.0"), Game() / "data"},
      {"package install through a folder link", preDownloaded, linkData, ApplyArgs(Root()), Game() / "data"},
      {"update through a file link", installed, linkTop, Args("update", "2.0.0"), Game() / "top.txt"},
      {"repair through a file link", installed, linkTop, Args("repair", "1.0.0"), Game() / "top.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Root());
    fs::remove_all(outside);
    fs::create_directories(Root());
    for (const auto& [path, bytes] : outsideFiles) WriteFile(outside / path, bytes);
    c.before();
    const Files before = ReadTree(outside);
    c.link();

    EXPECT_EQ(Resctl(c.args), 1) << Out();
    EXPECT_NE(Err().find("link leads out of the game folder: " + c.link_path.string()), std::string::npos) << Err();
    EXPECT_TRUE(SameFiles(ReadTree(outside), before));
    EXPECT_TRUE(fs::is_symlink(c.link_path));
  }
}

}  // namespace
