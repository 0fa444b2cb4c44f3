/*
 * Tests the process helpers. SplitCommandLine parses one command string into arguments.
 * SpawnProcess, WaitForProcess and EndProcess start, wait for and end children. ListUserProcesses
 * and FindFileHolders inspect running processes. Each spawned child is waited for, so it is reaped
 * once; a second wait on the same pid fails.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "temp_dir.h"
#include "wait_until.h"

namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheLoaderRules) {
  struct Case {
    std::string command;
    Args expected;
  };
  // Backslashes are literal unless they come before a quote: two of them then give one and the
  // quote opens quoting, and one of them gives a literal quote. Inside quotes a doubled quote
  // gives one quote. Blanks and tabs separate arguments outside quotes.
  const Case cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"\"/a b/p\" x \"y z\" ", {"/a b/p", "x", "y z"}},  // a trailing blank adds no argument
      {"p \"\" x", {"p", "", "x"}},
      {"p a\\\"b", {"p", "a\"b"}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"p C:\\dir\\file", {"p", "C:\\dir\\file"}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"  \tp\tx", {"p", "x"}},
      {"/no such/p x", {"/no", "such/p", "x"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.command), c.expected) << c.command;
}

TEST(SplitCommandLine, UnquotedProgramWithBlanksIsFoundOnDisk) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.path() / "my games");
  std::ofstream(dir.path() / "my games" / "run me") << "x";
  const std::string program = (dir.path() / "my games" / "run me").string();
  // An unquoted first word with blanks is kept whole when that path exists as a file, unlike "/no
  // such/p x", which splits because no such file exists.
  EXPECT_EQ(platform::SplitCommandLine(program + " -x y"), (Args{program, "-x", "y"}));
}

TEST(SpawnProcess, RunsWaitsAndReportsExitCodes) {
  pid_t pid = 0;
  int error = 0;
  ASSERT_TRUE(platform::SpawnProcess({"sh", "-c", "exit 7"}, {}, &pid, &error));
  int code = -1;
  // The shell's exit status, 7, comes back through code.
  ASSERT_EQ(platform::WaitForProcess(pid, 10000, &code), platform::WaitResult::kExited);
  EXPECT_EQ(code, 7);

  EXPECT_FALSE(platform::SpawnProcess({"/no/such/program"}, {}, &pid, &error));
  EXPECT_EQ(error, ENOENT);
  platform::SpawnOptions missing_folder;
  missing_folder.working_folder = "/no/such/folder";
  // A working folder that does not exist fails with ENOENT instead of running the program
  // elsewhere.
  EXPECT_FALSE(platform::SpawnProcess({"true"}, missing_folder, &pid, &error));
  EXPECT_EQ(error, ENOENT);
  // An empty argument list is refused.
  EXPECT_FALSE(platform::SpawnProcess({}, {}, &pid, &error));
}

TEST(SpawnProcess, TimedOutChildCanBeEndedAndReaped) {
  pid_t pid = 0;
  int error = 0;
  platform::SpawnOptions options;
  options.new_process_group = true;
  ASSERT_TRUE(platform::SpawnProcess({"sleep", "30"}, options, &pid, &error));
  // With new_process_group the child leads its own group, so the group id equals its pid.
  EXPECT_EQ(getpgid(pid), pid);
  int code = -1;
  EXPECT_EQ(platform::WaitForProcess(pid, 50, &code), platform::WaitResult::kTimedOut);
  ASSERT_TRUE(platform::EndProcess(pid));
  ASSERT_EQ(platform::WaitForProcess(pid, -1, &code), platform::WaitResult::kExited);
  // A child ended by signal 9 reports 128 plus the signal number, as shells report it.
  EXPECT_EQ(code, 128 + 9);
  EXPECT_EQ(platform::WaitForProcess(pid, 0, &code), platform::WaitResult::kFailed);  // already reaped
}

TEST(ProcessList, FindsThisProcessAndFileHolders) {
  std::vector<platform::ProcessInfo> processes;
  ASSERT_TRUE(platform::ListUserProcesses(&processes));
  EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                             [](const auto& a, const auto& b) { return a.pid < b.pid; }));
  const auto self = std::find_if(processes.begin(), processes.end(), [](const auto& p) { return p.pid == getpid(); });
  ASSERT_NE(self, processes.end());
  EXPECT_EQ(self->exe_name, std::filesystem::canonical("/proc/self/exe").filename().string());

  testsupport::TempDir dir;
  const std::string file = (dir.path() / "held.bin").string();
  std::ofstream(file) << "x";
  pid_t pid = 0;
  int error = 0;
  // The shell receives the file path as $0 and execs sleep with that file open on descriptor 3, so
  // the spawned pid itself is the holder.
  ASSERT_TRUE(platform::SpawnProcess({"sh", "-c", "exec sleep 30 3<\"$0\"", file}, {}, &pid, &error));
  std::vector<pid_t> holders;
  // The child needs a moment to open the file, so the check is polled.
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    holders.clear();
    return platform::FindFileHolders(file, &holders, &error) && !holders.empty();
  })) << "the holder never opened the file";
  EXPECT_EQ(holders, std::vector<pid_t>{pid});

  std::vector<pid_t> none;
  // A missing file is no error: the call succeeds and finds no holders.
  EXPECT_TRUE(platform::FindFileHolders((dir.path() / "missing").string(), &none, &error));
  EXPECT_TRUE(none.empty());
  // Ends and reaps the sleeper so that it does not outlive the test.
  platform::EndProcess(pid);
  int code = 0;
  platform::WaitForProcess(pid, -1, &code);
}

}  // namespace
