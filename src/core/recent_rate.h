// The pace of the phase that is running, from its recent progress: a sliding window over the last few
// seconds of (time, done) samples. A phase's idle lead-in (before anything moved) is left out, and a new
// phase starts from nothing, so neither a slow start nor an earlier, faster phase skews the time left.
// Not thread-safe: its owner serialises the calls.
#pragma once

#include <cstdint>
#include <deque>

class RecentRate {
 public:
  static constexpr int64_t kWindowMs = 5000;
  // Less than this much movement makes no estimate: one tick's jitter would swing it widely.
  static constexpr int64_t kMinSpanMs = 1500;
  // Unless the movement is a sizeable share of the phase (and many units): a unit's jitter is then a small
  // part of it, and a short run is not left without a pace for a large part of its length.
  static constexpr int64_t kShortSpanMs = 500;
  static constexpr uint64_t kSizeableShareDivisor = 20;  // a twentieth of what moved and what is left
  static constexpr uint64_t kShortSpanMinUnits = 10;
  // Samples closer than this to the one before are merged, so a caller may feed every unit of work.
  static constexpr int64_t kMinGapMs = 200;

  // A new phase (or a run resumed after a pause): nothing of the earlier samples counts.
  void Reset();
  // done: units of the phase done so far, at atMs (monotonic milliseconds). A count that goes back starts
  // the phase again.
  void Add(int64_t atMs, uint64_t done);
  // Units per second over the window; 0 while not known. left: units of the phase still to do, which tells
  // whether the movement is a sizeable share of it.
  double PerSecond(uint64_t left) const;
  // Seconds until total at that pace; 0 when not known or nothing is left.
  double SecondsLeft(uint64_t total) const;

 private:
  struct Sample {
    int64_t atMs;
    uint64_t done;
  };
  std::deque<Sample> samples_;  // oldest first; the first one is where movement was first seen
  bool moved_ = false;          // something was done since the phase began
};
