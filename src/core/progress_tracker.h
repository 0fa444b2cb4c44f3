// Byte progress of a run fed from worker threads, turned into throttled reports: average speed, remaining
// seconds, total and done bytes. At most one report per 0.1 s of running time unless 1 MiB arrived since
// the last one; no report while paused, and paused spans are left out of the speed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class ProgressTracker {
 public:
  class IObserver {
   public:
    // Runs on the feeding thread inside the tracker's lock: keep it short and never call back into the
    // same tracker.
    virtual void onProgress(double speed, double remainingSeconds, uint64_t totalBytes, uint64_t doneBytes) = 0;
    virtual ~IObserver() = default;
  };

  // Monotonic time in nanoseconds; tests pass their own.
  using Clock = int64_t (*)(void* context);
  static int64_t SteadyNow(void* context);

  explicit ProgressTracker(Clock clock = &ProgressTracker::SteadyNow, void* clock_context = nullptr);
  ~ProgressTracker();
  ProgressTracker(const ProgressTracker&) = delete;
  ProgressTracker& operator=(const ProgressTracker&) = delete;

  // Set before any bytes arrive; not owned, may be null.
  void setObserver(IObserver* observer) { observer_ = observer; }

  void start(uint64_t totalBytes);
  void pause();
  void resume();
  void addProgress(uint64_t bytes);   // bytes just done
  void setProgress(uint64_t doneBytes);  // bytes done so far

  // Seconds as "0s".."59s", else "HH:MM:SS" (hours may exceed two digits); negative counts as 0.
  static std::string formatTime(double seconds);

 private:
  void notifyIfDue();  // caller holds mutex_

  static constexpr int64_t kReportInterval = 100000000;  // 0.1 s
  static constexpr uint64_t kReportBytes = 1048576;

  std::mutex mutex_;
  uint64_t totalBytes_ = 0;
  uint64_t doneBytes_ = 0;
  uint64_t bytesSinceReport_ = 0;
  int64_t startTime_ = 0;
  int64_t lastReportTime_ = 0;
  bool paused_ = false;
  int64_t pauseStart_ = 0;
  int64_t pausedTotal_ = 0;
  IObserver* observer_ = nullptr;
  Clock clock_;
  void* clockContext_;
};
