// The time left of a pre-download: its transfer at the recent pace, then its end, in which the packages are
// listed and the next version's manifest is written. The end counts nothing the page sees; with the page's
// poll that tells it, it takes about a second on games of 20,000 to 100,000 small files, and counts down by
// the time it has run (past that, a quarter of it, never nothing while the run goes on).
// PreDownloadSecondsLeft is pure: no clock, no state; safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace mainwnd {

struct PreDownloadCounts {
  uint64_t bytesTotal = 0;  // 0 while not known
  uint64_t bytesDone = 0;
  double bytesPace = 0;     // bytes a second, recent; 0 while not known
  double endSpentSeconds = 0;  // since every byte was in, while the run goes on; 0 before
};

constexpr double kPreDownloadEndSeconds = 1;

// Seconds until the pre-download ends; none while that cannot be estimated.
std::optional<double> PreDownloadSecondsLeft(const PreDownloadCounts& run);

// When the running pre-download's end began, as the page's polls see it: at the first poll that finds every
// byte in while the run goes on. A poll that finds no end going on (the run before it, or this run's
// transfer) forgets it, so that a later run's end counts from its own start. Any thread.
class PreDownloadEndClock {
 public:
  // Seconds the end has run by nowNs (steady-clock nanoseconds), as of a poll that finds it going on or not.
  double Poll(bool ending, int64_t nowNs);

 private:
  std::atomic<int64_t> m_beganAt{0};  // nanoseconds; 0 while no end goes on
};

}  // namespace mainwnd
