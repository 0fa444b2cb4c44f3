/*
 * Feeds the shared estimator two phases, the transfer's bytes and the end as one unit, and times
 * the end from the first poll that finds it.
 */
#include "mainwnd/pre_download_time_left.h"

#include <algorithm>
#include <vector>

#include "core/run_time_left.h"

namespace mainwnd {

std::optional<double> PreDownloadSecondsLeft(const PreDownloadCounts& run) {
  const std::vector<run_time_left::Phase> phases = {
      {run.bytesTotal, run.bytesDone, run.bytesTotal != 0, run.bytesPace, 0, false},
      // The end as one unit that takes its second.
      {1, 0, true, 0, 1 / kPreDownloadEndSeconds, false, 0, run.endSpentSeconds},
  };
  return run_time_left::SecondsLeft(phases);
}

double PreDownloadEndClock::Poll(bool ending, int64_t nowNs) {
  if (!ending) {
    m_beganAt = 0;
    return 0;
  }
  int64_t notYet = 0;
  // Only a clock still at 0 takes nowNs, so later polls of the same end keep its start.
  m_beganAt.compare_exchange_strong(notYet, nowNs);
  return std::max<double>(static_cast<double>(nowNs - m_beganAt.load()) / 1e9, 0);
}

}  // namespace mainwnd
