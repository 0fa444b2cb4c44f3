// What the resource manager tests share: game versions built by the fixture generator into a folder the
// development CDN serves, child processes (quor-resctl among them), files and the CDN's request log.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <json/json.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/md5.h"
#include "devserver.h"
#include "download/download_tuning.h"
#include "temp_dir.h"
#include "test_files.h"

extern char** environ;

namespace restest {

using testsupport::Bytes;
using testsupport::WriteFile;
using testsupport::ReadFile;

namespace fs = std::filesystem;

// The engine's times shortened for whole resource-manager runs: retries and windows play out in
// fractions of a second while a healthy transfer on a busy machine is never taken for a stall.
inline DownloadTuning ShortRunTuning() {
  using namespace std::chrono_literals;
  DownloadTuning tuning;
  tuning.retryBackoff = 100ms;
  tuning.retryWindow = 400ms;
  tuning.stepAside = 200ms;
  tuning.watchdogInterval = 200ms;
  tuning.waitRound = 100ms;
  tuning.processorRetry = 100ms;
  tuning.processorGiveUp = 1000ms;
  tuning.threadLoopPause = 10ms;
  return tuning;
}

// Game files by path relative to the game folder ('/' between components).
using Files = std::map<std::string, std::string>;

inline std::string Md5Hex(const std::string& bytes) { return Md5HexDigits(bytes.data(), bytes.size(), HexCase::kUpper); }

// Runs argv[0] (looked up on PATH) with the arguments, in this process's environment with extraEnv
// ("NAME=value") added; the exit code, or -1.
inline int RunProcess(const std::vector<std::string>& args, const std::string& stdoutPath = "/dev/null",
               const std::string& stderrPath = "/dev/null", pid_t* started = nullptr,
               const std::vector<std::string>& extraEnv = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (const std::string& e : extraEnv) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  if (started) {
    *started = pid;
    return 0;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string BinPath(const char* name) { return std::string(QUOR_BINARY_DIR) + "/bin/" + name; }

// Versions of the game under root/cdn as the CDN serves them, made from files kept under root/src.
class GameCdn {
 public:
  explicit GameCdn(const fs::path& root) : root_(root) {}

  fs::path Cdn() const { return root_ / "cdn"; }
  fs::path Source(const std::string& version) const { return root_ / "src" / version; }
  fs::path Folder(const std::string& version) const { return Cdn() / version / "pc"; }

  // Writes the files and builds the version; with an older version also its diff.json and diff package.
  void Build(const std::string& version, const Files& files, const std::string& oldVersion = "") {
    for (const auto& [path, bytes] : files) WriteFile(Source(version) / path, bytes);
    std::vector<std::string> args = {QUOR_PYTHON, std::string(QUOR_SOURCE_DIR) + "/tools/fixturegen/fixturegen.py",
                                     "--src", Source(version).string(), "--out", Cdn().string(),
                                     "--version", version, "--jobs", "2"};
    if (!oldVersion.empty()) {
      args.insert(args.end(), {"--old-src", Source(oldVersion).string(), "--old-version", oldVersion, "--hdiffz",
                               BinPath("hdiffz")});
    }
    ASSERT_EQ(RunProcess(args, (root_ / "fixturegen.out").string(), (root_ / "fixturegen.err").string()), 0)
        << ReadFile(root_ / "fixturegen.err");
  }

  // The manifest lines of a version by path: (offset, length).
  std::map<std::string, std::pair<int64_t, int64_t>> Ranges(const std::string& version) const {
    std::map<std::string, std::pair<int64_t, int64_t>> ranges;
    std::istringstream lines(ReadFile(Folder(version) / "resource.txt"));
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string part; std::getline(fields, part, '=');) f.push_back(part);
      if (f.size() >= 6) ranges[f[0]] = {std::stoll(f[3]), std::stoll(f[4])};
    }
    return ranges;
  }

 private:
  fs::path root_;
};

// quor-resctl run as a child process on a game root under a temp folder, against the development CDN.
class ResctlFixture : public ::testing::Test {
 protected:
  void Serve() { server_ = std::make_unique<testsupport::DevServer>(cdn_.Cdn().string(), "main"); }
  std::string Url(const std::string& version) const {
    return server_->Url() + "/cdn/" + version + "/pc/resource.txt";
  }
  fs::path Root() const { return dir_.path() / "root"; }
  fs::path Game() const { return Root() / "game"; }

  std::vector<std::string> Args(const std::string& mode, const std::string& version) const {
    return {BinPath("quor-resctl"), mode, "--root", Root().string(), "--cdn", Url(version), "--version", version};
  }
  int Resctl(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    return RunProcess(args, (dir_.path() / "out.txt").string(), (dir_.path() / "err.txt").string(), nullptr,
                      extraEnv);
  }
  std::string Out() const { return ReadFile(dir_.path() / "out.txt"); }
  std::string Err() const { return ReadFile(dir_.path() / "err.txt"); }

  testsupport::IsolatedHome home_;
  testsupport::TempDir dir_;
  GameCdn cdn_{dir_.path()};
  std::unique_ptr<testsupport::DevServer> server_;
};

// The CDN's request log: (path, first byte, last byte) of every GET; a request without Range has -1, -1.
struct CdnRequest {
  std::string path;
  int64_t first = -1;
  int64_t last = -1;
  int status = 0;
};

inline std::vector<CdnRequest> CdnLog(const testsupport::DevServer& server) {
  Json::Value root;
  std::istringstream in(server.Control("cdn", "log"));
  in >> root;
  std::vector<CdnRequest> out;
  for (const Json::Value& r : root["requests"]) {
    if (r["method"].asString() != "GET") continue;
    CdnRequest request;
    request.path = r["path"].asString();
    request.status = r["status"].asInt();
    const std::string range = r["range"].isString() ? r["range"].asString() : "";
    if (range.rfind("bytes=", 0) == 0) {
      const std::size_t dash = range.find('-');
      request.first = std::stoll(range.substr(6, dash - 6));
      request.last = dash + 1 < range.size() ? std::stoll(range.substr(dash + 1)) : -1;
    }
    out.push_back(request);
  }
  return out;
}

// Bytes requested from one CDN file (whole-file requests count as 0).
inline int64_t RequestedBytes(const std::vector<CdnRequest>& log, const std::string& suffix) {
  int64_t total = 0;
  for (const CdnRequest& r : log) {
    if (r.path.size() >= suffix.size() && r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        r.first >= 0) {
      total += r.last - r.first + 1;
    }
  }
  return total;
}

// Files under root, relative, '/'-separated, sorted, with their bytes.
inline Files ReadTree(const fs::path& root) {
  Files files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = ReadFile(e.path());
  }
  return files;
}

// Whether two trees hold the same files with the same bytes; on a difference, the paths that differ
// (file contents are not printed: they are mostly binary).
inline ::testing::AssertionResult SameFiles(const Files& actual, const Files& expected) {
  std::string differ;
  for (const auto& [path, bytes] : actual) {
    auto it = expected.find(path);
    if (it == expected.end()) differ += " unexpected:" + path;
    else if (it->second != bytes) differ += " changed:" + path;
  }
  for (const auto& [path, bytes] : expected) {
    if (!actual.count(path)) differ += " missing:" + path;
  }
  if (differ.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "trees differ:" << differ;
}

}  // namespace restest
