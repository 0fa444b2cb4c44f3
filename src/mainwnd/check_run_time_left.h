// The time left of a repair's or a verification's checking run, whole from its first second: the lists of
// game files are read (the installed one, then the server's), compared with the disk, and then every file
// is checked (timed from the comparison's end: the files are sorted into batches first, seconds on a large
// game). Each step goes at the pace it has shown in this run, else at the one it had in the last run of the
// kind, else at the pace of a step of this run that has one, scaled by what a unit of each costs.
// The lists' length is the check's own count once it has begun, else the installed list's as it was last
// read, else the last run's. Pure: the caller looks at the run and passes the clock.
#pragma once

#include <cstdint>
#include <optional>

#include "download/check_file.h"
#include "resources/run_preparation.h"

namespace mainwnd {

// What a run of the kind went at; 0 for what it did not measure.
struct CheckRunPaces {
  double read = 0;     // entries of the lists read a second
  double compare = 0;  // entries compared with the disk a second
  double check = 0;    // files checked a second
  uint64_t files = 0;  // files it checked
};

// The run as a poll sees it.
struct CheckRunLook {
  resources::RunPreparation::Snapshot prep;
  CheckFileMgr::FileCount check;
  bool checkBegun = false;  // the check counted is this run's own
  int64_t nowNs = 0;        // steady-clock nanoseconds, the clock the steps are stamped with
};

// Seconds until the check has ended; nullopt while that cannot be estimated.
std::optional<double> CheckRunSecondsLeft(const CheckRunLook& look, const CheckRunPaces& lastRun);

// The paces of the steps this run has finished (0 for the others) and the files its check went through.
CheckRunPaces MeasuredCheckRunPaces(const CheckRunLook& look);

}  // namespace mainwnd
