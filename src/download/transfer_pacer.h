// The download speed limit of the whole engine. Every resource-file transfer books here the bytes it
// receives and holds them until they are due, so the transfers active at a moment share one budget: a
// transfer alone may use all of it, four together use it in total, and the total never runs ahead of it.
//
// A transfer that wakes late, or books a little after its last bytes fell due, may catch up on at most
// kCatchUpUs of the schedule; longer time with nothing booked is not saved up for a burst. A new limit
// carries the bytes already booked but not yet due over at the new rate. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

class TransferPacer {
 public:
  using Clock = std::function<int64_t()>;  // microseconds of a monotonic clock

  static constexpr int64_t kCatchUpUs = 50000;

  // No clock: the steady clock.
  explicit TransferPacer(Clock clock = {});

  // Bytes per second for all transfers together; 0 or less: no limit.
  void SetLimit(int64_t bytesPerSecond);
  int64_t Limit() const;

  // Books `bytes` received now; returns the microseconds until they are due (0: at once).
  int64_t Book(int64_t bytes);

 private:
  int64_t Now() const;

  const Clock clock_;
  mutable std::mutex mutex_;  // guards limit_, due_ and carry_
  int64_t limit_ = 0;
  int64_t due_ = 0;    // clock time at which every byte booked so far is due
  int64_t carry_ = 0;  // bytes × 10^6 left over below one microsecond, so rounding never adds up
};
