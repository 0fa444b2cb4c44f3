#include "xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace apptest {

namespace {

constexpr int kStartLimitMs = 30000;

}  // namespace

XvfbDisplay::XvfbDisplay(const std::string& screen) {
  int answer[2];
  if (pipe(answer) != 0) {
    error_ = "no pipe for Xvfb's answer";
    return;
  }
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    close(answer[0]);
    close(answer[1]);
    error_ = "cannot start Xvfb";
    return;
  }
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    close(answer[0]);
    const std::string fd = std::to_string(answer[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(answer[1]);
  // The number and a newline once the server takes connections; end of file when it fails to start.
  std::string number;
  char c = 0;
  pollfd ready{answer[0], POLLIN, 0};
  while (poll(&ready, 1, kStartLimitMs) == 1 && read(answer[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(answer[0]);
  if (number.empty()) {
    error_ = "Xvfb did not start within 30 s";
    return;
  }
  name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace apptest
