#include "core/run_time_left.h"

#include <algorithm>

namespace run_time_left {

std::optional<double> SecondsLeft(const std::vector<Phase>& phases) {
  double runEnd = 0;    // seconds from now until every phase so far has ended
  double lastStart = 0;  // seconds from now until the phase before began (0 for one that runs)
  for (const Phase& phase : phases) {
    if (!phase.sized) return std::nullopt;
    const double start = phase.alongside ? lastStart : runEnd;
    double seconds = 0;
    if (phase.total > phase.done) {
      const double pace = phase.pace > 0 ? phase.pace : phase.lastRunPace;
      if (!(pace > 0)) return std::nullopt;
      seconds = static_cast<double>(phase.total - phase.done) / pace;
    }
    runEnd = std::max(runEnd, start + seconds);
    lastStart = start;
  }
  return runEnd;
}

}  // namespace run_time_left
