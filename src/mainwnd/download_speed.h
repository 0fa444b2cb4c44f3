// Speed and time left of the game download and of its extraction, as the main window's 1000 ms tick
// measures them. Worker threads write the byte counters; the tick samples them; page functions read the
// results. Every member is safe to use from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "core/recent_rate.h"

class DownloadSpeedMeter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr int kSamples = 8;

  // Byte counters the download writes: the run's received bytes, and the progress shown (current of total).
  std::atomic<int64_t> downloaded{0};
  std::atomic<uint64_t> current{0};
  std::atomic<uint64_t> total{0};

  // Sizes the ring and starts sampling (a download starts).
  void Arm(TimePoint now);
  // Clears the samples and starts sampling again from the present counter; the ring keeps its size.
  void Reset(TimePoint now);
  // One tick: a sample of the bytes received since the last one, when sampling is armed and the download
  // runs. Updates speed and seconds left.
  void Tick(TimePoint now, bool download_running);
  // A sample of the recent pace alone, between ticks: the pace is known sooner after the bytes begin to
  // move. The ring and the speed stay the tick's.
  void SamplePace(TimePoint now, bool download_running);

  uint64_t speed() const { return speed_.load(); }
  int32_t remaining_seconds() const { return remaining_.load(); }
  // Bytes per second behind the time left: the recent pace, 0 until known. The ring's mean is no stand-in:
  // its first sample may hold a fraction of a second's bytes, and a figure from it can be ten times long.
  double pace() const { return pace_.load(); }
  // Seconds until current reaches total at pace(), a begun second counted whole; 0 while the pace is not
  // known or nothing is left.
  int32_t seconds_left_at_pace() const;
  // The counter at the last sample; a new download sets it with the counter (see Arm and Reset).
  void SetLastSampled(int64_t value);

 private:
  void ResetLocked(TimePoint now);
  // Feeds the recent pace the counter at now and sets pace(); returns the bytes left of the progress shown.
  uint64_t NotePaceLocked(TimePoint now, int64_t counter);

  std::mutex mutex_;  // guards the ring, the sampling state and the recent pace below
  std::array<uint64_t, kSamples> samples_{};
  bool sized_ = false;  // the ring exists (it is empty until the first download arms it)
  int write_index_ = 0;
  int count_ = 0;
  TimePoint last_sample_{};
  bool sampling_ = false;
  int64_t last_counter_ = 0;

  // The pace behind the time left once it is known: the mean of the ring would count the idle lead-in of a
  // download (the seconds before its first bytes) and make the first estimates far too long.
  RecentRate recent_;
  // Where the bytes were first seen moving since the last reset: the mean since then is the floor of the
  // pace, so a stall of a few seconds (a large file's turn) does not make the time left ten times long.
  bool moved_ = false;
  int64_t pace_counter_ = 0;  // the counter at the last sample of the pace (a tick's or one between)
  TimePoint moved_at_{};
  int64_t moved_counter_ = 0;

  std::atomic<uint64_t> speed_{0};
  std::atomic<int32_t> remaining_{0};
  std::atomic<double> pace_{0};
};

// Extraction: a plain mean speed since it started, not a window. The time left follows the recent pace
// (once it is known), in bytes and in files: an update's patches move the files, hardly the bytes.
class ExtractSpeedMeter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  std::atomic<uint64_t> files_done{0};
  std::atomic<uint64_t> files_total{0};
  std::atomic<uint64_t> extracted{0};
  std::atomic<uint64_t> extract_total{0};
  std::atomic<uint64_t> extracted_at_start{0};
  std::atomic<bool> active{false};   // the tick measures
  std::atomic<bool> running{false};  // an extraction runs
  std::atomic<bool> paused{false};

  void SetStartTime(TimePoint start);
  TimePoint start_time() const;
  void Update(TimePoint now);

  uint64_t speed() const { return speed_.load(); }
  int32_t remaining_seconds() const { return remaining_.load(); }
  void SetRemainingSeconds(int32_t value) { remaining_ = value; }
  void SetSpeed(uint64_t value) { speed_ = value; }
  // Seconds left at the recent pace of files; 0 while not known.
  int32_t files_remaining_seconds() const { return files_remaining_.load(); }
  // Files per second lately; 0 while not known.
  double files_pace() const { return files_pace_.load(); }
  // Files per second since the extraction started, pauses left out; 0 before a file is done.
  double files_mean_pace(TimePoint now) const;
  // A new extraction, or one resumed after a pause: the recent pace starts again.
  void ResetRecent();

 private:
  mutable std::mutex mutex_;  // guards start_ and the two recent paces
  TimePoint start_{};
  RecentRate recent_bytes_;
  RecentRate recent_files_;
  std::atomic<int32_t> files_remaining_{0};
  std::atomic<double> files_pace_{0};
  std::atomic<uint64_t> speed_{0};
  std::atomic<int32_t> remaining_{0};
};
