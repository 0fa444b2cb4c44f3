#include "core/recent_rate.h"

void RecentRate::Reset() {
  samples_.clear();
  moved_ = false;
}

void RecentRate::Add(int64_t atMs, uint64_t done) {
  if (!samples_.empty() && (done < samples_.back().done || atMs < samples_.back().atMs)) Reset();
  if (!moved_) {
    // While nothing moves only the latest sample is kept. When the work began to move within the interval
    // up to the first moving sample is unknown, so that sample opens the window.
    if (!samples_.empty() && done != samples_.back().done) moved_ = true;
    samples_.assign(1, {atMs, done});
    return;
  }
  if (samples_.size() >= 2 && atMs - samples_[samples_.size() - 2].atMs < kMinGapMs) {
    samples_.back() = {atMs, done};
  } else {
    samples_.push_back({atMs, done});
  }
  while (samples_.size() > 2 && samples_[1].atMs <= atMs - kWindowMs) samples_.pop_front();
}

double RecentRate::PerSecond(uint64_t left) const {
  if (!moved_ || samples_.size() < 2) return 0;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const int64_t span = last.atMs - first.atMs;
  const uint64_t moved = last.done - first.done;
  // moved >= (moved + left) / divisor, without a sum that could overflow.
  const bool sizeable = moved >= kShortSpanMinUnits && moved >= left / (kSizeableShareDivisor - 1);
  if (span < (sizeable ? kShortSpanMs : kMinSpanMs)) return 0;
  return static_cast<double>(moved) * 1000.0 / static_cast<double>(span);
}

double RecentRate::SecondsLeft(uint64_t total) const {
  if (samples_.empty() || samples_.back().done >= total) return 0;
  const uint64_t left = total - samples_.back().done;
  const double rate = PerSecond(left);
  return rate > 0 ? static_cast<double>(left) / rate : 0;
}
