// A virtual X display (Xvfb) in a child process: the server picks a free display number and reports it (no
// race for a number); it ends with its owner, also when a crash or a time-out ends that process. It never
// resets when its last client leaves, which would refuse a client started in that moment.
#pragma once

#include <sys/types.h>

#include <string>

namespace apptest {

class XvfbDisplay {
 public:
  // screen: "WIDTHxHEIGHTxDEPTH". Check started() (and error()) afterwards.
  explicit XvfbDisplay(const std::string& screen);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool started() const { return !name_.empty(); }
  const std::string& error() const { return error_; }
  // The value for DISPLAY, such as ":12".
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string error_;
};

}  // namespace apptest
