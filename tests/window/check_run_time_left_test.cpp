// The time left of a repair's or verification's checking run, as a table of runs caught part way: a game of
// 100,000 files, whose lists hold 200,000 entries between them.
#include "mainwnd/check_run_time_left.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using mainwnd::CheckRunLook;
using mainwnd::CheckRunPaces;
using Step = resources::RunPreparation::Step;

constexpr int64_t kSecond = 1000 * 1000 * 1000;
constexpr int64_t kStart = 100 * kSecond;  // when the step caught began
constexpr uint64_t kFiles = 100000;
// What an entry read and an entry compared cost against a file checked.
constexpr double kReadCost = 1;
constexpr double kCompareCost = 0.3;

// The last run read and compared 200,000 entries a second and checked 100,000 files a second.
const CheckRunPaces kLastRun{200000, 200000, 100000, kFiles};

CheckRunLook Preparing(Step step, uint64_t done, uint64_t total, double seconds, uint64_t listed,
                       resources::RunPreparation::Ended before = {}) {
  CheckRunLook look;
  look.prep = {step, done, total, kStart, 0, before, listed};
  look.nowNs = kStart + static_cast<int64_t>(seconds * kSecond);
  return look;
}

// A run whose lists took a second to read and a second to compare, `seconds` after the comparison ended;
// with `started` files checked, once its check has begun a quarter of a second after the comparison.
CheckRunLook Compared(double seconds, std::optional<uint64_t> started, bool ended = false,
                      uint64_t listed = kFiles) {
  CheckRunLook look = Preparing(Step::kComparing, 2 * kFiles, 2 * kFiles, 0, listed,
                                {Step::kReadingLists, 2 * kFiles, 1.0});
  look.prep.ended = kStart + kSecond;
  look.nowNs = look.prep.ended + static_cast<int64_t>(seconds * kSecond);
  if (started) {
    look.checkBegun = true;
    look.check = {*started, kFiles, 1, look.prep.ended + kSecond / 4, ended ? look.nowNs : 0};
  }
  return look;
}

struct Case {
  const char* name;
  CheckRunLook look;
  CheckRunPaces lastRun;
  std::optional<double> seconds;
};

