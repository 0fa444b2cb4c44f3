// One download thread of the dispatcher together with the libcurl request it drives. The thread takes
// combined ranges from the dispatcher one at a time, asks for a processor per task, fetches the range and
// reports every task's result, until the queue is empty or it is told to stop. Idle tasks are pooled and
// reused with their request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "download/download_task_info.h"
#include "download/download_tuning.h"
#include "download/http_libcurl_web_request.h"

// A process-unique number per object (the first is 1), never reused.
class CCustomInstanceID {
 public:
  CCustomInstanceID();
  virtual ~CCustomInstanceID() = default;
  int32_t GetInstanceID() const { return m_instanceId; }

 private:
  int32_t m_instanceId;
};

class DownloaderTask : public CCustomInstanceID, public HttpLibcurlWebRequest::IHostAccess {
 public:
  // The dispatcher's side of the request's questions; same operations as the request's host.
  class IHostAccess {
   public:
    virtual ~IHostAccess() = default;
    virtual uint64_t CurlGettotalBytesRead(uint64_t bytes) = 0;
    virtual uint32_t CurlGetStartTick() = 0;
    virtual int64_t CurlGetMaxBytesPerSec() = 0;
    virtual bool CurlSpeedLimit() = 0;
    virtual int CurlGetMaxThread() = 0;
    virtual TransferPacer* CurlSpeedPacer() = 0;
    virtual void ReportDownloadFailure(int& kind, CString& message) = 0;
    virtual int CurlGetActiveThread() = 0;
    virtual std::optional<uint64_t> DownloadError() = 0;
    virtual void DownloadRestore(uint64_t generation) = 0;
    virtual void ResetActiveThread() = 0;
  };

  // What the get-task callback answers besides 1 (a range was taken) and 0 (the queue is empty, the
  // thread ends): downloads are paused; the thread waits for a restart before it asks again.
  static constexpr int kPausedNoTask = -1;

  using GetTaskCallback = std::function<int(SegmentDownloadTaskInfo*)>;
  using TaskFinishedCallback = std::function<void(DownloaderTask*)>;
  using GetProcessorCallback = std::function<DownloadDataProcessor*(const DownloadTaskInfo&)>;
  using FileCompleteCallback = std::function<void(const DownloadTaskResultInfo&)>;
  using StopCompleteCallback = std::function<void()>;

  struct Callbacks {
    GetTaskCallback getTask;
    TaskFinishedCallback taskFinished;
    GetProcessorCallback getProcessor;
    FileCompleteCallback fileComplete;
    StopCompleteCallback stopComplete;
  };

  explicit DownloaderTask(const DownloadTuning& tuning = {});
  // Ends a running transfer and joins the thread.
  ~DownloaderTask() override;
  DownloaderTask(const DownloaderTask&) = delete;
  DownloaderTask& operator=(const DownloaderTask&) = delete;

  // Set by the dispatcher before every start; safe while the thread runs.
  void SetCallbacks(Callbacks callbacks);
  void SetHost(IHostAccess* host) { m_host = host; }
  void SetType(int type) { m_type = type; }

  // Starts the thread; nonzero when it runs. A task whose thread is still inside its loop is not started
  // twice; one whose thread is just reporting itself finished goes on with its loop instead of ending.
  int Start();
  // The thread's loop.
  unsigned DownloadThread();
  // Releases a parked request: first URL, retry window closed, stop flag cleared.
  void RestartTask();
  // The loop ends after the current range.
  void ClearRunFlag() { m_runFlag = 0; }
  // Calls the stop-complete callback: the thread stands still (parked, or waiting for a restart).
  void NotifyStopComplete();
  // Ends the loop, the transfer and every wait at once; the thread then leaves without reporting.
  void Shutdown();

  // Created at the first start, kept across runs; null before.
  HttpLibcurlWebRequest* request() const { return m_request.get(); }

  // HttpLibcurlWebRequest::IHostAccess: passed on to the dispatcher.
  uint64_t CurlGettotalBytesRead(uint64_t bytes) override;
  uint32_t CurlGetStartTick() override;
  int64_t CurlGetMaxBytesPerSec() override;
  bool CurlSpeedLimit() override;
  int CurlGetMaxThread() override;
  TransferPacer* CurlSpeedPacer() override;
  void ReportDownloadFailure(int& kind, CString& message) override;
  int CurlGetActiveThread() override;
  std::optional<uint64_t> DownloadError() override;
  void DownloadRestore(uint64_t generation) override;
  void ResetActiveThread() override;

 private:
  enum class ThreadState { kIdle, kRunning, kFinishing };

  Callbacks CurrentCallbacks();
  void RunRange(const Callbacks& callbacks, const SegmentDownloadTaskInfo& segment);
  void Pause(DownloadTuning::ms duration);

  const DownloadTuning m_tuning;
  mutable std::mutex m_mutex;  // guards the callbacks, the thread object and the thread state
  std::condition_variable m_wake;
  Callbacks m_callbacks;
  std::thread m_thread;
  ThreadState m_state = ThreadState::kIdle;
  std::atomic<int> m_runFlag{0};
  std::atomic<bool> m_quit{false};
  std::unique_ptr<HttpLibcurlWebRequest> m_request;
  std::atomic<IHostAccess*> m_host{nullptr};
  std::atomic<int> m_type{0};
};
