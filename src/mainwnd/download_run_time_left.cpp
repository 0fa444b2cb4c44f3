#include "mainwnd/download_run_time_left.h"

#include <vector>

#include "core/run_time_left.h"

namespace mainwnd {

namespace {

// What a unit of each phase costs, counted in entries of the lists compared with the disk before the
// transfer, as measured on a game of 100,000 small files: a file unpacked (or patched), and at the run's
// end a file of the run recorded and the game's files sized (an update's end goes through the whole game for
// the tenth of it that it patched).
struct Costs {
  double file;
  double end;
};
constexpr Costs kInstallCosts{20, 3};
constexpr Costs kUpdateCosts{300, 15};
constexpr double kCompareCost = 1;

}  // namespace

std::optional<double> DownloadRunSecondsLeft(const DownloadRunCounts& run) {
  const Costs costs = run.update ? kUpdateCosts : kInstallCosts;
  const bool filesSized = run.filesTotal != 0;
  const std::vector<run_time_left::Phase> phases = {
      // The comparison, done before the transfer: only its pace counts.
      {0, 0, true, run.comparedPace, 0, false, kCompareCost},
      // The transfer, and beside it every file it brings, which may lag far behind.
      {run.bytesTotal, run.bytesDone, run.bytesTotal != 0, run.bytesPace, 0, false},
      {run.filesTotal, run.filesDone, filesSized, run.filesPace, run.lastFilesPace, true, costs.file},
      // The end counts nothing the page sees: it is done once the run has ended.
      {run.filesTotal, run.ended ? run.filesTotal : 0, filesSized, 0, run.lastEndPace, false, costs.end,
       run.endSpentSeconds},
  };
  return run_time_left::SecondsLeft(phases);
}

}  // namespace mainwnd
