#include "core/run_time_left.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace run_time_left {

namespace {

// An uncounted phase that runs past its estimate is not over yet: it is taken to need a quarter of the time it
// has run, which takes over from the estimate where the two meet (at four fifths of it) and then grows slowly.
// Telling nothing, or "0 s", while the run goes on would claim the end.
constexpr double kOverrunShare = 0.25;

// Seconds per unit of cost, from the latest phase with a pace of this run, else the latest with one of the
// last run; 0 when no comparable phase has a pace. This run's pace is how fast the machine goes now. A phase
// beside its feeder is no yardstick: it may go no faster than the feeder (files unpacked as a slow
// connection brings them), which says nothing of what a unit of its own costs.
double SecondsPerCost(const std::vector<Phase>& phases) {
  for (bool thisRun : {true, false}) {
    for (auto it = phases.rbegin(); it != phases.rend(); ++it) {
      const double pace = thisRun ? it->pace : it->lastRunPace;
      if (pace > 0 && it->unitCost > 0 && !it->alongside && it->yardstick) return 1.0 / (pace * it->unitCost);
    }
  }
  return 0;
}

}  // namespace

std::optional<double> SecondsLeft(const std::vector<Phase>& phases) {
  const double secondsPerCost = SecondsPerCost(phases);
  double runEnd = 0;    // seconds from now until every phase so far has ended
  double lastStart = 0;  // seconds from now until the phase before began (0 for one that runs)
  for (const Phase& phase : phases) {
    if (!phase.sized) return std::nullopt;
    const double start = phase.alongside ? lastStart : runEnd;
    double seconds = 0;
    if (phase.total > phase.done) {
      const double pace = phase.pace > 0 ? phase.pace : phase.lastRunPace;
      if (pace > 0) {
        seconds = static_cast<double>(phase.total - phase.done) / pace;
      } else if (phase.unitCost > 0 && secondsPerCost > 0) {
        seconds = static_cast<double>(phase.total - phase.done) * phase.unitCost * secondsPerCost;
      } else {
        return std::nullopt;
      }
      seconds = std::max(seconds - phase.spentSeconds, phase.spentSeconds * kOverrunShare);
    }
    runEnd = std::max(runEnd, start + seconds);
    lastStart = start;
  }
  return runEnd;
}

int32_t WholeSeconds(double seconds) {
  return static_cast<int32_t>(std::min<double>(std::ceil(seconds), INT32_MAX));
}

}  // namespace run_time_left
