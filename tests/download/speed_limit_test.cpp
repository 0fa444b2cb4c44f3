// The speed limit as the dispatcher hands it to its transfers, counted on an injected clock: what each
// booking of received bytes has to wait before the bytes may go on.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "download/downloader_task_dispatcher.h"

namespace {

enum class Op {
  kBook,      // a transfer books `value` bytes received at `atUs`
  kLimitOn,   // the user sets a limit of `value` bytes per second
  kLimitOff,  // the user switches the limit off
};

struct Step {
  int64_t atUs;
  Op op;
  int64_t value;
  int64_t waitUs = 0;  // what a booking has to wait
};

struct PacingCase {
  const char* name;
  std::vector<Step> steps;
};

TEST(SpeedLimit, TransfersShareTheLimitOfTheWholeDownload) {
  constexpr int64_t kMB = 1000000;
  const PacingCase cases[] = {
      {"one transfer alone gets the whole limit: 1 MB in one second at 1 MB/s",
       {{0, Op::kLimitOn, kMB},
        {0, Op::kBook, 250000, 250000},
        {250000, Op::kBook, 250000, 250000},
        {500000, Op::kBook, 250000, 250000},
        {750000, Op::kBook, 250000, 250000}}},
      {"four transfers receiving at once share it: 1 MB in one second in total",
       {{0, Op::kLimitOn, kMB},
        {0, Op::kBook, 250000, 250000},
        {0, Op::kBook, 250000, 500000},
        {0, Op::kBook, 250000, 750000},
        {0, Op::kBook, 250000, 1000000}}},
      {"a transfer that joins later waits behind what the others booked",
       {{0, Op::kLimitOn, kMB},
        {0, Op::kBook, 500000, 500000},
        {100000, Op::kBook, 100000, 500000},
        {600000, Op::kBook, 100000, 100000}}},
      {"a transfer woken late catches up on its schedule",
       {{0, Op::kLimitOn, kMB},
        {0, Op::kBook, 100000, 100000},
        {130000, Op::kBook, 100000, 70000},
        {200000, Op::kBook, 100000, 100000}}},
      {"time with nothing booked is saved up for no more than a short catch-up",
       {{0, Op::kLimitOn, kMB},
        {0, Op::kBook, 100000, 100000},
        {5000000, Op::kBook, 100000, 100000 - TransferPacer::kCatchUpUs},
        {5000000, Op::kBook, 100000, 200000 - TransferPacer::kCatchUpUs}}},
      {"no limit until one is set, and none after it is switched off",
       {{0, Op::kBook, 10 * kMB, 0},
        {0, Op::kLimitOn, kMB},
        {0, Op::kBook, kMB, kMB},
        {0, Op::kLimitOff, 0},
        {0, Op::kBook, 10 * kMB, 0},
        {10, Op::kLimitOn, kMB},
        {10, Op::kBook, 100000, 100000}}},
      // The page sends the last size with the switch turned off.
      {"switched off while the last size is still sent",
       {{0, Op::kLimitOn, kMB}, {0, Op::kBook, kMB, kMB}, {0, Op::kLimitOff, kMB}, {0, Op::kBook, 10 * kMB, 0}}},
      {"a new limit carries what is still owed over at the new rate",
       {{0, Op::kLimitOn, 100000},
        {0, Op::kBook, kMB, 10000000},
        {1000000, Op::kLimitOn, kMB},
        {1000000, Op::kBook, 100000, 1000000}}},
      {"fractions of a microsecond never add up",
       {{0, Op::kLimitOn, 3}, {0, Op::kBook, 1, 333333}, {0, Op::kBook, 1, 666666}, {0, Op::kBook, 1, 1000000}}},
  };
  for (const PacingCase& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t now = 0;
    DownloadTuning tuning;
    tuning.pacingClock = [&now] { return now; };
    DownloaderTaskDispatcher dispatcher(nullptr, tuning);
    TransferPacer* pacer = dispatcher.CurlSpeedPacer();
    ASSERT_NE(pacer, nullptr);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      now = step.atUs;
      switch (step.op) {
        case Op::kBook:
          EXPECT_EQ(pacer->Book(step.value), step.waitUs);
          break;
        case Op::kLimitOn:
          dispatcher.SetSpeedLimit(true, step.value);
          EXPECT_TRUE(dispatcher.CurlSpeedLimit());
          break;
        case Op::kLimitOff:
          dispatcher.SetSpeedLimit(false, step.value);
          EXPECT_FALSE(dispatcher.CurlSpeedLimit());
          break;
      }
    }
  }
}

// Transfers on several threads booking at the same moment: every booking counts, so together they wait
// exactly as long as one transfer booking all their bytes would.
TEST(SpeedLimit, BookingsAtOnceFromSeveralTransfersAreNeverLost) {
  constexpr int kTransfers = 4;
  constexpr int kBookings = 500000;
  constexpr int64_t kBytes = 1000;
  DownloadTuning tuning;
  tuning.pacingClock = [] { return int64_t{0}; };
  DownloaderTaskDispatcher dispatcher(nullptr, tuning);
  dispatcher.SetSpeedLimit(true, 1000000);
  TransferPacer* pacer = dispatcher.CurlSpeedPacer();
  ASSERT_NE(pacer, nullptr);
  std::atomic<int> ready{0};
  std::vector<std::thread> transfers;
  for (int t = 0; t < kTransfers; ++t) {
    transfers.emplace_back([&] {
      // All start together, so the bookings overlap as much as the machine lets them.
      ready.fetch_add(1);
      while (ready.load() < kTransfers) std::this_thread::yield();
      for (int i = 0; i < kBookings; ++i) pacer->Book(kBytes);
    });
  }
  for (std::thread& transfer : transfers) transfer.join();
  const int64_t booked = int64_t{kTransfers} * kBookings * kBytes;
  // At 1 MB/s a byte is a microsecond: the next booking waits behind every byte booked before it.
  EXPECT_EQ(pacer->Book(kBytes), booked + kBytes) << "bookings made at the same moment were lost";
}

}  // namespace
