// A process that ends normally (main returns) during a download: its download threads must stand still
// before the process tears down its globals. The program under test is download_exit_helper.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cdn_fixture.h"

extern char** environ;

namespace downloadtest {
namespace {

// Runs the program with stdout dropped and stderr kept in a file; its wait status, or -1.
int RunProgram(const std::vector<std::string>& args, const std::filesystem::path& errors) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

TEST(ExitDuringDownload, DownloadThreadsStandStillBeforeTheProcessTearsDown) {
  CdnFixture cdn(2 * 1024 * 1024);
  cdn.Fault(R"({"throttle": 100000, "count": -1})");
  testsupport::TempDir folder;
  const std::filesystem::path errors = folder.path() / "stderr.txt";

  const int status = RunProgram({EXIT_HELPER, cdn.Url("main"), folder.str()}, errors);

  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << text.str();
  EXPECT_EQ(WEXITSTATUS(status), 0) << text.str();
}

}  // namespace
}  // namespace downloadtest
