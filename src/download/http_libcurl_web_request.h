// One download thread's libcurl request: fetches one byte range of one CDN resource into one processor,
// trying the candidate URLs in order. It resumes interrupted transfers at the byte where they stopped,
// retries failures that may pass, switches hosts, reconnects transfers that became too slow, ends attempts
// that receive nothing (a watchdog on the browser UI thread) and decides which failures the user sees.
//
// A resource-file range (type 2) is answered by 206 with the matching Content-Range (or by 200 when the
// resource is exactly the requested bytes from offset 0); anything else is refused like an unusable host.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "download/attempt_decision.h"
#include "download/download_processor.h"
#include "download/download_tuning.h"
#include "download/transfer_pacer.h"
#include "toolkit/weak_callback.h"

class HttpLibcurlWebRequest {
 public:
  // What the request asks of the download thread that owns it.
  class IHostAccess {
   public:
    virtual ~IHostAccess() = default;
    virtual uint64_t CurlGettotalBytesRead(uint64_t bytes) = 0;
    virtual uint32_t CurlGetStartTick() = 0;
    virtual int64_t CurlGetMaxBytesPerSec() = 0;
    virtual bool CurlSpeedLimit() = 0;
    virtual int CurlGetMaxThread() = 0;
    // The speed limit shared by every transfer of the engine; null: none.
    virtual TransferPacer* CurlSpeedPacer() = 0;
    // Pauses every transfer and hands kind and message on to the user.
    virtual void ReportDownloadFailure(int& kind, CString& message) = 0;
    virtual int CurlGetActiveThread() = 0;
    // This thread stops counting as active and gets the accounting generation, but only while another
    // thread still counts as active; no value when it is the last one (it reports instead). Checking and
    // stepping aside are one step, so of threads that fail together one is always left to report.
    virtual std::optional<uint64_t> DownloadError() = 0;
    // Counts the thread as active again unless the accounting was reset since `generation`.
    virtual void DownloadRestore(uint64_t generation) = 0;
    virtual void ResetActiveThread() = 0;
  };

  explicit HttpLibcurlWebRequest(const DownloadTuning& tuning = {});
  ~HttpLibcurlWebRequest();
  HttpLibcurlWebRequest(const HttpLibcurlWebRequest&) = delete;
  HttpLibcurlWebRequest& operator=(const HttpLibcurlWebRequest&) = delete;

  // Fetches `length` bytes from `start` (-1: the whole resource). Returns 0 on success, else a libcurl
  // result (22: HTTP status outside 200-299; 33: the answer did not carry the requested range), -1 when
  // no attempt was made before Shutdown. A resource-file range returns only when done: its failures are
  // reported through the host, and the request parks until Restart.
  int Get(const std::vector<std::string>& urls, std::weak_ptr<DownloadDataProcessor> processor, int64_t start,
          int64_t length);

  // Pause (1) or stop (0): the transfer in progress ends at once and Get parks; no new attempt starts
  // until Restart. Any thread.
  void ForceStop(int mode);
  // Waits while the request is stopped. Every time a stop finds it standing still here (no attempt in
  // progress, nothing being written), the parked callback runs first, on the waiting thread. Get parks
  // here; the owning thread also waits here instead of taking new work while stopped.
  void Park();
  // Set by the owner before the first Get.
  void SetParkedCallback(std::function<void()> callback) { onParked_ = std::move(callback); }
  // Clears the stop and abandon flags, starts over at the first URL with the retry window closed, wakes a
  // parked Get.
  void Restart();
  // Ends the running attempt, every wait and Get itself without another attempt (result -1 unless the
  // last attempt failed with a code): the run the range belongs to has failed and nobody restarts it.
  // Until Restart a Get returns at once. Any thread.
  void Abandon();
  // Ends the running attempt, every wait and Get itself (result -1). For the owner's destruction.
  void Shutdown();
  // The host's speed limit changed: a transfer waiting for its bytes to be due goes on at once, and the
  // shared pacer holds its next bytes to the new limit. Any thread.
  void SpeedLimitChanged();
  // DiscardCache of the current processor, if a transfer holds one. Any thread.
  void DiscardProcessorCache();
  // The no-data watchdog; runs on the browser UI thread.
  void onTimer();

  void SetHost(IHostAccess* host) { host_ = host; }
  void SetType(int type) { type_ = type; }
  int type() const { return type_; }
  bool stopped() const { return stop_ != 0; }

