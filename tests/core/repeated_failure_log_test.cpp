#include "core/repeated_failure_log.h"

#include <gtest/gtest.h>
#include <errno.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using Line = RepeatedFailureLog::Line;
using namespace std::chrono_literals;

const RepeatedFailureLog::Clock::time_point kStart{};

TEST(RepeatedFailureLog, WritesTheFirstFewInFullThenACountAtEachPowerOfTen) {
  struct Case {
    uint64_t occurrence;
    Line line;
  };
  const Case cases[] = {
      {1, Line::kInFull},  {5, Line::kInFull}, {6, Line::kNone},     {9, Line::kNone},   {10, Line::kCount},
      {11, Line::kNone},   {20, Line::kNone},  {99, Line::kNone},    {100, Line::kCount}, {101, Line::kNone},
      {1000, Line::kCount}, {1001, Line::kNone}, {100000, Line::kCount}, {400000, Line::kNone}};
  RepeatedFailureLog log;
  uint64_t noted = 0;
  for (const Case& c : cases) {
    RepeatedFailureLog::Verdict verdict{Line::kNone, 0};
    while (noted < c.occurrence) verdict = log.Note(EMFILE, kStart + std::chrono::milliseconds(++noted));
    EXPECT_EQ(verdict.line, c.line) << "occurrence " << c.occurrence;
    EXPECT_EQ(verdict.count, c.occurrence);
  }
}

TEST(RepeatedFailureLog, EachErrorCountsOnItsOwn) {
  RepeatedFailureLog log;
  for (int i = 0; i < 50; ++i) log.Note(EMFILE, kStart);
  EXPECT_EQ(log.Note(ENOSPC, kStart).line, Line::kInFull);
  EXPECT_EQ(log.Note(EMFILE, kStart).count, 51u);
}

// Retries a few seconds apart belong to one burst; a failure after a quiet spell is a new one, in full.
TEST(RepeatedFailureLog, AQuietSpellStartsTheCountAgain) {
  RepeatedFailureLog log;
  auto at = kStart;
  for (int i = 0; i < 20; ++i) log.Note(EMFILE, at += 5s);
  EXPECT_EQ(log.Note(EMFILE, at += RepeatedFailureLog::kQuietPeriod - 1s).count, 21u);
  const RepeatedFailureLog::Verdict later = log.Note(EMFILE, at += RepeatedFailureLog::kQuietPeriod);
  EXPECT_EQ(later.line, Line::kInFull);
  EXPECT_EQ(later.count, 1u);
}

// Download threads failing together for every file of a run: a handful of lines, however many files.
TEST(RepeatedFailureLog, ManyThreadsFailingForEveryFileWriteAFewLines) {
  RepeatedFailureLog log;
  constexpr int kThreads = 4, kFilesEach = 100000;
  std::atomic<int> lines{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kFilesEach; ++i)
        if (log.Note(EMFILE).line != Line::kNone) ++lines;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The first five in full, then 10, 100, 1000, 10000 and 100000.
  EXPECT_EQ(lines.load(), 10);
}

}  // namespace
