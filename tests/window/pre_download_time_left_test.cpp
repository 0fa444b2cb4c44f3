// A pre-download's time left from its counts, as a table of pre-downloads caught part way.
#include "mainwnd/pre_download_time_left.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using mainwnd::PreDownloadCounts;

constexpr uint64_t kMB = 1000 * 1000;

TEST(PreDownloadTimeLeftTest, PreDownloadsCaughtPartWay) {
  const struct {
    const char* name;
    PreDownloadCounts run;
    std::optional<double> seconds;
  } cases[] = {
      {"the transfer at its pace, then the end", {100 * kMB, 40 * kMB, 10.0 * kMB, 0}, 6 + 1},
      {"the transfer before its pace is known: not shown", {100 * kMB, 1 * kMB, 0, 0}, std::nullopt},
      {"the size not known yet: not shown", {0, 0, 10.0 * kMB, 0}, std::nullopt},
      {"every byte in: the end is what is left", {100 * kMB, 100 * kMB, 0, 0}, 1},
      {"the end counts down by the time it has run", {100 * kMB, 100 * kMB, 0, 0.4}, 0.6},
      {"the end past its second is not over", {100 * kMB, 100 * kMB, 0, 6}, 6 / 4.0},
  };
  for (const auto& c : cases) {
    const std::optional<double> got = mainwnd::PreDownloadSecondsLeft(c.run);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.name;
    if (got) {
      EXPECT_NEAR(*got, *c.seconds, 0.01) << c.name;
    }
  }
}

// The end's seconds as the polls of one launcher see them, through the runs that follow one another: each
// poll finds the running pre-download's end going on or not, at a second of the launcher's clock.
TEST(PreDownloadTimeLeftTest, EachRunsEndCountsFromItsOwnStart) {
  struct Poll {
    bool ending;
    double at;
  };
  const struct {
    const char* name;
    std::vector<Poll> polls;
    double seconds;  // left at the last poll, every byte in
  } cases[] = {
      {"the end counts down from the first poll that saw it", {{false, 0}, {true, 10}, {true, 10.25}}, 0.75},
      {"the end past its second is not over", {{true, 10}, {true, 16}}, 6 / 4.0},
      {"a second pre-download after the first one's end",
       {{true, 10}, {false, 11}, {false, 400}, {true, 500}, {true, 500.5}}, 0.5},
      {"a second pre-download whose end the first poll finds", {{true, 10}, {false, 11}, {true, 500}}, 1},
  };
  for (const auto& c : cases) {
    mainwnd::PreDownloadEndClock clock;
    double spent = 0;
    for (const Poll& poll : c.polls) spent = clock.Poll(poll.ending, static_cast<int64_t>(poll.at * 1e9));
    const std::optional<double> got = mainwnd::PreDownloadSecondsLeft({100 * kMB, 100 * kMB, 0, spent});
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_NEAR(*got, c.seconds, 0.01) << c.name;
  }
}

}  // namespace
