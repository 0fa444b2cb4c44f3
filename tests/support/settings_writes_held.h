// Holds every settings write back on the writer's thread, from construction until Release or the end of the
// hold: what a thread that queues its writes does meanwhile goes on without them, and a thread that waits
// for one waits. The hold is bounded by twice the tests' wait limit, so that code waiting on a held write
// fails the test's own bounded wait first and the test still ends.
#pragma once

#include <future>

#include "core/settings_writes.h"
#include "wait_until.h"

namespace testsupport {

class SettingsWritesHeld {
 public:
  SettingsWritesHeld() {
    SettingsWrites::Get().SetBeforeChangeForTest([released = released_] { released.wait_for(2 * kWaitLimit); });
  }
  ~SettingsWritesHeld() { Release(); }
  SettingsWritesHeld(const SettingsWritesHeld&) = delete;
  SettingsWritesHeld& operator=(const SettingsWritesHeld&) = delete;

  void Release() {
    if (released_by_test_) return;
    released_by_test_ = true;
    SettingsWrites::Get().SetBeforeChangeForTest(nullptr);
    release_.set_value();
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool released_by_test_ = false;
};

}  // namespace testsupport
