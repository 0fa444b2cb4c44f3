/*
 * DownloadSpeedMeter keeps two estimates. An eight-slot ring of per-tick bytes a second gives
 * speed(). A recent pace from RecentRate, floored by the mean since the bytes first moved, drives
 * the time left whenever it is known. Nothing is sampled until Arm has run, and Reset or a counter
 * that goes backwards starts sampling again. ExtractSpeedMeter computes a mean byte speed since
 * its start time, plus recent paces of bytes and of files, and prefers the recent byte estimate
 * for the time left.
 */
#include "mainwnd/download_speed.h"

#include <algorithm>
#include <climits>

#include "core/run_time_left.h"

namespace {

double SecondsBetween(DownloadSpeedMeter::TimePoint from, DownloadSpeedMeter::TimePoint to) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count()) / 1e9;
}

}  // namespace

void DownloadSpeedMeter::Arm(TimePoint now) {
  std::lock_guard<std::mutex> lock(mutex_);
  sized_ = true;
  ResetLocked(now);
}

void DownloadSpeedMeter::Reset(TimePoint now) {
  std::lock_guard<std::mutex> lock(mutex_);
  ResetLocked(now);
}

void DownloadSpeedMeter::SetLastSampled(int64_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_counter_ = value;
  pace_counter_ = value;
}

void DownloadSpeedMeter::ResetLocked(TimePoint now) {
  last_counter_ = downloaded.load();
  pace_counter_ = last_counter_;
  write_index_ = 0;
  count_ = 0;
  last_sample_ = now;
  sampling_ = true;
  speed_ = 0;
  remaining_ = 0;
  pace_ = 0;
  samples_.fill(0);
  recent_.Reset();
  moved_ = false;
}

void DownloadSpeedMeter::Tick(TimePoint now, bool download_running) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!sampling_ || !sized_ || !download_running) return;
  double elapsed = SecondsBetween(last_sample_, now);
  if (elapsed <= 0) return;
  last_sample_ = now;
  const int64_t counter = downloaded.load();
  const int64_t delta = counter - last_counter_;
  last_counter_ = counter;
  if (delta < 0) {  // a new run started: its counter begins again
    ResetLocked(now);
    return;
  }
  // Before any byte arrives, no sample enters the ring, so idle seconds do not dilute the first
  // mean; the pace is still noted.
  if (delta == 0 && count_ == 0) {
    NotePaceLocked(now, counter);
    speed_ = 0;
    remaining_ = 0;
    return;
  }
  // Worked: 3,000,000 bytes over 1.5 s puts 2,000,000 in the slot.
  samples_[write_index_] = delta == 0 ? 0 : static_cast<uint64_t>(static_cast<double>(delta) / elapsed);
  write_index_ = (write_index_ + 1) % kSamples;
  if (count_ < kSamples) ++count_;
  uint64_t sum = 0;
  // write_index_ restarts at 0 on each reset, so the first count_ slots are exactly the ones
  // filled so far.
  for (int i = 0; i < count_; ++i) sum += samples_[i];
  const uint64_t mean = sum / static_cast<uint64_t>(count_);
  speed_ = mean;
  const uint64_t left = NotePaceLocked(now, counter);
  const double pace = pace_.load();
  if (pace > 0) {
    // Worked: 600,000,000 bytes left at 2,000,000 a second gives 300 s; the result is capped at
    // INT32_MAX.
    remaining_ = static_cast<int32_t>(std::min<double>(static_cast<double>(left) / pace, INT32_MAX));
  } else {
    // With no pace yet, the ring's mean is used: 10,000,000 left at 1,000,000 a second gives 10 s.
    remaining_ = mean == 0 ? 0 : static_cast<int32_t>(left / mean);
  }
}

void DownloadSpeedMeter::SamplePace(TimePoint now, bool download_running) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!sampling_ || !sized_ || !download_running) return;
  NotePaceLocked(now, downloaded.load());
}