 private:
  static size_t write_callback(char* data, size_t size, size_t count, void* self);
  static size_t header_callback(char* data, size_t size, size_t count, void* self);
  static int progress_callback(void* self, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t);

  int _curlDownloadInit(const CString& url, int64_t start, int64_t length);
  bool _downloadDataStart();

  int RunAttempt(const std::string& url, long* http_status);
  // Where Get goes next: another attempt, completing the range that arrived, parking until a restart, or
  // the return. Completing and parking are told apart when the step is taken, not by the stop flag later:
  // a restart may clear it in between.
  enum class Step { kAttempt, kComplete, kPark, kFinish };
  // What the attempt that just ended left behind, read on the download thread.
  AttemptOutcome OutcomeOf(int curlResult, long httpStatus, int urlCount, int64_t now);
  // Carries out the decision: its log lines, back-offs, host calls and reports.
  // generation: what the host's DownloadError gave a thread that steps aside.
  Step Perform(const AttemptDecision& decision, const std::vector<std::string>& urls, long httpStatus, int64_t now,
               uint64_t generation);
  bool AnswerMatchesRange();
  bool Ranged() const { return type_ == kTaskResourceFile; }
  bool IsManifest() const { return type_ == kTaskResourceConfig || type_ == kTaskDiffConfig; }
  void PrepareNextAttempt();
  void SleepFor(DownloadTuning::ms duration);
  // Ends the transfer loop's current wait so that it sees a changed flag at once. Any thread.
  void WakeTransfer();
  void Report(int kind, const CString& message);
  void CloseRetryWindow();
  void ApplyPendingRestart();
  // Hands a chunk to the processor, under a speed limit in slices, each once the limit allows it. False
  // when the chunk was refused or a stop, shutdown or exit ended a wait; the attempt then ends.
  bool DeliverPaced(const char* data, size_t bytes);
  // Books `bytes` with the pacer and waits until they are due. False when a stop, shutdown or exit ended
  // the wait; a new limit ends it too, but the bytes then go on (the pacer holds the next ones).
  bool HoldUntilDue(int64_t bytes);
  bool Deliver(const char* data, size_t bytes);

  const DownloadTuning m_tuning;
  std::atomic<int> stop_{0};
  std::atomic<int> stopMode_{0};
  IHostAccess* host_ = nullptr;
  std::atomic<int> type_{kTaskResourceConfig};

  // The processor of the current Get: the weak reference other threads reach it through, and the
  // download thread's own hold on it for the length of the call.
  std::mutex procMutex_;
  std::weak_ptr<DownloadDataProcessor> processor_;
  std::shared_ptr<DownloadDataProcessor> activeProc_;
  bool processorReady_ = false;  // the last start succeeded and no chunk was refused since

  int64_t downloaded_ = 0;  // bytes of the range the processor holds and accepted
  int64_t length_ = 0;
  int64_t rangeStart_ = -1;
  int64_t attemptFirst_ = 0;  // first byte asked for by the attempt in progress
  CURL* easy_ = nullptr;
  bool resume_ = false;

  std::mutex parkMutex_;
  std::condition_variable parkCv_;
  uint64_t stopSeq_ = 0;  // grows with every ForceStop; guarded by parkMutex_
  std::function<void()> onParked_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> abandoned_{false};  // written under parkMutex_
  std::atomic<bool> restartPending_{false};

  int64_t lastWriteLog_ = 0;
  std::atomic<int64_t> lastDataTime_{0};
  std::atomic<bool> transferRunning_{false};
  int64_t firstFailure_ = 0;
  bool retryWindowOpen_ = false;
  int urlIndex_ = 0;
  int64_t slowWindowStart_ = 0;
  int64_t slowWindowBytes_ = 0;
  bool slowReconnectRequested_ = false;
  int slowReconnectCount_ = 0;

  // Per attempt: the answer's check.
  bool answerChecked_ = false;
  bool rangeRefused_ = false;
  bool writeRefused_ = false;  // the processor refused a chunk: its part file could not be written
  int writeFailures_ = 0;      // attempts of this range that ended so, since the Get or the last restart
  std::string contentRange_;

  std::mutex multiMutex_;  // guards multi_ for wake-ups from other threads
  CURLM* multi_ = nullptr;
  std::atomic<uint64_t> limitSeq_{0};  // grows with every change of the limit; written under parkMutex_
  TransferPacer* pacer_ = nullptr;     // of the attempt in progress (resource files only); download thread

  toolkit::WeakCallbackFlag weakFlag_;
};
