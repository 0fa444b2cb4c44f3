// Time left from the recent pace of the running phase, as a table of sample series.
#include "core/recent_rate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Step {
  int64_t atMs;
  uint64_t done;
  bool newPhase = false;  // the phase changes before this sample
};

struct RateCase {
  const char* name;
  std::vector<Step> steps;
  uint64_t total;
  double perSecond;    // after the last step
  double secondsLeft;  // after the last step
};

// Steps of one unit every 10 ms from (atMs, done) for the given length.
std::vector<Step> Fine(int64_t atMs, uint64_t done, int64_t lengthMs) {
  std::vector<Step> steps;
  for (int64_t t = 0; t <= lengthMs; t += 10) steps.push_back({atMs + t, done + static_cast<uint64_t>(t)});
  return steps;
}

TEST(RecentRateTest, TimeLeftTable) {
  std::vector<Step> slowedDown;
  for (int64_t s = 0; s <= 4; ++s) slowedDown.push_back({s * 1000, static_cast<uint64_t>(s) * 10000});
  for (int64_t s = 5; s <= 12; ++s) slowedDown.push_back({s * 1000, 40000 + static_cast<uint64_t>(s - 4) * 1000});

  const RateCase cases[] = {
      {"steady pace", {{0, 0}, {1000, 1000}, {2000, 2000}, {3000, 3000}}, 10000, 1000, 7},
      // The first second of transfer began half way through a tick: measured from the phase's start the
      // pace is half the true one and the time left twice too long.
      {"an idle lead-in is left out",
       {{0, 0}, {1000, 0}, {2000, 0}, {3000, 500}, {4000, 1500}, {5000, 2500}},
       12500, 1000, 10},
      // A fast start (small files) then a slow stretch (patches): the mean since the start would promise a
      // quarter of the time that is really left.
      {"after a slow-down the recent pace counts", slowedDown, 100000, 1000, 52},
      {"a new phase starts from nothing",
       {{0, 0}, {1000, 90000}, {2000, 180000}, {3000, 180000, true}, {4000, 180100}, {6000, 180300}},
       181000, 100, 7},
      {"a new phase is not known until it has moved for a while",
       {{0, 0}, {1000, 90000}, {2000, 180000}, {3000, 180000, true}, {4000, 180100}, {5000, 180200}},
       190000, 0, 0},
      {"too short to tell", {{0, 0}, {500, 100}, {1000, 200}}, 100000, 0, 0},
      // A twentieth of the phase or more moved: half a second tells the pace, where a short run would wait
      // a large part of its length.
      {"a sizeable share of the phase is known after a short span",
       {{0, 0}, {250, 0}, {500, 100}, {750, 200}, {1000, 300}}, 1000, 400, 1.75},
      {"a new phase moving a sizeable share is known after a short span",
       {{0, 0}, {1000, 90000}, {2000, 180000}, {3000, 180000, true}, {4000, 180100}, {5000, 180200}},
       181000, 100, 8},
      {"a sizeable share, yet shorter than the short span", {{0, 0}, {500, 100}, {900, 300}}, 1000, 0, 0},
      {"a sizeable share of a few units is not enough", {{0, 0}, {500, 2}, {1000, 6}, {1400, 9}}, 40, 0, 0},
      {"stalled for a whole window: not known",
       {{0, 0}, {1000, 1000}, {2000, 2000}, {3000, 2000}, {4000, 2000}, {5000, 2000}, {6000, 2000}, {7000, 2000},
        {8000, 2000}},
       10000, 0, 0},
      {"a count that goes back is a new run",
       {{0, 0}, {1000, 5000}, {2000, 10000}, {3000, 100}, {4000, 200}, {6000, 400}},
       1000, 100, 6},
      {"nothing left", {{0, 0}, {1000, 1000}, {2000, 2000}, {3000, 3000}}, 3000, 1000, 0},
      {"samples of every unit are merged, the pace stays", Fine(0, 0, 3000), 10000, 1000, 7},
  };
  for (const RateCase& c : cases) {
    RecentRate rate;
    for (const Step& step : c.steps) {
      if (step.newPhase) rate.Reset();
      rate.Add(step.atMs, step.done);
    }
    const uint64_t done = c.steps.back().done;
    EXPECT_NEAR(rate.PerSecond(c.total > done ? c.total - done : 0), c.perSecond, 0.01) << c.name;
    EXPECT_NEAR(rate.SecondsLeft(c.total), c.secondsLeft, 0.01) << c.name;
  }
}

}  // namespace
