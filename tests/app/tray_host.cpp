/*
 * Runs the test tray program as a child, with its standard input and output on pipes. It reads the
 * tray's line protocol to learn the tray's window and to count the icons that docked; closing the
 * input and sending SIGTERM end the child. Xdotool runs the xdotool command the same way, without
 * a shell, and returns what it printed. LeakSanitizer reads the suppression hook at startup.
 */
#include "tray_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "wait_until.h"

extern char** environ;

// GTK, fontconfig and D-Bus keep process-wide caches that they never free; in the sanitizer build those
// allocations would be reported as leaks of every test that opens the display.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libgdk_pixbuf-2.0.so\n"
         "leak:libatk-bridge-2.0.so\n"
         "leak:libatspi.so\n"
         "leak:libdbus-1.so\n";
}

namespace apptest {

TrayHost::TrayHost() {
  int in_pipe[2], out_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of exec'd programs; the child gets only the dup2'd copies as
  // its stdin and stdout.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  char* argv[] = {const_cast<char*>(QUOR_TRAY_HOST), nullptr};
  const int rc = posix_spawn(&pid_, QUOR_TRAY_HOST, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  // Nothing is written to the tray; its input is kept open only so that closing it ends the tray.
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  if (rc != 0) throw std::runtime_error("cannot start the test tray");
  // "ready <window>"
  if (!WaitDocked(0, testsupport::kWaitLimit) || window_ == 0) throw std::runtime_error("the test tray did not start");
}

TrayHost::~TrayHost() {
  // Closing stdin lets the tray leave its loop at end of input; SIGTERM covers a tray that has not
  // left yet, and waitpid reaps it.
  close(stdin_fd_);
  close(stdout_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// Parses only complete lines and keeps a partial line in pending_. For example, "docked 5\ndock"
// counts one icon and keeps "dock". docked_ accumulates across calls, so count is the total since
// the tray started.
bool TrayHost::WaitDocked(int count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      std::istringstream line(pending_.substr(0, end));
      pending_.erase(0, end + 1);
      std::string word;
      line >> word;
      if (word == "ready") line >> window_;
      if (word == "docked") ++docked_;
    }
    if (window_ != 0 && docked_ >= count) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{stdout_fd_, POLLIN, 0};
    // A timeout or an interrupted poll loops back; only the deadline ends the wait.
    if (poll(&wait, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      continue;
    }
    char buffer[256];
    const ssize_t got = read(stdout_fd_, buffer, sizeof buffer);
    // End of file means the tray exited, so no more lines can arrive.
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

std::string Xdotool(const std::string& arguments, bool must_succeed) {
  std::vector<std::string> words{"xdotool"};
  std::istringstream split(arguments);
  for (std::string word; split >> word;) words.push_back(word);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "xdotool", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[256];
  // Reads to end of file before waitpid, so xdotool never blocks on a full pipe.
  for (ssize_t got; rc == 0 && (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  // Starting at 1 makes a failed spawn count as a failure.
  int status = 1;
  if (rc == 0) waitpid(pid, &status, 0);
  const bool succeeded = rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (must_succeed) {
    EXPECT_TRUE(succeeded) << "xdotool " << arguments << " failed";
  }
  if (!succeeded) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace apptest
