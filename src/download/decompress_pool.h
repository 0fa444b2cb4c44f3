// The decompression pool: four worker threads that turn downloaded resource files into installed ones.
// A job joins the parts of a split download, unpacks the gzip data and, for a diff, runs the patch tool
// on the installed file; then it reports to its observer, which validates the result.
//
// Files of one resource (folder + key): parts key_N.t, the downloaded or joined gzip key.t, the unpacked
// resource key (or key.diff for a diff payload) and the patch result key.merge. The new content of an
// installed file is left beside it (key.unpacking, key.merge) for the run's check, which renames it over the
// installed file only once it has passed: a failure, a full disk included, never costs the installed file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "download/decompress_observer.h"
#include "download/download_task_info.h"

struct CDNDecompressJob {
  CString folder;      // destination folder; ends with a separator
  CString outputPath;  // folder + key, or folder + key + ".diff" for a diff task
  CString sourcePath;  // folder + key (+ part mark) + ".t": downloaded, or joined from the parts
  DownloadTaskInfo task;
  bool split = false;
  std::vector<CString> parts;  // part files in joining order, part 1 first
  CDNResourceDecompressObserver* observer = nullptr;
};

// Settable defaults of the pool; tests point the tool elsewhere and shorten the limit.
struct DecompressSettings {
  // The patch tool; empty means "hpatchz" beside the running executable.
  std::string patchToolPath;
  // A patch run that takes longer is ended and counts as failed.
  std::chrono::milliseconds patchTimeLimit = std::chrono::minutes(30);
};
DecompressSettings& GetDecompressSettings();

class DecompressThreadPool {
 public:
  static constexpr int kWorkerCount = 4;
  // A diff of a small file costs little CPU: its run mostly waits for the patch tool's process to start
  // and end. Such jobs have runners of their own, more of them than workers, so that those waits overlap.
  // Each runner holds at most three descriptors at a time (the two files of an unpack, or the handle of
  // the running tool), whatever the number of files.
  static constexpr int kPatchRunnerCount = 16;
  // Diffs of files up to this size go to the patch runners; a larger file's patch may hold its size in
  // memory, so those stay with the workers.
  static constexpr int64_t kSmallPatchSize = 4 << 20;

  // The process-wide pool, created on first use and never destroyed; at process exit its workers stand
  // still (exit_gate.h) and queued jobs stay queued, their downloads kept on disk.
  static DecompressThreadPool& Instance();

  DecompressThreadPool() = default;
  ~DecompressThreadPool() { Stop(); }
  DecompressThreadPool(const DecompressThreadPool&) = delete;
  DecompressThreadPool& operator=(const DecompressThreadPool&) = delete;

  // Queues the job and wakes one worker (or patch runner); a job handed over after Stop() is logged and
  // dropped.
  void Enqueue(CDNDecompressJob job);
  void EnsureStarted();
  // Refuses further jobs, lets the workers and runners finish every queued job and joins them.
  void Stop();

 private:
  // Which queue a thread serves.
  enum class Lane { kWorker, kPatchRunner };

  void WorkerLoop(Lane lane);

  std::mutex lock_;  // guards both queues and both flags
  std::condition_variable wake_;         // a job for the workers, or the stop
  std::condition_variable wakeRunner_;   // a job for the patch runners, or the stop
  std::deque<CDNDecompressJob> queue_;        // jobs for the workers
  std::deque<CDNDecompressJob> patchQueue_;   // diffs of small files, for the patch runners
  std::vector<std::thread> workers_;  // the workers, then the patch runners
  bool started_ = false;
  bool stopping_ = false;
};

// The steps for one job, on a worker thread.
void DecompressWorker(CDNDecompressJob job);

// Joins the job's parts into its source file; true when the job is not split or the join succeeded. On a
// failure writeError, when given, holds the errno of a refused create or write of the joined file, else 0.
bool MergeDownloadParts(const CDNDecompressJob& job, int* writeError = nullptr);

using DecompressProgress = std::function<void(int64_t done, int64_t total)>;

// What becomes of a finished unpack or patch result.
enum class ResultPlacement {
  kReplaceTarget,  // renamed over its target at once
  kLeaveBeside,    // left beside its target (StagedResultPath) for a check that puts it in place
};

// Where a job leaves the new content of the installed file at installedPath: the patch result for a diff
// task, the unpacked file otherwise.
CString StagedResultPath(const CString& installedPath, const DownloadTaskInfo& task);

// Renames the staged result of the task over installedPath; false when that fails (the staged file stays).
bool PutStagedResultInPlace(const CString& installedPath, const DownloadTaskInfo& task);

// Unpacks the gzip file at srcPath into outPath + ".unpacking", which replaces outPath once the whole
// stream has been written (or, with kLeaveBeside, stays for a check).
// Returns 1 on success, else 0; openFailed is 1 only when the output could not be created. progress, when
// set and total >= 1, hears (compressed bytes consumed, total) at most every 256 KiB, and (total, total)
// at the end. writeError, when given, holds the errno of a refused create or write of the output, else 0.
int zip_uncompress(const CString& outPath, const CString& srcPath, int& openFailed, const DecompressProgress& progress,
                   int64_t total, int* writeError = nullptr,
                   ResultPlacement placement = ResultPlacement::kReplaceTarget);

// For a diff task (kChangePatched) applies diffPath to folder + key with the patch tool into key + ".merge",
// which then takes the installed file's place (or, with kLeaveBeside, stays for a check); 1 on success or
// for a task that is no diff, else 0 with the installed file untouched.
int RunDiffPatch(const CString& folder, const CString& diffPath, const DownloadTaskInfo& task,
                 ResultPlacement placement = ResultPlacement::kReplaceTarget);
