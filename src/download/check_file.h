// The local file check: compares the installed files with a manifest, by MD5 or by size, deletes every
// file that does not match (so a repair downloads it again; unless asked to keep them) and reports the
// entries of those files.
//
// The work is cut into at most six batches of just over a sixth of the total weight each (a file weighs
// its manifest length), each checked by a thread of its own. Progress reaches the listener on the
// browser UI thread once per interval; the completion arrives on toolkit thread 0 (the main thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/text.h"
#include "core/progress_tracker.h"
#include "download/resource_config_info.h"
#include "toolkit/weak_callback.h"

class CheckFileTool {
 public:
  // The file's MD5 as 32 upper-case hexadecimal digits; empty when the file cannot be opened or read.
  static CString GetFileMd5(const CString& path);
};

// What a worker reads from a local file.
using CheckFileValue = std::variant<int, int64_t, uint64_t, double, CString>;

// One batch, checked on a thread of its own.
class CheckFileBase {
 public:
  class IObserver {
   public:
    // One file's check begins; weight is its manifest length.
    virtual void OnCheckProgress(uint64_t weight) = 0;
    // The batch is done; the map holds its files that failed.
    virtual void CulateFileComplete(ResourceConfigMap corruptFiles) = 0;
    virtual ~IObserver() = default;
  };

  CheckFileBase();
  virtual ~CheckFileBase();  // waits for the worker thread
  CheckFileBase(const CheckFileBase&) = delete;
  CheckFileBase& operator=(const CheckFileBase&) = delete;

  virtual CheckFileValue GetLocalInfo(const CString& path);
  virtual std::string GetName() const = 0;
  virtual bool CheckComparison(const CheckFileValue& local, const ResoureConfigInfo& entry) const = 0;

  void SetListener(IObserver* listener) { listener_ = listener; }
  // Whether a file that fails is deleted; set before the batch starts.
  void SetKeepMismatches(bool keep) { keepMismatches_ = keep; }
  // Starts checking the batch (paths relative to gameRootPath) unless a batch is being checked.
  void GetCorruptFiles(ResourceConfigMap files, CString gameRootPath, uint64_t weight);
  // Waits until the worker thread has ended.
  void Stop();

 private:
  void run();

  CString gameRootPath_;
  ResourceConfigMap files_;
  ResourceConfigMap corruptFiles_;
  std::shared_ptr<std::thread> thread_;
  std::atomic<bool> running_{false};
  uint64_t weight_ = 0;
  IObserver* listener_ = nullptr;
  bool keepMismatches_ = false;
};

class CheckFileMd5 : public CheckFileBase {
 public:
  CheckFileMd5();
  ~CheckFileMd5() override;
  CheckFileValue GetLocalInfo(const CString& path) override;
  std::string GetName() const override { return "CheckFileMd5"; }
  // Letter case does not count: manifests may spell the digest either way.
  bool CheckComparison(const CheckFileValue& local, const ResoureConfigInfo& entry) const override;
};

class CheckFileLength : public CheckFileBase {
 public:
  CheckFileLength();
  ~CheckFileLength() override;
  CheckFileValue GetLocalInfo(const CString& path) override;  // 0 for a missing file
  std::string GetName() const override { return "CheckFileLength"; }
  bool CheckComparison(const CheckFileValue& local, const ResoureConfigInfo& entry) const override;
};

// No working comparison: every file fails. The launcher never selects it.
class CheckFilexxhash : public CheckFileBase {
 public:
  ~CheckFilexxhash() override { Stop(); }
  std::string GetName() const override { return "CheckFilexxhash"; }
  bool CheckComparison(const CheckFileValue&, const ResoureConfigInfo&) const override { return false; }
};

