// Stand-ins for the parts around the transfer machinery: a processor that keeps its "part file" in
// memory (so a resumed start reports what it holds, as a real part file would), an owner that records
// every report, and a CDN folder with a package of known bytes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/download_processor.h"
#include "download/download_tuning.h"
#include "download/http_libcurl_web_request.h"
#include "temp_dir.h"
#include "toolkit/browser_ui_thread.h"
#include "test_files.h"
#include "wait_until.h"

namespace downloadtest {

using testsupport::Bytes;
using testsupport::WriteFile;

using namespace std::chrono_literals;

// Every time constant shortened so retries and windows play out in fractions of a second.
inline DownloadTuning FastTuning() {
  DownloadTuning t;
  t.retryBackoff = 50ms;
  t.retryWindow = 400ms;
  t.stepAside = 200ms;
  t.noDataLimit = 600ms;
  t.watchdogInterval = 100ms;
  t.waitRound = 100ms;
  t.processorRetry = 50ms;
  t.processorGiveUp = 200ms;
  t.slowWindow = 500ms;
  t.slowMinBytesPerSec = 262144;
  t.slowMinRemaining = 64 * 1024;
  t.threadLoopPause = 5ms;
  return t;
}

// A processor whose "part file" is a string that outlives attempts: a start resumes after what it
// holds, a refused write closes it, and faults can be armed.
class MemoryProcessor : public DownloadDataProcessor {
 public:
  explicit MemoryProcessor(const DownloadTaskInfo& task = {}) : DownloadDataProcessor(task) {}

  int DownloadDataStart(int64_t total, int64_t& start) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++starts;
    if (failStarts > 0) {
      --failStarts;
      open = failedStartHoldsFiles;
      return 0;
    }
    if (static_cast<int64_t>(disk.size()) > total) disk.clear();
    start += static_cast<int64_t>(disk.size());
    open = true;
    return 1;
  }
  int DownloadDataComplete() override {
    std::lock_guard<std::mutex> lock(mutex);
    open = false;
    ++completes;
    return 1;
  }
  int DownloadData(const char* data, int length) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (!open) return 0;
    if (refuseWrites > 0) {
      --refuseWrites;
      open = false;
      return 0;
    }
    if (refuseAtSize >= 0 && static_cast<int64_t>(disk.size()) + length > refuseAtSize) {
      refuseAtSize = -1;
      refusedAt = static_cast<int64_t>(disk.size());
      open = false;  // a failed write closes the part file
      return 0;
    }
    disk.append(data, static_cast<std::size_t>(length));
    return 1;
  }
  int GetDownloadData(std::string& out) override {
    std::lock_guard<std::mutex> lock(mutex);
    out = disk;
    return 1;
  }
  int PauseHold() override {
    ++pauseHolds;
    return 1;
  }
  void Reset() override {
    std::lock_guard<std::mutex> lock(mutex);
    disk.clear();
    open = false;
  }
  void DiscardCache() override { Reset(); }
  void CloseFile() override {
    std::lock_guard<std::mutex> lock(mutex);
    open = false;
  }
  void ShowLog() override {}
  WriteRefusal Refusal() const override { return refusal; }

  std::string Held() {
    std::lock_guard<std::mutex> lock(mutex);
    return disk;
  }

  std::mutex mutex;
  std::string disk;
  bool open = false;
  int failStarts = 0;          // the next n starts fail (a part file that cannot be opened)
  // A failing start leaves files open, as a combined range does with the children it opened before one
  // was refused.
  bool failedStartHoldsFiles = false;
  WriteRefusal refusal = WriteRefusal::kOther;  // why starts and chunks are refused
  int64_t refuseAtSize = -1;   // refuse the chunk that would grow the file past this size, once
  int refuseWrites = 0;        // the next n chunks are refused
  int64_t refusedAt = -1;      // what the file held when it refused
  std::atomic<int> starts{0};
  std::atomic<int> completes{0};
  std::atomic<int> pauseHolds{0};
};

// The thread that fires the transfers' no-data watchdogs. Declare it before anything that makes requests:
// a request arms its watchdog when it is made.
class RunningUiThread {
 public:
  RunningUiThread() { EXPECT_TRUE(thread_.Start()); }

 private:
  toolkit::BrowserUiThread thread_;
};

// Polls until the condition holds or the time limit passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = testsupport::kWaitLimit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Waits for a condition on state guarded by a mutex, up to a time limit.
class Events {
 public:
  void Notify(const std::function<void()>& change) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change();
    }
    cv_.notify_all();
  }
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = testsupport::kWaitLimit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, done);
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace downloadtest
