#include "mainwnd/check_run_time_left.h"

#include <algorithm>
#include <vector>

#include "core/run_time_left.h"

namespace mainwnd {

namespace {

using Step = resources::RunPreparation::Step;

// What a unit of each step costs against a file checked (its batches sorted included), as measured on a game
// of 100,000 small files: an entry compared with the disk 0.3 times as much, an entry of the lists read as
// much at the pace the reading first shows (the installed list, whose parse counts nothing); the whole
// reading goes on twice as fast, but it is the yardstick only while it runs.
constexpr double kReadCost = 1;
constexpr double kCompareCost = 0.3;
constexpr double kCheckCost = 1;

double SecondsBetween(int64_t fromNs, int64_t toNs) {
  return fromNs != 0 && toNs > fromNs ? static_cast<double>(toNs - fromNs) / 1e9 : 0;
}

double PaceOver(uint64_t units, double seconds) {
  return units != 0 && seconds > 0 ? static_cast<double>(units) / seconds : 0;
}

}  // namespace

CheckRunPaces MeasuredCheckRunPaces(const CheckRunLook& look) {
  const resources::RunPreparation::Snapshot& prep = look.prep;
  CheckRunPaces measured;
  if (prep.step != Step::kComparing) return measured;
  // The reading ends where the comparison begins. The check is timed from the comparison's end: the files
  // are sorted into its batches before the first is checked.
  if (prep.before.step == Step::kReadingLists) measured.read = PaceOver(prep.before.done, prep.before.seconds);
  measured.compare = PaceOver(prep.done, SecondsBetween(prep.since, prep.ended));
  if (!look.checkBegun) return measured;
  measured.check = PaceOver(std::min(look.check.started, look.check.total),
                            SecondsBetween(prep.ended, look.check.endedAt));
  measured.files = look.check.total;
  return measured;
}

std::optional<double> CheckRunSecondsLeft(const CheckRunLook& look, const CheckRunPaces& lastRun) {
  const resources::RunPreparation::Snapshot& prep = look.prep;
  const CheckRunPaces measured = MeasuredCheckRunPaces(look);
  const bool reading = !look.checkBegun && prep.step == Step::kReadingLists;
  const bool comparing = !look.checkBegun && prep.step == Step::kComparing && prep.ended == 0;
  const bool compared = prep.step == Step::kComparing && prep.ended != 0;
  const uint64_t files = look.checkBegun ? look.check.total : prep.listed != 0 ? prep.listed : lastRun.files;
  // The installed list and the server's, which lists about as many.
  const uint64_t entries = 2 * files;
  const bool sized = files != 0;

  std::vector<run_time_left::Phase> phases;
  // The lists come whole, each counted as it is taken in after its parse: the count stands still for long,
  // so the reading counts down by its time, at the pace of what came so far.
  run_time_left::Phase read{entries, 0, sized, 0, lastRun.read, false, kReadCost};
  if (reading) {
    read.spentSeconds = SecondsBetween(prep.since, look.nowNs);
    read.pace = PaceOver(prep.done, read.spentSeconds);
  } else if (comparing || compared) {
    read.done = entries;
    read.pace = measured.read;
  }
  phases.push_back(read);

  const uint64_t toCompare = prep.step == Step::kComparing ? prep.total : entries;
  run_time_left::Phase compare{toCompare, 0, sized, 0, lastRun.compare, false, kCompareCost};
  if (comparing) {
    compare.done = prep.done;
    compare.pace = PaceOver(prep.done, SecondsBetween(prep.since, look.nowNs));
  } else if (compared) {
    compare.done = toCompare;
    compare.pace = measured.compare;
  }
  phases.push_back(compare);

  // Its files are sorted into batches after the comparison, seconds on a large game: a pace kept runs from
  // the comparison's end, so it counts down by that lead-in until the first file is checked, and this run's
  // own pace runs from that file on.
  run_time_left::Phase check{files, 0, sized, 0, lastRun.check, false, kCheckCost};
  if (look.checkBegun) {
    check.done = std::min(look.check.started, look.check.total);
    check.pace = PaceOver(check.done, SecondsBetween(look.check.beganAt, look.nowNs));
  } else if (compared) {
    check.spentSeconds = SecondsBetween(prep.ended, look.nowNs);
  }
  phases.push_back(check);
  return run_time_left::SecondsLeft(phases);
}

}  // namespace mainwnd