class CheckFileMgr : public CheckFileBase::IObserver,
                     public ProgressTracker::IObserver,
                     public virtual toolkit::SupportWeakCallback {
 public:
  enum CHECK_TYPE { CHECK_MD5 = 1, CHECK_XXHASH = 2, CHECK_LENGTH = 3 };
  // What becomes of a file that fails: deleted, so that a repair fetches it again, or kept, when nothing can
  // fetch it (the manifest could not be read) and a damaged file is still more than none.
  enum class Mismatch { kDelete, kKeep };
  static constexpr int kMaxBatches = 6;

  class IObserver {
   public:
    virtual void CheckFileProgress(uint64_t total, uint64_t done, double speed, double remainingSeconds) = 0;
    // The check has ended; the map holds every entry whose file failed (and was deleted, unless kept).
    virtual void CulateFileComplete(ResourceConfigMap corruptFiles) = 0;
    virtual ~IObserver() = default;
  };

  explicit CheckFileMgr(uint32_t progressIntervalMs = 1000);
  ~CheckFileMgr() override;

  void SetListener(IObserver* listener) { listener_ = listener; }
  // Starts a check of the files under gameRoot + "/game/" (without a root: under the game path the
  // settings hold, when that is an absolute path, else under the default game path); false while a check
  // runs. The check cannot be cancelled; the manager is idle again before the listener hears the
  // completion.
  bool Start(ResourceConfigMap files, CHECK_TYPE type, std::optional<CString> gameRoot = std::nullopt,
             Mismatch mismatch = Mismatch::kDelete);
  // Ends the check; the file list goes with it.
  void Stop();
  bool IsRunning() const { return running_; }
  // Entries of the file list the manager holds: none once a check has ended.
  std::size_t HeldEntries();
  // Files whose check has begun, of all of the last check; checks counts the checks Start has begun, so a
  // caller can tell whether one began since it looked; when the last check's first file began and when the
  // check ended (steady-clock nanoseconds; ended 0 while it runs), for its pace. Any thread.
  struct FileCount {
    uint64_t started = 0;
    uint64_t total = 0;
    uint64_t checks = 0;
    int64_t beganAt = 0;
    int64_t endedAt = 0;
  };
  FileCount Files() const;

  // The batches Start cuts the files into: each closes right after the entry that takes its weight past a
  // sixth of the total; entries of weight 0 after the last cut are left out.
  static std::vector<std::pair<ResourceConfigMap, uint64_t>> MakeBatches(const ResourceConfigMap& files,
                                                                          uint64_t total);

  // CheckFileBase::IObserver, on worker threads.
  void OnCheckProgress(uint64_t weight) override;
  void CulateFileComplete(ResourceConfigMap corruptFiles) override;
  // ProgressTracker::IObserver, on worker threads inside the tracker's lock.
  void onProgress(double speed, double remainingSeconds, uint64_t total, uint64_t done) override;

 private:
  CString _getSavedLocalGameResourcePath();
  void _calculateFileSize();
  std::shared_ptr<CheckFileBase> _createCheckFileWorker(CHECK_TYPE type);
  void EnsureTimer();
  void OnTimer();
  void Complete();

  const uint32_t progressIntervalMs_;
  ResourceConfigMap files_;
  ResourceConfigMap corruptFiles_;
  uint64_t totalWeight_ = 0;
  std::atomic<IObserver*> listener_{nullptr};
  std::atomic<bool> running_{false};
  ProgressTracker tracker_;
  std::mutex stateLock_;  // the worker list, Start against Stop
  std::vector<std::shared_ptr<CheckFileBase>> workers_;
  CHECK_TYPE checkType_ = CHECK_MD5;
  std::mutex mergeLock_;
  std::atomic<int> finishedWorkers_{0};
  std::atomic<int> expectedWorkers_{0};
  std::mutex progressLock_;
  std::atomic<double> lastSpeed_{0};
  std::atomic<double> lastRemaining_{0};
  std::atomic<uint64_t> lastTotal_{0};
  std::atomic<uint64_t> lastDone_{0};
  std::atomic<bool> timerAdded_{false};
  std::atomic<uint64_t> filesStarted_{0};
  std::atomic<uint64_t> filesTotal_{0};
  std::atomic<uint64_t> checks_{0};
  mutable std::mutex timesLock_;  // guards beganAt_ and endedAt_, and a new check's counts against a reader of Files
  int64_t beganAt_ = 0;
  int64_t endedAt_ = 0;
};
