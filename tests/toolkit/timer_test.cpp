#include "toolkit/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "toolkit/browser_ui_thread.h"

namespace {

using namespace std::chrono_literals;
using toolkit::TimerManager;

// Waits until pred holds or the time is up.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Runs a task on the browser UI thread and waits for it, so everything queued before has run.
void Drain() {
  std::promise<void> done;
  ASSERT_TRUE(toolkit::PostToBrowserUiThread([&] { done.set_value(); }));
  done.get_future().wait();
}

TEST(BrowserUiThreadTest, PostsRunOnTheUiThreadOnlyWhileItRuns) {
  EXPECT_FALSE(toolkit::PostToBrowserUiThread([] {}));
  toolkit::BrowserUiThread ui;
  ASSERT_TRUE(ui.Start());
  toolkit::BrowserUiThread second;
  EXPECT_FALSE(second.Start()) << "one browser UI thread at a time";

  std::promise<bool> on_ui;
  ASSERT_TRUE(toolkit::PostToBrowserUiThread([&] { on_ui.set_value(toolkit::IsBrowserUiThread()); }));
  EXPECT_TRUE(on_ui.get_future().get());
  EXPECT_FALSE(toolkit::IsBrowserUiThread());
  ui.Stop();
  EXPECT_FALSE(toolkit::PostToBrowserUiThread([] {}));
}

TEST(BrowserUiThreadTest, StopFromOwnTaskEndsTheLoopWithoutDeadlock) {
  toolkit::BrowserUiThread ui;
  ASSERT_TRUE(ui.Start());
  std::promise<void> stopped;
  ASSERT_TRUE(toolkit::PostToBrowserUiThread([&] {
    ui.Stop();
    stopped.set_value();
  }));
  ASSERT_EQ(stopped.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(ui.IsRunning());
  EXPECT_FALSE(toolkit::PostToBrowserUiThread([] {}));
  toolkit::BrowserUiThread next;
  EXPECT_TRUE(next.Start()) << "the stopped thread no longer counts as running";
}

TEST(TimerTest, RepeatCountLimitsTheRunsAndTimersFireOnTheUiThread) {
  toolkit::BrowserUiThread ui;
  ASSERT_TRUE(ui.Start());
  toolkit::WeakCallbackFlag flag;
  std::atomic<int> three{0}, once{0};
  std::atomic<bool> off_ui{false};
  ASSERT_TRUE(TimerManager::AddCancelableTimer(flag, [&] {
    if (!toolkit::IsBrowserUiThread()) off_ui = true;
    ++three;
  }, 5, 3));
  ASSERT_TRUE(TimerManager::AddCancelableTimer(flag, [&] { ++once; }, 5, 1));
  ASSERT_TRUE(WaitFor([&] { return three == 3 && once == 1; }));
  std::this_thread::sleep_for(50ms);  // ten more intervals: no further runs
  Drain();
  EXPECT_EQ(three, 3);
  EXPECT_EQ(once, 1);
  EXPECT_FALSE(off_ui);
}

TEST(TimerTest, ForeverTimerStopsWithItsFlag) {
  toolkit::BrowserUiThread ui;
  ASSERT_TRUE(ui.Start());
  auto flag = std::make_unique<toolkit::WeakCallbackFlag>();
  std::atomic<int> runs{0};
  ASSERT_TRUE(TimerManager::AddCancelableTimer(*flag, [&] { ++runs; }, 2, TimerManager::kRepeatForever));
  ASSERT_TRUE(WaitFor([&] { return runs >= 3; }));
  flag.reset();  // returns only after a run in progress has ended
  int at_reset = runs;
  std::this_thread::sleep_for(30ms);
  Drain();
  EXPECT_EQ(runs, at_reset);
}

TEST(TimerTest, RefusedWithoutUiThreadOrWithABadRepeatCount) {
  toolkit::WeakCallbackFlag flag;
  EXPECT_FALSE(TimerManager::AddCancelableTimer(flag, [] {}, 5, 1)) << "no browser UI thread";
  toolkit::BrowserUiThread ui;
  ASSERT_TRUE(ui.Start());
  EXPECT_FALSE(TimerManager::AddCancelableTimer(flag, [] {}, 5, 0));
  EXPECT_FALSE(TimerManager::AddCancelableTimer(flag, [] {}, 5, -2));
}

// Timers left when the browser UI thread stops never run, also not on a later one using the same
// (default) main context.
TEST(TimerTest, StoppedUiThreadLeavesNoTimerBehind) {
  toolkit::WeakCallbackFlag flag;
  std::atomic<int> runs{0};
  for (auto kind : {toolkit::BrowserUiThread::ContextKind::kDefault, toolkit::BrowserUiThread::ContextKind::kOwn}) {
    toolkit::BrowserUiThread first(kind);
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(TimerManager::AddCancelableTimer(flag, [&] { ++runs; }, 40, TimerManager::kRepeatForever));
    first.Stop();
  }
  toolkit::BrowserUiThread second(toolkit::BrowserUiThread::ContextKind::kDefault);
  ASSERT_TRUE(second.Start());
  std::this_thread::sleep_for(120ms);
  Drain();
  EXPECT_EQ(runs, 0);
}

}  // namespace
