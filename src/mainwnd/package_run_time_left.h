// The time left of a package install (the pre-downloaded version put in place) from what its phases have
// counted: the packages listed and checked, the unpacked files put in place, the packages removed, then the
// end that records the installed version and sizes the game, which counts nothing the page sees. A phase
// with no pace of its own yet goes at the last install's pace in it, else, on the first install, at the pace
// of a phase of this run scaled by what a package costs in each. Only the phases that work from the lists
// are such a yardstick: putting files in place and removing packages wait on the disk to free blocks, which
// one disk does at once and another much later, so a package there costs from half of a check to several.
// Pure: no clock, no state; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace mainwnd {

// The install's phases with a count, in the order they run.
enum class PackageStep : int { kListing = 0, kChecking = 1, kPlacing = 2, kRemoving = 3 };
constexpr int kPackageStepCount = 4;

struct PackageRunCounts {
  // The step running; none while the lists are read (their length is not known yet) or once every step is
  // done (atEnd).
  std::optional<PackageStep> running;
  bool atEnd = false;      // every step is done and the end runs
  uint64_t packages = 0;   // of the run, once its list is read; 0 before
  uint64_t toPlace = 0;    // files the placing step puts in place
  uint64_t done = 0;       // of the running step
  double pace = 0;         // of the running step lately; 0 while not known
  std::array<double, kPackageStepCount> finishedPace{};  // of the steps this run finished; 0 for the others
  std::array<double, kPackageStepCount> lastRunPace{};   // of each step in the last install; 0 when none
  double lastEndPace = 0;  // packages a second of the last install's end; 0 when none
  double endSpentSeconds = 0;  // since the end began; 0 before
  bool endDone = false;    // the end's work is done too: what is left is the page hearing of it
};

// The page asks once a second; the end reaches it at its next poll or the one after.
constexpr double kPackageEndToldSeconds = 1;

// Seconds until the install ends; none while that cannot be estimated.
std::optional<double> PackageRunSecondsLeft(const PackageRunCounts& run);

}  // namespace mainwnd
