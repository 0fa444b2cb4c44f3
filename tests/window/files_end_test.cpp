// The end of a download run's files as the ticks and polls see it, from counts that may still be the last
// run's.
#include <gtest/gtest.h>

#include <vector>

#include "mainwnd/files_end.h"

namespace {

struct Look {
  uint64_t done, total;
  bool bytesIn;
  int64_t atNs;
  bool noted;   // this look is the one that saw the end
  int64_t endAt;  // the end as known after it
};

struct FilesEndCase {
  const char* name;
  std::vector<Look> looks;
};

TEST(FilesEndTest, TheFirstLookAtEveryFileDoneIsTheEnd) {
  const FilesEndCase cases[] = {
      {"every file done and every byte in", {{3, 5, true, 10, false, 0}, {5, 5, true, 20, true, 20}}},
      {"later looks keep the first", {{5, 5, true, 20, true, 20}, {5, 5, true, 30, false, 20}}},
      {"bytes still arriving", {{5, 5, false, 20, false, 0}, {5, 5, true, 30, true, 30}}},
      {"no file counted yet", {{0, 0, true, 20, false, 0}}},
      // Between two runs a poll reads the last run's counts, all done, before the new run resets them.
      {"the last run's counts, then this run's files to do",
       {{100, 100, true, 20, true, 20}, {0, 40, true, 30, false, 0}, {40, 40, true, 90, true, 90}}},
  };
  for (const FilesEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    FilesEnd end;
    for (const Look& look : c.looks) {
      EXPECT_EQ(end.Observe(look.done, look.total, look.bytesIn, look.atNs), look.noted) << "at " << look.atNs;
      EXPECT_EQ(end.At(), look.endAt) << "at " << look.atNs;
    }
  }
}

TEST(FilesEndTest, ForgettingGivesTheEndAndStartsAgain) {
  FilesEnd end;
  ASSERT_TRUE(end.Observe(2, 2, true, 50));
  EXPECT_EQ(end.Forget(), 50);
  EXPECT_EQ(end.At(), 0);
  EXPECT_TRUE(end.Observe(2, 2, true, 70)) << "a forgotten end is seen again";
}

}  // namespace
