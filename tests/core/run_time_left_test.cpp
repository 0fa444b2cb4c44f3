// Time left of a whole run from its phases, as a table of runs caught part way.
#include "core/run_time_left.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using run_time_left::Phase;

constexpr uint64_t kMB = 1000 * 1000;

struct RunCase {
  const char* name;
  std::vector<Phase> phases;
  std::optional<double> seconds;
};

TEST(RunTimeLeftTest, WholeRunTable) {
  const RunCase cases[] = {
      {"one phase at its pace", {{100 * kMB, 40 * kMB, true, 10.0 * kMB, 0, false}}, 6},
      // An update at 18 %: its download has 6 s left, the 10,000 patches it feeds take the last run's 55 s.
      {"a longer phase beside the download counts from the last run",
       {{100 * kMB, 18 * kMB, true, 13.67 * kMB, 0, false}, {10000, 0, true, 0, 180, true}},
       10000.0 / 180},
      {"a longer phase beside the download counts at its own pace once seen",
       {{100 * kMB, 58 * kMB, true, 21 * kMB, 0, false}, {10000, 1000, true, 150, 180, true}},
       9000.0 / 150},
      {"a phase beside its feeder ends no earlier than the feeder",
       {{100 * kMB, 20 * kMB, true, 4 * kMB, 0, false}, {50000, 10000, true, 2000, 0, true}},
       20},
      // A package install while unpacking: 4 s of unpacking, then the removal of 10,000 packages.
      {"a longer phase after the running one adds to it",
       {{100 * kMB, 60 * kMB, true, 10 * kMB, 0, false}, {10000, 0, true, 0, 370, false}},
       4 + 10000.0 / 370},
      {"three phases in a row",
       {{10000, 5000, true, 2500, 0, false}, {100 * kMB, 0, true, 0, 20 * kMB, false}, {10000, 0, true, 0, 1000, false}},
       2 + 5 + 10},
      {"the running phase goes at the last run's pace until its own is seen",
       {{10000, 100, true, 0, 990, false}, {10000, 0, true, 0, 1000, false}},
       10 + 10},
      {"a phase to come with no pace, this run or the last: not known",
       {{100 * kMB, 18 * kMB, true, 13.67 * kMB, 0, false}, {10000, 0, true, 0, 0, true}},
       std::nullopt},
      {"a phase to come of a size not known yet: not known",
       {{100 * kMB, 50 * kMB, true, 10 * kMB, 0, false}, {0, 0, false, 0, 370, false}},
       std::nullopt},
      {"the running phase without a pace: not known", {{100 * kMB, 1 * kMB, true, 0, 0, false}}, std::nullopt},
      {"phases that are done need no pace",
       {{100 * kMB, 100 * kMB, true, 0, 0, false}, {10000, 9000, true, 100, 0, false}},
       10},
      {"an empty phase to come needs no pace",
       {{100 * kMB, 90 * kMB, true, 10 * kMB, 0, false}, {0, 0, true, 0, 0, false}},
       1},
      {"nothing left", {{100, 100, true, 0, 0, false}, {5, 5, true, 0, 0, true}}, 0},
      {"no phases", {}, 0},
      {"a count past its total is done", {{100, 150, true, 0, 0, false}, {10, 0, true, 0, 5, false}}, 2},
      // The first run of its kind: a phase that has never run goes at the pace of one that has, by their costs.
      {"a phase that never ran goes at the running phase's pace, scaled by their costs",
       {{10000, 2000, true, 4000, 0, false, 1}, {10000, 0, true, 0, 0, false, 4}},
       2 + 10000 * 4 / 4000.0},
      {"this run's pace is the yardstick rather than the last run's",
       {{10000, 2000, true, 4000, 2000, false, 1}, {10000, 0, true, 0, 0, false, 4}},
       2 + 10000 * 4 / 4000.0},
      {"a phase's own pace of the last run comes before a scaled one",
       {{10000, 2000, true, 4000, 0, false, 1}, {10000, 0, true, 0, 500, false, 4}},
       2 + 10000 / 500.0},
      {"before this run has a pace, another phase's pace of the last run is the yardstick",
       {{10000, 0, true, 0, 2000, false, 1}, {10000, 0, true, 0, 0, false, 4}},
       5 + 10000 * 4 / 2000.0},
      // A first install over a slow connection: its files go as fast as they arrive, not as fast as they could
      // be written; the end, which has never run, goes by the comparison with the disk before the transfer.
      {"a phase beside its feeder is no yardstick for one that never ran",
       {{0, 0, true, 1000, 0, false, 1}, {100 * kMB, 20 * kMB, true, 1 * kMB, 0, false},
        {10000, 2000, true, 100, 0, true, 1}, {10000, 0, true, 0, 0, false, 2}},
       80 + 10000 * 2 / 1000.0},
      {"a phase that never ran, with no comparable pace anywhere: not known",
       {{10000, 100, true, 0, 0, false, 1}, {10000, 0, true, 0, 0, false, 4}},
       std::nullopt},
      // A run's end counts nothing: its estimate goes down with the time it has run; past it, the end is still
      // to come and takes a quarter of what it has run.
      {"an uncounted phase counts down by the time it has run",
       {{10000, 10000, true, 4000, 0, false, 1}, {10000, 0, true, 0, 1000, false, 1, 4}},
       6},
      {"an uncounted phase near its estimate is left a quarter of what it ran",
       {{10000, 10000, true, 4000, 0, false, 1}, {10000, 0, true, 0, 1000, false, 1, 9}},
       9 / 4.0},
      {"an uncounted phase that overran its estimate is not over",
       {{10000, 10000, true, 4000, 0, false, 1}, {10000, 0, true, 0, 1000, false, 1, 12}},
       12 / 4.0},
      {"an uncounted phase that ended leaves nothing, however long it ran",
       {{10000, 10000, true, 4000, 0, false, 1}, {10000, 10000, true, 0, 1000, false, 1, 12}},
       0},
      // A package install's end after its packages were removed: a removal waits on the disk, so its pace
      // says nothing of what the end's reading and sizing take; the check before it does.
      {"a phase that is no yardstick leaves the one before it to measure",
       {{10000, 10000, true, 4000, 0, false, 1}, {10000, 10000, true, 500, 0, false, 1.5, 0, false},
        {10000, 0, true, 0, 0, false, 2}},
       10000 * 2 / 4000.0},
      {"a phase that is no yardstick is still estimated by its cost",
       {{10000, 5000, true, 4000, 0, false, 1}, {10000, 0, true, 0, 0, false, 1.5, 0, false}},
       5000 / 4000.0 + 10000 * 1.5 / 4000.0},
      {"a phase that never ran and is not comparable: not known",
       {{10000, 2000, true, 4000, 0, false, 1}, {10000, 0, true, 0, 0, false, 0}},
       std::nullopt},
  };
  for (const RunCase& c : cases) {
    const std::optional<double> got = run_time_left::SecondsLeft(c.phases);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.name;
    if (got) {
      EXPECT_NEAR(*got, *c.seconds, 0.01) << c.name;
    }
  }
}

// What the page is told: "0 s left" only when nothing is left, never past what its number holds.
TEST(RunTimeLeftTest, WholeSecondsCountABegunSecondWhole) {
  const struct {
    const char* name;
    double seconds;
    int32_t whole;
  } cases[] = {
      {"nothing left", 0, 0},
      {"a fraction of a second", 0.4, 1},
      {"whole seconds", 13, 13},
      {"just under a minute", 59.2, 60},
      {"past what the number holds", 1e12, INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(run_time_left::WholeSeconds(c.seconds), c.whole) << c.name;
}

}  // namespace
