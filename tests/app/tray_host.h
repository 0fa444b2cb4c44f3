// The test tray (tray_host_main.cpp) in a child process for one test: a system tray on the X display that
// docks icons at the screen's top-left corner, so clicks at (kIconCenterX, kIconCenterY) reach the first
// icon (GTK sizes its icons 16 x 16 or larger).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace apptest {

class TrayHost {
 public:
  TrayHost();  // throws when the tray cannot start
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // Waits until count icons have docked; false after the timeout.
  bool WaitDocked(int count, std::chrono::milliseconds timeout);
  // The tray's own window (something other than the launcher to hold the focus).
  unsigned long window() const { return window_; }

  static constexpr int kIconCenterX = 8;
  static constexpr int kIconCenterY = 8;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string pending_;
  int docked_ = 0;
  unsigned long window_ = 0;
};

// Runs xdotool with the arguments (no shell); its standard output, trimmed. A failure fails the test when
// must_succeed, else gives empty text.
std::string Xdotool(const std::string& arguments, bool must_succeed = true);

}  // namespace apptest
