// The time left of a whole run, from its phases: the one running and those still to come. Each phase's
// remainder goes at the pace seen in it during this run, or, before it has one, at the pace it had in the
// last run of the same kind. A phase that runs beside the one before it (fed by it, as files are unpacked
// while others still arrive) ends with whichever of the two ends later. A phase with work left and no
// pace, or whose size is not known yet, leaves the time unknown: a figure that leaves out a phase to come
// would count down to its start and then jump up. A phase that has no pace yet, in this run or the last,
// but whose work is comparable with another phase's (both have a unit cost) goes at that phase's pace
// scaled by the two costs: the first run of its kind then has a figure as soon as one of its phases has a
// pace, and the figure gets closer as each phase measures its own.
// Pure: no clock, no state; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace run_time_left {

struct Phase {
  uint64_t total = 0;       // units of work (bytes, files, packages)
  uint64_t done = 0;        // units finished so far
  bool sized = true;        // total is known
  double pace = 0;          // units per second seen in this run; 0 while not known
  double lastRunPace = 0;   // units per second of this phase in the last run of the kind; 0 when none
  bool alongside = false;   // starts with the phase before it, not after it
  // Time a unit of this phase takes against a unit of the run's other phases (any common scale); 0 when it
  // is not comparable with them.
  double unitCost = 0;
  // Seconds this phase has run without counting its units (a run's end records and sizes; the page sees no
  // count): its estimate counts down by them; once nearly overrun it is a quarter of them, never nothing.
  double spentSeconds = 0;
  // Its pace tells what a unit of cost takes on this machine. Not where a unit's cost against the others
  // differs widely from one machine to the next (work that waits on the disk to free blocks): such a phase
  // is still estimated by its unit cost, but measures nothing for the others.
  bool yardstick = true;
};

// Seconds until the last phase ends; nullopt while that cannot be estimated. 0 when nothing is left.
std::optional<double> SecondsLeft(const std::vector<Phase>& phases);

// A time left as the page tells it: a begun second counts whole ("0 s left" only when nothing is left),
// at most INT32_MAX. seconds is not negative.
int32_t WholeSeconds(double seconds);

}  // namespace run_time_left