uint64_t DownloadSpeedMeter::NotePaceLocked(TimePoint now, int64_t counter) {
  const uint64_t now_bytes = current.load(), all_bytes = total.load();
  const uint64_t left = now_bytes >= all_bytes ? 0 : all_bytes - now_bytes;
  recent_.Add(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count(),
              static_cast<uint64_t>(counter));
  // The first sample whose counter exceeds the previous pace sample marks where the bytes started
  // moving.
  if (!moved_ && counter > pace_counter_) {
    moved_ = true;
    moved_at_ = now;
    moved_counter_ = counter;
  }
  pace_counter_ = counter;
  double pace = recent_.PerSecond(left);
  const double sinceMoved = SecondsBetween(moved_at_, now);
  // Worked floor: after a stall the recent pace may read 500,000 a second. If 40,000,000 bytes
  // moved in the 20 s since the first move, the pace becomes 2,000,000.
  if (pace > 0 && moved_ && sinceMoved > 0)
    pace = std::max(pace, static_cast<double>(counter - moved_counter_) / sinceMoved);
  pace_ = pace;
  return left;
}

int32_t DownloadSpeedMeter::seconds_left_at_pace() const {
  const double pace = pace_.load();
  const uint64_t now_bytes = current.load(), all_bytes = total.load();
  // Worked: 5,000,000 bytes left at 2,000,000 a second is 2.5 s, counted as 3.
  if (pace <= 0 || now_bytes >= all_bytes) return 0;
  return run_time_left::WholeSeconds(static_cast<double>(all_bytes - now_bytes) / pace);
}

void ExtractSpeedMeter::SetStartTime(TimePoint start) {
  std::lock_guard<std::mutex> lock(mutex_);
  start_ = start;
}

ExtractSpeedMeter::TimePoint ExtractSpeedMeter::start_time() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return start_;
}

void ExtractSpeedMeter::ResetRecent() {
  std::lock_guard<std::mutex> lock(mutex_);
  recent_bytes_.Reset();
  recent_files_.Reset();
  files_remaining_ = 0;
  files_pace_ = 0;
}

double ExtractSpeedMeter::files_mean_pace(TimePoint now) const {
  // start_time takes mutex_ itself, so this method holds no lock of its own.
  const double elapsed = SecondsBetween(start_time(), now);
  const uint64_t done = files_done.load();
  return elapsed > 0 && done != 0 ? static_cast<double>(done) / elapsed : 0;
}

void ExtractSpeedMeter::Update(TimePoint now) {
  if (!running || paused) return;
  const int64_t atMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Files move while the bytes to unpack are not known, or no longer move (an update's patches).
  if (const uint64_t files = files_total.load(); files != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t done = files_done.load();
    recent_files_.Add(atMs, done);
    files_pace_ = recent_files_.PerSecond(files > done ? files - done : 0);
    files_remaining_ = static_cast<int32_t>(std::min<double>(recent_files_.SecondsLeft(files), INT32_MAX));
  }
  if (extract_total == 0) return;
  double elapsed = SecondsBetween(start_time(), now);
  if (elapsed <= 0) return;
  const uint64_t done = extracted.load(), base = extracted_at_start.load();
  // Bytes present at the start are left out. Worked: 300 MB done with 100 MB at the start, after
  // 50 s, gives 4 MB a second.
  const uint64_t gained = done > base ? done - base : 0;
  const uint64_t mean = static_cast<uint64_t>(static_cast<double>(gained) / elapsed);
  speed_ = mean;
  const uint64_t all = extract_total.load();
  double recentLeft = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    recent_bytes_.Add(atMs, done);
    recentLeft = recent_bytes_.SecondsLeft(all);
  }
  // With no recent estimate, the mean is used; when the mean is 0 as well, remaining_ keeps its
  // last value.
  if (recentLeft > 0) {
    remaining_ = static_cast<int32_t>(std::min<double>(recentLeft, INT32_MAX));
  } else if (mean != 0) {
    remaining_ = static_cast<int32_t>((all > done ? all - done : 0) / mean);
  }
}
