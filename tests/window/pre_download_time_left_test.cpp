// A pre-download's time left from its counts, as a table of pre-downloads caught part way.
#include "mainwnd/pre_download_time_left.h"

#include <gtest/gtest.h>

#include <optional>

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

}  // namespace
