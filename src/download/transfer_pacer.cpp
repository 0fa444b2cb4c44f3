/*
 * Keeps due_, the clock time by which all booked bytes may pass: Book advances it by bytes divided
 * by the rate and returns the wait, and SetLimit rescales the part still ahead to the new rate.
 */
#include "download/transfer_pacer.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

}  // namespace

TransferPacer::TransferPacer(Clock clock) : clock_(std::move(clock)) {}

int64_t TransferPacer::Now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TransferPacer::SetLimit(int64_t bytesPerSecond) {
  const int64_t limit = std::max<int64_t>(bytesPerSecond, 0);
  const int64_t now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (limit_ > 0 && limit > 0 && due_ > now) {
    // What is owed is a number of bytes, not a span of time.
    const __int128 owed = static_cast<__int128>(due_ - now) * limit_;
    due_ = now + static_cast<int64_t>(owed / limit);
  } else {
    due_ = now;
  }
  carry_ = 0;
  limit_ = limit;
}

int64_t TransferPacer::Limit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return limit_;
}

int64_t TransferPacer::Book(int64_t bytes) {
  const int64_t now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (limit_ <= 0 || bytes <= 0) return 0;
  const __int128 scaled = static_cast<__int128>(bytes) * kMicrosPerSecond + carry_;
  // Idle time beyond kCatchUpUs is not banked: at 1000 B/s, 1000 bytes booked 2 s after due_ fall
  // due 950 ms from now.
  due_ = std::max(due_, now - kCatchUpUs) + static_cast<int64_t>(scaled / limit_);
  carry_ = static_cast<int64_t>(scaled % limit_);
  return std::max<int64_t>(due_ - now, 0);
}
