#include "toolkit/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "toolkit/browser_ui_thread.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Arrives;
using testsupport::WaitUntil;
using toolkit::TimerManager;

// Something a timer's task holds: once it has expired, the timer is gone and can never run again.
using Held = std::shared_ptr<int>;
using Released = std::weak_ptr<int>;

TEST(BrowserUiThreadTest, PostsRunOnTheUiThreadOnlyWhileItRuns) {
  EXPECT_FALSE(toolkit::PostToBrowserUiThread([] {}));
  toolkit::BrowserUiThread ui;
  ASSERT_TRUE(ui.Start());
  toolkit::BrowserUiThread second;
  EXPECT_FALSE(second.Start()) << "one browser UI thread at a time";

  std::promise<bool> on_ui;
  ASSERT_TRUE(toolkit::PostToBrowserUiThread([&] { on_ui.set_value(toolkit::IsBrowserUiThread()); }));
  auto answer = on_ui.get_future();
  ASSERT_TRUE(Arrives(answer)) << "the posted task never ran";
  EXPECT_TRUE(answer.get());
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
  ASSERT_TRUE(Arrives(stopped.get_future())) << "stopping from its own task hung";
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
  Held held_three = std::make_shared<int>(), held_once = std::make_shared<int>();
  const Released three_gone = held_three, once_gone = held_once;
  ASSERT_TRUE(TimerManager::AddCancelableTimer(flag, [&, held = std::move(held_three)] {
    if (!toolkit::IsBrowserUiThread()) off_ui = true;
    ++three;
  }, 5, 3));
  ASSERT_TRUE(TimerManager::AddCancelableTimer(flag, [&, held = std::move(held_once)] { ++once; }, 5, 1));
  // Once both timers have let go of their tasks, no further run can come.
  ASSERT_TRUE(WaitUntil([&] { return three_gone.expired() && once_gone.expired(); }))
      << "runs so far: " << three << " and " << once;
  EXPECT_EQ(three, 3);
  EXPECT_EQ(once, 1);
  EXPECT_FALSE(off_ui);
}

TEST(TimerTest, ForeverTimerStopsWithItsFlag) {
  toolkit::BrowserUiThread ui;
  ASSERT_TRUE(ui.Start());
  auto flag = std::make_unique<toolkit::WeakCallbackFlag>();
  std::atomic<int> runs{0};
  Held held = std::make_shared<int>();
  const Released gone = held;
  ASSERT_TRUE(TimerManager::AddCancelableTimer(*flag, [&, held = std::move(held)] { ++runs; }, 2,
                                               TimerManager::kRepeatForever));
  ASSERT_TRUE(WaitUntil([&] { return runs >= 3; })) << "runs so far: " << runs;
  flag.reset();  // returns only after a run in progress has ended
  int at_reset = runs;
  ASSERT_TRUE(WaitUntil([&] { return gone.expired(); })) << "the timer outlived its flag";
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
  // A slow machine may let a timer fire before its thread stops; only runs after that count.
  int at_stop = 0;
  std::vector<Released> timers;
  for (auto kind : {toolkit::BrowserUiThread::ContextKind::kDefault, toolkit::BrowserUiThread::ContextKind::kOwn}) {
    toolkit::BrowserUiThread first(kind);
    ASSERT_TRUE(first.Start());
    Held held = std::make_shared<int>();
    timers.push_back(held);
    ASSERT_TRUE(TimerManager::AddCancelableTimer(flag, [&, held = std::move(held)] { ++runs; }, 40,
                                                 TimerManager::kRepeatForever));
    first.Stop();
    at_stop = runs;
  }
  toolkit::BrowserUiThread second(toolkit::BrowserUiThread::ContextKind::kDefault);
  ASSERT_TRUE(second.Start());
  // The default context keeps its sources: the later thread must find the timer stale and drop it.
  ASSERT_TRUE(WaitUntil([&] { return timers[0].expired() && timers[1].expired(); })) << "a timer was left behind";
  EXPECT_EQ(runs, at_stop) << "a timer ran after its thread stopped";
}

}  // namespace
