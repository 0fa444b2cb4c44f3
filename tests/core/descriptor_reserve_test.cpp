/*
 * These tests check how ReservedDescriptors sizes a reserve of file descriptors from a descriptor
 * limit, and how WithinDescriptorReserve treats a descriptor by its number. The LoweredLimit
 * fixture sets the soft limit to 256, so the reserve is 64 and the boundary between kept and
 * refused numbers can be hit exactly. A failed open, passed in as -1, must come back as -1 with
 * errno untouched.
 */
#include "core/descriptor_reserve.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace {

TEST(DescriptorReserve, SixtyFourOrAQuarterOfASmallerLimit) {
  // Each pair is a limit and its expected reserve. The reserve is 64 once the limit is at least
  // 256, and a quarter of the limit below that, rounded down: 128 gives 32, 64 gives 16, and 3
  // gives 0.
  const std::pair<unsigned long, unsigned long> cases[] = {{1024, 64}, {1u << 20, 64}, {256, 64}, {128, 32}, {64, 16},
                                                           {3, 0}};
  for (auto [limit, reserve] : cases) EXPECT_EQ(ReservedDescriptors(limit), reserve) << "limit " << limit;
}

// The process's soft limit lowered for one test, restored afterwards.
class LoweredLimit : public ::testing::Test {
 protected:
  static constexpr rlim_t kLimit = 256;
  void SetUp() override {
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
    // setrlimit cannot raise the soft limit above the hard one, so a hard limit under 256 makes
    // the test meaningless.
    if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < kLimit) GTEST_SKIP() << "hard limit below 256";
    rlimit lowered = saved_;
    lowered.rlim_cur = kLimit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  // Restores the limit read in SetUp, so later tests run under the process's own limit.
  void TearDown() override { setrlimit(RLIMIT_NOFILE, &saved_); }

  // A descriptor with the given number, or -1.
  static int DescriptorNumbered(int number) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // dup2 places the descriptor at the exact number asked for and returns that number, or -1. The
    // original is then closed, so only the numbered copy stays open.
    const int at = dup2(fd, number);
    close(fd);
    return at;
  }

  rlimit saved_{};
};

TEST_F(LoweredLimit, ADescriptorInsideTheReserveIsClosedAndRefusedAsALimitReached) {
  // With a limit of 256 and a reserve of 64, 256 - 64 - 1 = 191 is the highest number kept, and
  // 192 is the first one inside the reserve.
  const int last_kept = static_cast<int>(kLimit - ReservedDescriptors(kLimit)) - 1;
  const int kept = DescriptorNumbered(last_kept);
  ASSERT_EQ(kept, last_kept);
  EXPECT_EQ(WithinDescriptorReserve(kept), kept);
  close(kept);

  const int inside = DescriptorNumbered(last_kept + 1);
  ASSERT_EQ(inside, last_kept + 1);
  errno = 0;
  EXPECT_EQ(WithinDescriptorReserve(inside), -1);
  EXPECT_EQ(errno, EMFILE);
  // F_GETFD fails on a closed descriptor, which shows that WithinDescriptorReserve closed the
  // descriptor it refused.
  EXPECT_EQ(fcntl(inside, F_GETFD), -1) << "the refused descriptor was left open";
}

TEST(DescriptorReserve, AFailedOpenPassesThroughWithItsError) {
  errno = ENOENT;
  EXPECT_EQ(WithinDescriptorReserve(-1), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
