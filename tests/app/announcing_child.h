// A server in a child process that says on a pipe, with one line, that it takes connections (its display
// number, its address): no race for a free number or path. The child dies with this process, also when a
// crash or a time-out ends it, and is ended and reaped with its owner.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace apptest {

class AnnouncingChild {
 public:
  // argv: the program and its arguments, "{fd}" in an argument standing for the pipe's descriptor; the
  // child's output goes to /dev/null. answer names the line in error texts ("Xvfb's answer"). Waits for
  // the line at most 30 s; check started() (and error()) afterwards.
  AnnouncingChild(const std::vector<std::string>& argv, const std::string& answer);
  ~AnnouncingChild();
  AnnouncingChild(const AnnouncingChild&) = delete;
  AnnouncingChild& operator=(const AnnouncingChild&) = delete;

  bool started() const { return !line_.empty(); }
  const std::string& error() const { return error_; }
  // The line, without its newline.
  const std::string& line() const { return line_; }

 private:
  pid_t pid_ = -1;
  std::string line_;
  std::string error_;
};

}  // namespace apptest
