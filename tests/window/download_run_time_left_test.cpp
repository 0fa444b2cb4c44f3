// A download run's time left from its counts, as a table of runs caught part way.
#include "mainwnd/download_run_time_left.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using mainwnd::DownloadRunCounts;

constexpr uint64_t kMB = 1000 * 1000;

DownloadRunCounts Install(double comparedPace, uint64_t bytesDone, double bytesPace, uint64_t filesDone,
                          double filesPace) {
  DownloadRunCounts run;
  run.comparedPace = comparedPace;
  run.bytesTotal = 100 * kMB;
  run.bytesDone = bytesDone;
  run.bytesPace = bytesPace;
  run.filesTotal = 100000;
  run.filesDone = filesDone;
  run.filesPace = filesPace;
  return run;
}

struct Case {
  const char* name;
  DownloadRunCounts run;
  std::optional<double> seconds;
};

TEST(DownloadRunTimeLeftTest, RunsCaughtPartWay) {
  // An install's end costs 3 entries compared a file, an update's patch 300 and its end 15.
  const DownloadRunCounts slowLine = Install(200000, 50 * kMB, 1 * kMB, 50000, 1000);
  DownloadRunCounts ending = Install(200000, 100 * kMB, 0, 100000, 0);
  ending.endSpentSeconds = 0.5;
  DownloadRunCounts lastRunsEnd = ending;
  lastRunsEnd.lastEndPace = 50000;
  DownloadRunCounts update;
  update.update = true;
  update.comparedPace = 120000;
  update.bytesTotal = 1 * kMB;
  update.bytesDone = kMB / 2;
  update.bytesPace = 1 * kMB;
  update.filesTotal = 10000;
  DownloadRunCounts ended = ending;
  ended.ended = true;
  DownloadRunCounts unsized = Install(200000, 0, 0, 0, 0);
  unsized.bytesTotal = 0;
  const Case cases[] = {
      // Files that keep up with a slow connection go at its pace: taken as the yardstick, the end would be
      // 100000 * 3 / (1000 * 20) = 15 s.
      {"a first install's end goes by the comparison, not by files fed by a slow line", slowLine,
       50 + 100000 * 3 / 200000.0},
      {"every file done: the end alone, less what it has run", ending, 100000 * 3 / 200000.0 - 0.5},
      {"the last such run's end comes before the comparison", lastRunsEnd, 100000 / 50000.0 - 0.5},
      {"an update's patches go by the comparison until they have a pace", update,
       10000 * 300 / 120000.0 + 10000 * 15 / 120000.0},
      {"a first run with no comparison timed: its end is not known", Install(0, 50 * kMB, 1 * kMB, 50000, 1000),
       std::nullopt},
      {"the sizes not known yet: not known", unsized, std::nullopt},
      {"an ended run has nothing left", ended, 0},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = mainwnd::DownloadRunSecondsLeft(c.run);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.name;
    if (got) {
      EXPECT_NEAR(*got, *c.seconds, 0.01) << c.name;
    }
  }
}

}  // namespace