TEST(CheckRunTimeLeftTest, WholeRunTable) {
  CheckRunLook lastRunsCheckCounted = Preparing(Step::kReadingLists, 0, 0, 0.5, 0);
  lastRunsCheckCounted.check = {kFiles, kFiles, 1, kStart - 10 * kSecond, kStart - 9 * kSecond};
  const Case cases[] = {
      {"the first run before the installed list is read", Preparing(Step::kReadingLists, 0, 0, 0.5, 0), {},
       std::nullopt},
      {"the first run with its installed list read in a second: the rest at that pace, by what a unit costs",
       Preparing(Step::kReadingLists, kFiles, 0, 1, kFiles), {},
       (2.0 - 1) + (2 * kFiles * kCompareCost + kFiles) / (kFiles * kReadCost)},
      {"a run before its lists are read goes at the last run's paces and length",
       Preparing(Step::kIdle, 0, 0, 0.2, 0), kLastRun, 1 + 1 + 1},
      {"the reading counts down by its time until its entries come", Preparing(Step::kReadingLists, 0, 0, 0.4, 0),
       kLastRun, 0.6 + 1 + 1},
      {"the installed list's length comes before the last run's",
       Preparing(Step::kReadingLists, 0, 0, 0.4, 2 * kFiles), kLastRun, 1.6 + 2 + 2},
      {"the reading's own pace comes before the last run's", Preparing(Step::kReadingLists, kFiles, 0, 2, kFiles),
       kLastRun, 2 + 1 + 1},
      {"comparing at its own pace, the check at the last run's",
       Preparing(Step::kComparing, 50000, 2 * kFiles, 0.5, kFiles), kLastRun, 1.5 + 1},
      {"the first run as the comparison begins: the rest at the reading's pace by their costs",
       Preparing(Step::kComparing, 0, 2 * kFiles, 0.1, kFiles, {Step::kReadingLists, 2 * kFiles, 2}), {},
       (2 * kFiles * kCompareCost + kFiles) / (kFiles * kReadCost)},
      {"the first run comparing: the check at the comparison's pace by their costs",
       Preparing(Step::kComparing, 50000, 2 * kFiles, 0.5, kFiles, {Step::kReadingLists, 2 * kFiles, 1}), {},
       1.5 + 1 / kCompareCost},
      // Between the comparison's end and the first file checked the check counts nothing.
      {"the check's lead-in counts down at the last run's pace", Compared(0.3, std::nullopt), kLastRun, 1 - 0.3},
      {"the first run's lead-in: the check at the comparison's pace by their costs", Compared(0.3, std::nullopt), {},
       0.5 / kCompareCost - 0.3},
      {"checking at its own pace from its first file", Compared(0.5, 40000), kLastRun, 60000 / 160000.0},
      {"the first run checking at its own pace", Compared(0.5, 40000), {}, 60000 / 160000.0},
      {"the check's own count comes before the installed list's", Compared(0.5, 40000, false, 2 * kFiles), kLastRun,
       60000 / 160000.0},
      {"a check that has ended leaves nothing", Compared(1, kFiles, true), {}, 0},
      // The check's counts stay the last run's until this run's check begins.
      {"the last run's check is not this run's", lastRunsCheckCounted, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<double> seconds = mainwnd::CheckRunSecondsLeft(c.look, c.lastRun);
    ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
    if (seconds) {
      EXPECT_NEAR(*seconds, *c.seconds, 1e-6);
    }
  }
}

struct MeasuredCase {
  const char* name;
  CheckRunLook look;
  CheckRunPaces measured;
};

TEST(CheckRunTimeLeftTest, MeasuredPacesTable) {
  CheckRunLook lastRunsCheckCounted =
      Preparing(Step::kComparing, 50000, 2 * kFiles, 0.5, kFiles, {Step::kReadingLists, 2 * kFiles, 4});
  lastRunsCheckCounted.check = {kFiles, kFiles, 1, kStart - 10 * kSecond, kStart - 9 * kSecond};
  const MeasuredCase cases[] = {
      {"a check that has ended: each step at the pace it went, the check from the comparison's end",
       Compared(2, kFiles, true), {2 * kFiles, 2 * kFiles, kFiles / 2, kFiles}},
      {"a check still running has no pace of its own yet", Compared(0.5, 40000), {2 * kFiles, 2 * kFiles, 0, kFiles}},
      {"a comparison that has ended, its check not begun", Compared(0.5, std::nullopt),
       {2 * kFiles, 2 * kFiles, 0, 0}},
      {"comparing: the reading before it has ended",
       Preparing(Step::kComparing, 50000, 2 * kFiles, 0.5, kFiles, {Step::kReadingLists, 2 * kFiles, 4}),
       {kFiles / 2, 0, 0, 0}},
      {"a comparison that no reading led to times no reading",
       Preparing(Step::kComparing, 50000, 2 * kFiles, 0.5, kFiles, {Step::kIdle, 7, 4}), {}},
      {"reading", Preparing(Step::kReadingLists, kFiles, 0, 1, kFiles), {}},
      {"the last run's check is not this run's", lastRunsCheckCounted, {kFiles / 2, 0, 0, 0}},
  };
  for (const MeasuredCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckRunPaces measured = mainwnd::MeasuredCheckRunPaces(c.look);
    EXPECT_DOUBLE_EQ(measured.read, c.measured.read);
    EXPECT_DOUBLE_EQ(measured.compare, c.measured.compare);
    EXPECT_DOUBLE_EQ(measured.check, c.measured.check);
    EXPECT_EQ(measured.files, c.measured.files);
  }
}

}  // namespace
