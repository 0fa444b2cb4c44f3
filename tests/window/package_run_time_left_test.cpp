// A package install's time left from its counts, as a table of installs caught part way.
#include "mainwnd/package_run_time_left.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using mainwnd::PackageRunCounts;
using mainwnd::PackageStep;

constexpr uint64_t kPackages = 100000;
constexpr uint64_t kToPlace = 10000;
constexpr int kRemoving = static_cast<int>(PackageStep::kRemoving);

// The first install of a home: no step has a pace of the last install. Listing goes at 25,000 packages a
// second, checking at 33,000; putting files in place at 2,000 files and removing at 10,000 packages a second
// (a disk that frees blocks slowly).
PackageRunCounts FirstInstall(std::optional<PackageStep> running, uint64_t done, double pace) {
  PackageRunCounts run;
  run.running = running;
  run.packages = kPackages;
  run.toPlace = kToPlace;
  run.done = done;
  run.pace = pace;
  const double finished[] = {25000, 33000, 2000, 10000};
  const int upTo = running ? static_cast<int>(*running) : mainwnd::kPackageStepCount;
  for (int at = 0; at < upTo; ++at) run.finishedPace[at] = finished[at];
  return run;
}

PackageRunCounts AtEnd(double spentSeconds) {
  PackageRunCounts run = FirstInstall(std::nullopt, 0, 0);
  run.atEnd = true;
  run.endSpentSeconds = spentSeconds;
  return run;
}

struct Case {
  const char* name;
  PackageRunCounts run;
  std::optional<double> seconds;
};

TEST(PackageRunTimeLeftTest, InstallsCaughtPartWay) {
  PackageRunCounts reading = FirstInstall(std::nullopt, 0, 0);
  reading.packages = 0;
  PackageRunCounts lastInstallsEnd = AtEnd(0.5);
  lastInstallsEnd.lastEndPace = 50000;
  PackageRunCounts lastInstallsRemoval = FirstInstall(PackageStep::kChecking, 50000, 33000);
  lastInstallsRemoval.lastRunPace[kRemoving] = 50000;
  PackageRunCounts listingUnpaced = FirstInstall(PackageStep::kListing, 100, 0);
  PackageRunCounts emptyList = FirstInstall(PackageStep::kListing, 0, 0);
  emptyList.packages = 0;
  emptyList.toPlace = 0;
  PackageRunCounts told = AtEnd(6);
  told.endDone = true;
  const Case cases[] = {
      {"while the lists are read their length is not known: not shown", reading, std::nullopt},
      {"an empty list has nothing to measure: not shown", emptyList, std::nullopt},
      {"the first install before any pace: not shown", listingUnpaced, std::nullopt},
      // A package lists at 1.5, checks at 1, is put in place at 5.5, removed at 1.5 and ends at 1.2.
      {"the first install while listing: every step to come by the listing's pace",
       FirstInstall(PackageStep::kListing, 20000, 25000),
       80000 / 25000.0 + (kPackages * (1 + 1.5 + 1.2) + kToPlace * 5.5) / (25000 * 1.5)},
      {"the first install while placing: the removal and the end by the check's pace, not the placing's",
       FirstInstall(PackageStep::kPlacing, 5000, 2000),
       5000 / 2000.0 + kPackages * (1.5 + 1.2) / 33000.0},
      {"the first install at its end: the end by the check's pace, not the slow removal's", AtEnd(1),
       kPackages * 1.2 / 33000.0 - 1},
      {"the end past its estimate is not over", AtEnd(8), 8 / 4.0},
      {"the end's work done: the page learns of it at its next poll", told, 1},
      {"the last install's end comes before a scaled one", lastInstallsEnd, kPackages / 50000.0 - 0.5},
      {"a step's pace of the last install comes before a scaled one", lastInstallsRemoval,
       50000 / 33000.0 + kToPlace * 5.5 / 33000.0 + kPackages / 50000.0 + kPackages * 1.2 / 33000.0},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = mainwnd::PackageRunSecondsLeft(c.run);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.name;
    if (got) {
      EXPECT_NEAR(*got, *c.seconds, 0.01) << c.name;
    }
  }
}

}  // namespace
