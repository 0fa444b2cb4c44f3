#include "announcing_child.h"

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

AnnouncingChild::AnnouncingChild(const std::vector<std::string>& argv, const std::string& answer) {
  const std::string program = argv.empty() ? std::string() : argv.front();
  int pipeEnds[2];
  if (argv.empty() || pipe(pipeEnds) != 0) {
    error_ = "no pipe for " + answer;
    return;
  }
  // Built before the fork: the child of a process with threads only execs.
  std::vector<std::string> args = argv;
  const std::string fd = std::to_string(pipeEnds[1]);
  for (std::string& arg : args) {
    if (const std::size_t at = arg.find("{fd}"); at != std::string::npos) arg.replace(at, 4, fd);
  }
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    error_ = "cannot start " + program;
    return;
  }
  if (pid_ == 0) {
    // Asked to end rather than killed: a display server killed leaves its socket and lock file in the
    // system's temporary folder.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    close(pipeEnds[0]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(pointers[0], pointers.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  // The line once the server takes connections; end of file when it fails to start.
  std::string line;
  char c = 0;
  pollfd ready{pipeEnds[0], POLLIN, 0};
  while (poll(&ready, 1, kStartLimitMs) == 1 && read(pipeEnds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(pipeEnds[0]);
  if (line.empty()) {
    error_ = program + " did not start within 30 s";
    return;
  }
  line_ = line;
}

AnnouncingChild::~AnnouncingChild() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace apptest
