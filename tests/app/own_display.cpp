// Every process of these tests gets an X display of its own before its first test: the launcher's window,
// its tray icon, the pointer and the keyboard focus are then this process's alone, so the tests need not run
// one at a time to keep out of each other's way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "xvfb_display.h"

namespace {

class OwnDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = std::make_unique<apptest::XvfbDisplay>("1280x800x24");
    ASSERT_TRUE(display_->started()) << display_->error();
    setenv("DISPLAY", display_->name().c_str(), 1);
    // xvfb-run's cookie is for its display; this server takes local clients without one.
    unsetenv("XAUTHORITY");
  }
  void TearDown() override { display_.reset(); }

 private:
  std::unique_ptr<apptest::XvfbDisplay> display_;
};

[[maybe_unused]] ::testing::Environment* const g_own_display = ::testing::AddGlobalTestEnvironment(new OwnDisplay);

}  // namespace
