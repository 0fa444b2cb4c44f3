// The tick's speed measurement on an injected clock: a moving mean over the last eight one-second samples,
// the time left, and the resets.
#include <gtest/gtest.h>

#include <optional>

#include "mainwnd/download_speed.h"

namespace {

using namespace std::chrono_literals;
using TimePoint = DownloadSpeedMeter::TimePoint;

// A tick of the ring and the pace, or a sample of the pace alone between two ticks.
enum class Sample { kTick, kPaceOnly };

// One tick: the counter reached `counter` bytes, `elapsed` after the previous tick.
struct Tick {
  std::chrono::milliseconds elapsed;
  int64_t counter;
  uint64_t speed;
  int32_t remaining;
  // The pace behind the run's time left, and the seconds left at that pace, where the row states them.
  std::optional<double> pace = std::nullopt;
  std::optional<int32_t> atPace = std::nullopt;
  Sample sample = Sample::kTick;
};

struct TickCase {
  const char* name;
  uint64_t current, total;  // progress shown while the ticks run
  std::vector<Tick> ticks;
};

TEST(DownloadSpeedMeterTest, TickTable) {
  const TickCase cases[] = {
      {"steady 1000 B/s", 0, 10000, {{1000ms, 1000, 1000, 10}, {1000ms, 2000, 1000, 10}}},
      {"the mean of the samples so far", 0, 9000, {{1000ms, 1000, 1000, 9}, {1000ms, 4000, 2000, 4}}},
      {"samples are per second of elapsed time", 0, 1000, {{500ms, 1000, 2000, 0}}},
      {"no bytes and no sample yet: speed 0 at once", 0, 1000, {{1000ms, 0, 0, 0}, {1000ms, 0, 0, 0}}},
      {"no bytes after a sample: zero samples pull the mean down",
       0, 100000,
       {{1000ms, 800, 800, 125}, {1000ms, 800, 400, 250}, {1000ms, 800, 266, 375}}},
      {"only the last eight samples count",
       0, 0,
       {{1000ms, 8000, 8000, 0}, {1000ms, 8000, 4000, 0}, {1000ms, 8000, 2666, 0}, {1000ms, 8000, 2000, 0},
        {1000ms, 8000, 1600, 0}, {1000ms, 8000, 1333, 0}, {1000ms, 8000, 1142, 0}, {1000ms, 8000, 1000, 0},
        {1000ms, 8000, 0, 0}}},
      {"counter going backwards resets the ring", 0, 1000, {{1000ms, 500, 500, 2}, {1000ms, 100, 0, 0},
                                                           {1000ms, 300, 200, 5}}},
      {"no time elapsed: the tick is skipped", 0, 1000, {{1000ms, 100, 100, 10}, {0ms, 900, 100, 10}}},
      {"current beyond total: nothing left", 2000, 1000, {{1000ms, 100, 100, 0}}},
      // The first bytes came half way through a tick: the mean says 833 B/s, the recent pace 1000 B/s, and
      // the time left follows the pace once it has been seen for a while. Until then the run's time left and
      // the one at the pace are not told: the first sample's half tick would make them twice as long.
      {"an idle lead-in is left out of the time left",
       0, 125000,
       {{1000ms, 0, 0, 0, 0, 0}, {1000ms, 0, 0, 0, 0, 0}, {1000ms, 500, 500, 250, 0, 0},
        {1000ms, 1500, 750, 166, 0, 0}, {1000ms, 2500, 833, 125, 1000, 125}}},
      // Nothing left makes any movement a sizeable share: the pace is known a second after the bytes moved.
      {"more shown than the total: nothing left at the pace either",
       6000, 5000,
       {{1000ms, 1000, 1000, 0, 0, 0}, {1000ms, 2000, 1000, 0, 0, 0}, {1000ms, 3000, 1000, 0, 1000, 0},
        {1000ms, 4000, 1000, 0, 1000, 0}}},
      // 1000 B/s for three seconds, a stall of four, then 1000 B/s again: over the window the pace falls to
      // 200 B/s, yet the bytes went at 333-500 B/s since they were first seen moving, the floor of the pace.
      {"a stall leaves the pace no lower than the mean since the bytes began to move",
       0, 100000,
       {{1000ms, 1000, 1000, 100, 0}, {1000ms, 2000, 1000, 100, 0}, {1000ms, 3000, 1000, 100, 0},
        {1000ms, 3000, 750, 150, 2000.0 / 3}, {1000ms, 3000, 600, 200, 500}, {1000ms, 3000, 500, 250, 400},
        {1000ms, 3000, 428, 300, 1000.0 / 3}, {1000ms, 4000, 500, 233, 3000.0 / 7}}},
      // Samples between the ticks: the bytes first seen moving a quarter second in, a tenth of the download
      // half a second later tells the pace, before the next tick; the speed stays the tick's.
      {"samples between ticks know the pace before the next tick",
       0, 5000,
       {{1000ms, 0, 0, 0, 0, 0}, {250ms, 250, 0, 0, 0, 0, Sample::kPaceOnly},
        {250ms, 500, 0, 0, 0, 0, Sample::kPaceOnly}, {250ms, 750, 0, 0, 1000, 5, Sample::kPaceOnly},
        {250ms, 1000, 1000, 5, 1000, 5}}},
  };
  for (const TickCase& c : cases) {
    DownloadSpeedMeter meter;
    TimePoint now{};
    meter.Arm(now);
    meter.current = c.current;
    meter.total = c.total;
    int index = 0;
    for (const Tick& tick : c.ticks) {
      now += tick.elapsed;
      meter.downloaded = tick.counter;
      if (tick.sample == Sample::kTick) {
        meter.Tick(now, true);
      } else {
        meter.SamplePace(now, true);
      }
      EXPECT_EQ(meter.speed(), tick.speed) << c.name << ", tick " << index;
      EXPECT_EQ(meter.remaining_seconds(), tick.remaining) << c.name << ", tick " << index;
      if (tick.pace) {
        EXPECT_DOUBLE_EQ(meter.pace(), *tick.pace) << c.name << ", tick " << index;
      }
      if (tick.atPace) {
        EXPECT_EQ(meter.seconds_left_at_pace(), *tick.atPace) << c.name << ", tick " << index;
      }
      ++index;
    }
  }
}

TEST(DownloadSpeedMeterTest, SamplesOnlyWhileArmedAndRunning) {
  DownloadSpeedMeter meter;
  TimePoint now{};
  meter.downloaded = 1000;
  meter.Tick(now + 1s, true);  // never armed: the ring is empty
  EXPECT_EQ(meter.speed(), 0u);

  meter.Arm(now);
  meter.downloaded = 3000;
  meter.Tick(now + 1s, false);  // the download is not running
  EXPECT_EQ(meter.speed(), 0u);
  meter.Tick(now + 2s, true);  // the bytes since arming, over the time since then
  EXPECT_EQ(meter.speed(), 1000u);

  meter.Reset(now + 2s);
  EXPECT_EQ(meter.speed(), 0u);
  meter.downloaded = 3500;
  meter.Tick(now + 3s, true);
  EXPECT_EQ(meter.speed(), 500u);
}

// A fast start (small files) then a slow stretch (patches): the time left in files and in bytes follows the
// recent pace, where the mean since the start would promise too little.
TEST(ExtractSpeedMeterTest, TimeLeftFollowsTheRecentPace) {
  ExtractSpeedMeter meter;
  TimePoint start{};
  meter.SetStartTime(start);
  meter.running = true;
  meter.extract_total = 1000;
  meter.files_total = 1000;
  const uint64_t done[] = {0, 500, 600, 700, 800};
  for (int s = 0; s < 5; ++s) {
    meter.extracted = done[s];
    meter.files_done = done[s];
    meter.Update(start + std::chrono::seconds(s + 1));
  }
  EXPECT_EQ(meter.files_remaining_seconds(), 2);
  EXPECT_EQ(meter.remaining_seconds(), 2);

  // A new extraction knows no pace until it has moved for a while.
  meter.ResetRecent();
  EXPECT_EQ(meter.files_remaining_seconds(), 0);
}

TEST(ExtractSpeedMeterTest, MeanSinceTheStart) {
  ExtractSpeedMeter meter;
  TimePoint start{};
  meter.SetStartTime(start);
  meter.extracted_at_start = 1000;
  meter.extracted = 5000;
  meter.extract_total = 9000;
  meter.Update(start + 2s);  // not running
  EXPECT_EQ(meter.speed(), 0u);

  meter.running = true;
  meter.Update(start + 2s);
  EXPECT_EQ(meter.speed(), 2000u);
  EXPECT_EQ(meter.remaining_seconds(), 2);

  meter.extracted = 500;  // below the start: nothing gained, the time left stays
  meter.Update(start + 4s);
  EXPECT_EQ(meter.speed(), 0u);
  EXPECT_EQ(meter.remaining_seconds(), 2);

  meter.paused = true;
  meter.extracted = 9000;
  meter.Update(start + 5s);
  EXPECT_EQ(meter.speed(), 0u);
}

}  // namespace
