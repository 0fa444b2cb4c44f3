// Turns the tasks of one run into a queue of byte ranges and works it off with at most four download
// threads: files above 256 MiB are split into parts that several threads fetch at once, and small files
// that lie next to each other in one package are joined into one ranged request of about 100 MiB. Pauses,
// stops and restarts the threads, answers their questions (speed limit, thread count, active-thread
// accounting, fatal failures) and reports everything to its owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "download/download_processor.h"
#include "download/download_task_info.h"
#include "download/download_tuning.h"
#include "download/downloader_task.h"
#include "download/transfer_pacer.h"

class DownloaderTaskDispatcher : public DownloaderTask::IHostAccess {
 public:
  static constexpr int kMaxThreads = 4;
  static constexpr int64_t kDefaultMaxBytesPerSec = 51200;

  explicit DownloaderTaskDispatcher(DownloaderTaskProcessor* owner, const DownloadTuning& tuning = {});
  // Ends every transfer and joins every download thread; no owner call is made once it has begun.
  ~DownloaderTaskDispatcher() override;
  DownloaderTaskDispatcher(const DownloaderTaskDispatcher&) = delete;
  DownloaderTaskDispatcher& operator=(const DownloaderTaskDispatcher&) = delete;

  // Queues the run's tasks (split, sorted, combined) behind whatever is still queued and starts threads.
  // A batch that starts no thread because nothing is left to fetch is reported finished at once.
  // onBatchStart runs under the dispatcher's lock once the earlier batch's threads are no longer tracked
  // and before the new batch's threads start: every end report made after it belongs to the new batch.
  int PushTask(const std::vector<DownloadTaskInfo>& tasks, const std::function<void()>& onBatchStart = {});
  // The splitting and sorting step of PushTask.
  std::vector<DownloadTaskInfo> BuildWorkList(const std::vector<DownloadTaskInfo>& tasks) const;
  // The combining step of PushTask: appends the ranges of `work` (sorted by range start) to `queue`.
  void CombineTask(const std::vector<DownloadTaskInfo>& work, std::deque<SegmentDownloadTaskInfo>& queue) const;

  // 1 pauses every running transfer; any other value stops them (each thread ends after its range).
  // A pause is reported (OnStopComplete) once every running thread stands still: its transfer parked, or
  // the thread waiting for the restart instead of taking its next range, or gone. No range is started
  // while paused.
  void StopTask(int mode);
  // Releases every parked transfer and ends the pause.
  void RestartTask();
  // Ends the batch after a transfer gave up for good when nobody will restart it: queued ranges are
  // dropped, the pause ends and every running transfer returns failed without another attempt, so each
  // thread leaves and the owner hears OnAllTasksFinished.
  void AbandonTasks();
  // Every running transfer's processor discards its cached data (part files in progress).
  void ResetActiveProcessors();
  // Download threads of the current batch still inside their loop (parked ones included).
  int GetRunningTaskCount();
  // Drops every range still queued; running threads end when they next find the queue empty.
  void ClearQueue();
  // Type of the next run (1 manifest, 2 resource files, 3 diff manifest).
  void SetTaskType(int type) { m_taskType = type; }
  // The limit of the whole download: the resource-file transfers running at a moment share it. Applies
  // to running transfers at once and to every later attempt.
  void SetSpeedLimit(bool on, int64_t max_bytes_per_sec);

  // DownloaderTask::IHostAccess
  uint64_t CurlGettotalBytesRead(uint64_t bytes) override;
  uint32_t CurlGetStartTick() override;
  int64_t CurlGetMaxBytesPerSec() override { return m_maxBytesPerSec; }
  bool CurlSpeedLimit() override { return m_speedLimitOn; }
  int CurlGetMaxThread() override { return m_maxThreads; }
  TransferPacer* CurlSpeedPacer() override { return &m_pacer; }
  void ReportDownloadFailure(int& kind, CString& message) override;
  int CurlGetActiveThread() override;
  std::optional<uint64_t> DownloadError() override;
  void DownloadRestore(uint64_t generation) override;
  void ResetActiveThread() override;

 private:
  void StartWorkers();
  int GetTask(DownloaderTask* task, SegmentDownloadTaskInfo* out);
  void TaskFinished(DownloaderTask* task);
  DownloadDataProcessor* GetProcessor(const DownloadTaskInfo& task);
  void DownloadFileComplete(const DownloadTaskResultInfo& result);
  void DownloaderStopComplete(DownloaderTask* task);
  void CheckPauseComplete();
  void EndPause();
  bool IsRunning(const DownloaderTask* task) const;

  DownloaderTaskProcessor* const m_owner;
  const DownloadTuning m_tuning;
  const int m_maxThreads = kMaxThreads;

  TransferPacer m_pacer;  // outlives every task, whose transfers book with it

  std::mutex m_accountingMutex;  // taken alone or inside m_mutex, never around it
  int m_activeCount = 0;
  uint64_t m_generation = 0;

  std::recursive_mutex m_mutex;  // the queue, the pool, the running list, stops, restarts and resets
  std::deque<SegmentDownloadTaskInfo> m_queue;
  std::vector<std::unique_ptr<DownloaderTask>> m_tasks;  // every task ever made
  std::deque<DownloaderTask*> m_pool;                    // idle tasks
  std::vector<DownloaderTask*> m_running;                // the current batch's threads
  std::vector<DownloaderTask*> m_detached;               // earlier batches' threads, no longer tracked
  int64_t m_stopCompleteCount = 0;
  bool m_paused = false;                  // no range is handed out until the restart
  bool m_pauseReportDue = false;          // OnStopComplete is owed once every running thread stands still
  std::vector<DownloaderTask*> m_stilled;  // running threads that stand still since the last pause

  std::atomic<bool> m_speedLimitOn{false};
  std::atomic<int64_t> m_maxBytesPerSec{kDefaultMaxBytesPerSec};
  std::atomic<uint64_t> m_totalBytesRead{0};
  std::atomic<uint32_t> m_startTick{0};
  std::atomic<int> m_taskType{0};
  std::atomic<bool> m_quitting{false};
};
