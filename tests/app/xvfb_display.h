// A virtual X display (Xvfb) in a child process: the server picks a free display number and reports it (no
// race for a number); it ends with its owner, also when a crash or a time-out ends that process. It never
// resets when its last client leaves, which would refuse a client started in that moment.
#pragma once

#include <string>

#include "announcing_child.h"

namespace apptest {

class XvfbDisplay {
 public:
  // screen: "WIDTHxHEIGHTxDEPTH". Check started() (and error()) afterwards.
  explicit XvfbDisplay(const std::string& screen);
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool started() const { return !name_.empty(); }
  const std::string& error() const { return server_.error(); }
  // The value for DISPLAY, such as ":12".
  const std::string& name() const { return name_; }

 private:
  AnnouncingChild server_;
  std::string name_;
};

}  // namespace apptest
