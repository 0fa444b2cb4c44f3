// The time left of a download run (an install or an update) from what it has counted: the transfer, the
// files unpacked or patched beside it, and the end that records the run and sizes the game. A phase with no
// pace of its own yet goes at the last run's pace in it, else, on the first run of the kind, at the pace of
// the comparison with the disk the run made before its transfer, scaled by what a unit of each costs. The
// files are no yardstick: they go no faster than the connection brings them.
// Pure: no clock, no state; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace mainwnd {

struct DownloadRunCounts {
  bool update = false;       // patches files rather than unpacking whole ones
  double comparedPace = 0;   // entries a second of the comparison with the disk; 0 when not known
  uint64_t bytesTotal = 0;   // 0 while not known
  uint64_t bytesDone = 0;
  double bytesPace = 0;      // bytes a second, recent; 0 while not known
  uint64_t filesTotal = 0;   // 0 while not known
  uint64_t filesDone = 0;
  double filesPace = 0;      // files a second, recent; 0 while not known
  double lastFilesPace = 0;  // files a second in the last run of the kind; 0 when none
  double lastEndPace = 0;    // the run's files a second of the last such run's end; 0 when none
  bool ended = false;        // the run has ended: nothing is left
  double endSpentSeconds = 0;  // since every file was done, while the end runs
};

// Seconds until the run ends; none while that cannot be estimated.
std::optional<double> DownloadRunSecondsLeft(const DownloadRunCounts& run);

}  // namespace mainwnd
