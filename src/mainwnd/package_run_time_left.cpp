#include "mainwnd/package_run_time_left.h"

#include <vector>

#include "core/run_time_left.h"

namespace mainwnd {

namespace {

struct StepCost {
  PackageStep step;
  double cost;       // a package's cost in the step against the others
  bool yardstick;    // the cost holds on any disk
};
// Measured on games of 20,000 and 100,000 small files, against a package checked and unpacked beside its
// target: putting that file in its target's place cost 3 to 10 times as much, removing the package 0.5 to 5
// times (both wait on the disk to free a file, which some disks do at once and others later), checking its
// entry in the list 1.3 to 1.8 times. The costs below sit in the middle of those spans. Removal is the widest:
// a package the system has not yet written out goes at once, one already on a disk that discards freed
// blocks costs the most (on ext4 with discard, 100,000 packages in 0.5 s right after their
// download, 8.5 s once written). An install soon after its pre-download meets both within one step, so no
// single cost tells a first removal within twice: the step's own pace takes over once it runs, and the next
// install starts from the pace it ended with.
constexpr StepCost kSteps[kPackageStepCount] = {
    {PackageStep::kListing, 1.5, true},
    {PackageStep::kChecking, 1, true},
    {PackageStep::kPlacing, 5.5, false},
    {PackageStep::kRemoving, 1.5, false},
};
// The end: the installed version recorded and its sizes counted, about one check per package of the run on
// games of 100,000 small files (1.1 to 2.2 in earlier builds; at 2 the figure of its last seconds was 2.5
// times too long).
constexpr double kEndCost = 1.2;

}  // namespace

std::optional<double> PackageRunSecondsLeft(const PackageRunCounts& run) {
  if (!run.atEnd && !run.running) return std::nullopt;
  if (run.atEnd && run.endDone) return kPackageEndToldSeconds;
  const int running = run.atEnd ? kPackageStepCount : static_cast<int>(*run.running);
  const bool sized = run.packages != 0;
  std::vector<run_time_left::Phase> phases;
  for (const StepCost& s : kSteps) {
    const int at = static_cast<int>(s.step);
    // Every step goes through all the packages of the list but the placing, which puts in place only the
    // files that were unpacked.
    const uint64_t units = s.step == PackageStep::kPlacing ? run.toPlace : run.packages;
    run_time_left::Phase phase{units, 0, sized, 0, run.lastRunPace[at], false, s.cost};
    phase.yardstick = s.yardstick;
    if (at < running) {
      // The pace it ended with in this run is the yardstick of the steps that never ran.
      phase.done = units;
      phase.sized = true;
      phase.pace = run.finishedPace[at];
    } else if (at == running) {
      phase.done = run.done;
      phase.pace = run.pace;
    }
    phases.push_back(phase);
  }
  phases.push_back({run.packages, 0, sized, 0, run.lastEndPace, false, kEndCost, run.endSpentSeconds});
  return run_time_left::SecondsLeft(phases);
}

}  // namespace mainwnd
