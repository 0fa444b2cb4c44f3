// Every process of these tests gets an X display of its own before its first test: the launcher's window,
// its tray icon, the pointer and the keyboard focus are then this process's alone, so the tests need not run
// one at a time to keep out of each other's way. The server picks a free display number and reports it
// (no race for a number); it ends with this process, also when a crash or a time-out ends it. It never
// resets when its last client leaves, which would refuse a launcher started in that moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

class OwnDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    int answer[2];
    ASSERT_EQ(pipe(answer), 0) << "no pipe for Xvfb's answer";
    const pid_t parent = getpid();
    pid_ = fork();
    ASSERT_GE(pid_, 0) << "cannot start Xvfb";
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      close(answer[0]);
      const std::string fd = std::to_string(answer[1]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(answer[1]);
    // The number and a newline once the server takes connections; end of file when it fails to start.
    std::string number;
    char c = 0;
    pollfd ready{answer[0], POLLIN, 0};
    while (poll(&ready, 1, 30000) == 1 && read(answer[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(answer[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start within 30 s";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    // xvfb-run's cookie is for its display; this server takes local clients without one.
    unsetenv("XAUTHORITY");
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

[[maybe_unused]] ::testing::Environment* const g_own_display = ::testing::AddGlobalTestEnvironment(new OwnDisplay);

}  // namespace
