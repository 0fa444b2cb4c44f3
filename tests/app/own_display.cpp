// Every process of these tests gets an X display of its own before its first test: the launcher's window,
// its tray icon, the pointer and the keyboard focus are then this process's alone, so the tests need not run
// one at a time to keep out of each other's way.
#include <gtest/gtest.h>

#include <cstdlib>

#include "xvfb_display.h"

namespace {

// Never deleted, not even at exit (a global keeps it reachable): the server ends with this process, as it
// dies with its owner. A process that used GTK keeps its connection to the display until it exits, and a
// server ended before that, while the engine's threads still talk to it, ends the process with an X I/O
// error.
apptest::XvfbDisplay* g_display = nullptr;

class OwnDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    g_display = new apptest::XvfbDisplay("1280x800x24");
    ASSERT_TRUE(g_display->started()) << g_display->error();
    setenv("DISPLAY", g_display->name().c_str(), 1);
    // xvfb-run's cookie is for its display; this server takes local clients without one.
    unsetenv("XAUTHORITY");
  }
};

[[maybe_unused]] ::testing::Environment* const g_own_display = ::testing::AddGlobalTestEnvironment(new OwnDisplay);

}  // namespace
