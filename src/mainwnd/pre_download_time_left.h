// The time left of a pre-download: its transfer at the recent pace, then its end, in which the packages are
// listed and the next version's manifest is written. The end counts nothing the page sees; with the page's
// poll that tells it, it takes about a second on games of 20,000 to 100,000 small files, and counts down by
// the time it has run (past that, a quarter of it, never nothing while the run goes on).
// Pure: no clock, no state; safe from any thread.
#pragma once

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

}  // namespace mainwnd
