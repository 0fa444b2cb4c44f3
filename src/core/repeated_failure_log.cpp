/*
 * Note counts each key under one mutex, restarting after a quiet period, and chooses the kind of
 * line from the count.
 */
#include "core/repeated_failure_log.h"

namespace {

bool PowerOfTen(uint64_t n) {
  // Example: 10, 100 and 1000 give true, while 1, 20 and 110 give false.
  if (n < 10) return false;
  while (n % 10 == 0) n /= 10;
  return n == 1;
}

}  // namespace

RepeatedFailureLog::Verdict RepeatedFailureLog::Note(int key, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Tally& tally = tallies_[key];
  if (tally.count > 0 && now - tally.last >= kQuietPeriod) tally.count = 0;
  tally.last = now;
  const uint64_t count = ++tally.count;
  if (count <= kWrittenInFull) return {Line::kInFull, count};
  return {PowerOfTen(count) ? Line::kCount : Line::kNone, count};
}
