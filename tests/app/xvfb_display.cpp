#include "xvfb_display.h"

namespace apptest {

XvfbDisplay::XvfbDisplay(const std::string& screen)
    : server_({"Xvfb", "-displayfd", "{fd}", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
              "Xvfb's answer") {
  // The display's number once the server takes connections.
  if (server_.started()) name_ = ":" + server_.line();
}

}  // namespace apptest
