/*
 * Tests ProgressTracker against a fake clock: the tracker reads time through a function pointer
 * and context, here Now reading now_ in nanoseconds, so Advance moves time exactly. A Recorder
 * observer stores each onProgress call as a Report. The tests check when reports fire, how speed
 * and remaining time come from running time, that paused spans are left out, and how formatTime
 * renders seconds.
 */
#include "core/progress_tracker.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One millisecond in the nanoseconds of the fake clock.
constexpr int64_t kMs = 1000000;
constexpr uint64_t kMiB = 1048576;

struct Report {
  double speed;
  double remaining;
  uint64_t total;
  uint64_t done;
};

class Recorder : public ProgressTracker::IObserver {
 public:
  void onProgress(double speed, double remaining, uint64_t total, uint64_t done) override {
    reports.push_back({speed, remaining, total, done});
  }
  std::vector<Report> reports;
};

class ProgressTrackerTest : public ::testing::Test {
 protected:
  static int64_t Now(void* context) { return *static_cast<int64_t*>(context); }
  void Advance(int64_t ns) { now_ += ns; }

  int64_t now_ = 1000 * kMs;
  // Passes Now with &now_ as its context, so every time read sees the fixture's current value.
  ProgressTracker tracker_{&ProgressTrackerTest::Now, &now_};
  Recorder recorder_;
  void SetUp() override { tracker_.setObserver(&recorder_); }
};

TEST_F(ProgressTrackerTest, ReportsEveryTenthOfASecondOrEveryMebibyte) {
  // A report fires once 100 ms of running time or 1 MiB of progress have passed since the last
  // report; kMiB - 1 bytes at zero elapsed time trigger neither.
  tracker_.start(10 * kMiB);
  tracker_.addProgress(kMiB - 1);
  EXPECT_TRUE(recorder_.reports.empty());
  tracker_.addProgress(1);  // 1 MiB since the last report: at once
  ASSERT_EQ(recorder_.reports.size(), 1u);
  EXPECT_EQ(recorder_.reports[0].done, kMiB);
  EXPECT_EQ(recorder_.reports[0].speed, 0);  // no running time has passed yet
  EXPECT_EQ(recorder_.reports[0].remaining, 0);

  Advance(99 * kMs);
  tracker_.addProgress(10);
  EXPECT_EQ(recorder_.reports.size(), 1u);
  Advance(1 * kMs);
  tracker_.addProgress(10);
  ASSERT_EQ(recorder_.reports.size(), 2u);
  const Report& r = recorder_.reports[1];
  EXPECT_EQ(r.total, 10 * kMiB);
  EXPECT_EQ(r.done, kMiB + 20);
  // Speed is all bytes done over running time since start, (1048576 + 20) / 0.1 s, and remaining
  // is the bytes left divided by that speed.
  EXPECT_DOUBLE_EQ(r.speed, (kMiB + 20) / 0.1);
  EXPECT_DOUBLE_EQ(r.remaining, (10 * kMiB - kMiB - 20) / r.speed);
}

TEST_F(ProgressTrackerTest, ZeroDoneAndOvershootGiveZeroes) {
  tracker_.start(100);
  Advance(200 * kMs);
  // With nothing done, speed and remaining are both 0 rather than the result of a division by
  // zero.
  tracker_.addProgress(0);
  ASSERT_EQ(recorder_.reports.size(), 1u);
  EXPECT_EQ(recorder_.reports[0].speed, 0);
  EXPECT_EQ(recorder_.reports[0].remaining, 0);
  Advance(200 * kMs);
  // Done beyond the total gives a remaining time of 0, not a negative one.
  tracker_.setProgress(150);  // past the total
  ASSERT_EQ(recorder_.reports.size(), 2u);
  EXPECT_GT(recorder_.reports[1].speed, 0);
  EXPECT_EQ(recorder_.reports[1].remaining, 0);
}

TEST_F(ProgressTrackerTest, PausedSpansAreSilentAndLeftOutOfTheSpeed) {
  tracker_.start(100 * kMiB);
  Advance(1000 * kMs);
  tracker_.addProgress(10 * kMiB);
  ASSERT_EQ(recorder_.reports.size(), 1u);
  // 10 MiB over one second of running time.
  EXPECT_DOUBLE_EQ(recorder_.reports[0].speed, 10.0 * kMiB);

  tracker_.pause();
  Advance(5000 * kMs);
  tracker_.pause();  // a second pause keeps the first start
  Advance(5000 * kMs);
  tracker_.addProgress(500000);  // counted, not reported
  EXPECT_EQ(recorder_.reports.size(), 1u);
  tracker_.resume();
  tracker_.resume();  // no effect

  Advance(50 * kMs);  // 0.05 s of running time since the last report
  tracker_.addProgress(1);
  // 0.05 s is under the 100 ms window, and 500001 bytes since the last report are under 1 MiB.
  EXPECT_EQ(recorder_.reports.size(), 1u);
  Advance(50 * kMs);
  tracker_.addProgress(1);
  ASSERT_EQ(recorder_.reports.size(), 2u);
  // Ten paused seconds do not count: all bytes over 1.1 s of running time.
  EXPECT_EQ(recorder_.reports[1].done, 10 * kMiB + 500002);
  EXPECT_DOUBLE_EQ(recorder_.reports[1].speed, (10.0 * kMiB + 500002) / 1.1);
}

TEST_F(ProgressTrackerTest, SetProgressCountsTheAbsoluteValueAndStartResets) {
  tracker_.start(10 * kMiB);
  tracker_.setProgress(kMiB);
  tracker_.setProgress(kMiB + 1);  // once past 1 MiB every call reports
  EXPECT_EQ(recorder_.reports.size(), 2u);

  tracker_.pause();
  // start sets a new total and done count, and the 100 ms window begins again from this call.
  tracker_.start(50);  // a new run, running again
  tracker_.addProgress(10);
  EXPECT_EQ(recorder_.reports.size(), 2u);
  Advance(100 * kMs);
  tracker_.addProgress(10);
  ASSERT_EQ(recorder_.reports.size(), 3u);
  EXPECT_EQ(recorder_.reports[2].total, 50u);
  EXPECT_EQ(recorder_.reports[2].done, 20u);
}

TEST_F(ProgressTrackerTest, WithoutObserverReportsStillResetTheWindow) {
  tracker_.setObserver(nullptr);
  tracker_.start(10 * kMiB);
  tracker_.addProgress(kMiB);  // a silent report
  tracker_.setObserver(&recorder_);
  tracker_.addProgress(kMiB - 1);  // the count restarted at the silent report
  EXPECT_TRUE(recorder_.reports.empty());
}

TEST(ProgressTrackerFormat, FormatTime) {
  // Under 60 s only whole seconds are shown, truncated, with negatives as 0s; from 60 s on the
  // form is hh:mm:ss with unbounded hours, so 2147483648 s is 596523 h 14 min 8 s.
  const std::pair<double, const char*> cases[] = {
      {0, "0s"},          {0.5, "0s"},         {-3, "0s"},          {59.9, "59s"},
      {60, "00:01:00"},   {3599, "00:59:59"},  {3600, "01:00:00"},  {360000, "100:00:00"},
      {2147483648.0, "596523:14:08"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(ProgressTracker::formatTime(seconds), text) << seconds;
}

}  // namespace
