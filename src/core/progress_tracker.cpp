/*
 * Bytes are accumulated under one mutex, and each feed asks notifyIfDue whether 0.1 s of unpaused
 * time or 1 MiB has passed since the last report. If so, it computes the average speed over
 * running time and the seconds left, then calls the observer. start clears the counters and sets
 * both times, so it comes before any feed.
 */
#include "core/progress_tracker.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "core/log.h"

// This returns nanoseconds since the steady clock's epoch, and the context is unused here.
int64_t ProgressTracker::SteadyNow(void*) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ProgressTracker::ProgressTracker(Clock clock, void* clock_context) : clock_(clock), clockContext_(clock_context) {
  LOG(INFO) << "ProgressTracker Constructor";
}

ProgressTracker::~ProgressTracker() { LOG(INFO) << "ProgressTracker Destructor"; }

void ProgressTracker::start(uint64_t totalBytes) {
  LOG(INFO) << "ProgressTracker start total size= " << totalBytes;
  std::lock_guard<std::mutex> lock(mutex_);
  totalBytes_ = totalBytes;
  doneBytes_ = 0;
  bytesSinceReport_ = 0;
  pausedTotal_ = 0;
  paused_ = false;
  // Both times start together, so the first report waits for 0.1 s or 1 MiB from start.
  startTime_ = lastReportTime_ = clock_(clockContext_);
}

void ProgressTracker::pause() {
  LOG(INFO) << "ProgressTracker pause";
  std::lock_guard<std::mutex> lock(mutex_);
  if (paused_) return;
  paused_ = true;
  pauseStart_ = clock_(clockContext_);
}

void ProgressTracker::resume() {
  LOG(INFO) << "ProgressTracker resume";
  std::lock_guard<std::mutex> lock(mutex_);
  if (!paused_) return;
  paused_ = false;
  // Example: a pause from 2.0 s to 5.0 s adds 3 s to pausedTotal_ and moves lastReportTime_ from
  // 1.95 s to 4.95 s, so no report is due at once on the next feed.
  const int64_t pausedFor = clock_(clockContext_) - pauseStart_;
  pausedTotal_ += pausedFor;
  lastReportTime_ += pausedFor;  // the 0.1 s rule counts running time only
}

void ProgressTracker::addProgress(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  doneBytes_ += bytes;
  bytesSinceReport_ += bytes;
  notifyIfDue();
}

void ProgressTracker::setProgress(uint64_t doneBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  doneBytes_ = doneBytes;
  bytesSinceReport_ = doneBytes;  // the absolute count: once past 1 MiB every call reports
  notifyIfDue();
}

void ProgressTracker::notifyIfDue() {
  if (paused_) return;
  const int64_t now = clock_(clockContext_);
  // Either condition is enough: 50 ms with 2 MiB fed reports, while 50 ms with 10 KiB does not.
  if (now - lastReportTime_ < kReportInterval && bytesSinceReport_ < kReportBytes) return;
  // Done can exceed total, and remaining is then 0 rather than wrapping around.
  const uint64_t remaining = totalBytes_ > doneBytes_ ? totalBytes_ - doneBytes_ : 0;
  // Example: start at 0, paused 3 s, now 13 s and 50 MB done give 10 s active and 5 MB/s. With a
  // total of 100 MB, that leaves 10 s.
  const double active = static_cast<double>(now - pausedTotal_ - startTime_) / 1e9;
  double speed = 0;
  double remainingSeconds = 0;
  if (doneBytes_ != 0 && active > 0) {
    speed = static_cast<double>(doneBytes_) / active;
    if (speed > 0) remainingSeconds = static_cast<double>(remaining) / speed;
  }
  // The counters and the time reset below whether or not an observer is set.
  if (observer_ != nullptr) observer_->onProgress(speed, remainingSeconds, totalBytes_, doneBytes_);
  bytesSinceReport_ = 0;
  lastReportTime_ = now;
}

std::string ProgressTracker::formatTime(double seconds) {
  const double s = seconds > 0 ? seconds : 0;  // negative and NaN count as 0
  // Whole seconds beyond what 64 bits hold are shown as that limit.
  const int64_t n = s >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(s);
  char text[48];
  // Example: 59.9 shows "59s", and 3725 shows "01:02:05".
  if (s < 60) {
    snprintf(text, sizeof text, "%llds", static_cast<long long>(n));
  } else {
    snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(n / 3600),
             static_cast<long long>((n % 3600) / 60), static_cast<long long>(n % 60));
  }
  return text;
}
