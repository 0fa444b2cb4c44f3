// Timers of the toolkit. They fire on the browser UI thread (see browser_ui_thread.h) and stop for good
// once their owner's weak flag is cancelled:
//
//   toolkit::TimerManager::AddCancelableTimer(GetWeakFlag(), [this] { OnTick(); }, 1000,
//                                             toolkit::TimerManager::kRepeatForever);
#pragma once

#include <cstdint>

#include "toolkit/framework_thread.h"
#include "toolkit/weak_callback.h"

namespace toolkit {

class TimerManager {
 public:
  static constexpr int kRepeatForever = -1;

  // Runs the task every interval_ms on the browser UI thread, repeat times (kRepeatForever: until the flag
  // is cancelled). The task never runs after the flag was cancelled. False, and no timer, when no browser
  // UI thread runs or repeat is neither positive nor kRepeatForever.
  static bool AddCancelableTimer(const WeakCallbackFlag& flag, Task task, uint32_t interval_ms, int repeat);
};

}  // namespace toolkit
