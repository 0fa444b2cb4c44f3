/*
 * Downloads one byte range, or a whole file, over libcurl for a download thread, and feeds each
 * received chunk to a DownloadDataProcessor. Get is the loop: each attempt prepares the processor,
 * runs one transfer in RunAttempt, turns the flags into an AttemptOutcome, and lets Perform carry
 * out DecideAttempt's choice to retry, switch URL, park, report or finish. Other threads steer a
 * request only through ForceStop, Restart, Abandon, Shutdown and SpeedLimitChanged, which set
 * flags under parkMutex_, notify parkCv_ and wake the libcurl poll. The write and progress
 * callbacks run on the transferring thread inside curl_multi_perform.
 */
#include "download/http_libcurl_web_request.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "core/log.h"
#include "download/attempt_decision.h"
#include "download/exit_gate.h"
#include "download/manifest_fault.h"
#include "download/web_peers.h"
#include "toolkit/timer.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double MiB(int64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

// Large chunks keep the per-chunk overhead (callbacks, processor locks, file writes) small.
constexpr long kReceiveBufferBytes = 512 * 1024;
// libcurl's own default, the least a range's buffer gets.
constexpr long kMinReceiveBufferBytes = 16 * 1024;

const char kUserAgent[] = "QuorLauncher.exe";

// Smallest slice a limited transfer hands on at a time, so very low limits do not mean tiny writes.
constexpr int64_t kMinPacedSlice = 4096;

std::once_flag g_curlInitOnce;

}  // namespace

// curl_global_init runs once per process, before any handle is made. The watchdog repeats every
// watchdogInterval until weakFlag_ cancels it. If it cannot be armed, stalls are not caught by it.
HttpLibcurlWebRequest::HttpLibcurlWebRequest(const DownloadTuning& tuning) : m_tuning(tuning) {
  std::call_once(g_curlInitOnce, [] { curl_global_init(CURL_GLOBAL_ALL); });
  bool armed = toolkit::TimerManager::AddCancelableTimer(
      weakFlag_, [this] { onTimer(); }, static_cast<uint32_t>(m_tuning.watchdogInterval.count()),
      toolkit::TimerManager::kRepeatForever);
  if (!armed) LOG(WARNING) << "no-data watchdog not armed: no browser UI thread runs";
}

HttpLibcurlWebRequest::~HttpLibcurlWebRequest() {
  // Waits for a watchdog run in progress, so none touches the request after this line.
  weakFlag_.Cancel();
}

// stopSeq_ grows with every stop, so a request that is already parked sees the new stop and
// acknowledges again. The processor is asked to hold, and the poll is woken so the transfer loop
// sees stop_ at once rather than after up to waitRound.
void HttpLibcurlWebRequest::ForceStop(int mode) {
  {
    std::lock_guard<std::mutex> lock(parkMutex_);
    stop_ = 1;
    stopMode_ = mode;
    ++stopSeq_;
  }
  parkCv_.notify_all();  // a parked request acknowledges this stop too; a sleeping one parks
  LOG(INFO) << "HttpLibcurlWebRequest::ForceStop: " << stop_.load();
  {
    std::lock_guard<std::mutex> lock(procMutex_);
    if (auto processor = processor_.lock()) processor->PauseHold();
  }
  WakeTransfer();
}

// Clears both stop and abandon, and leaves restartPending_ for the loop. ApplyPendingRestart then
// resets the URL index, write failures and retry window before the next attempt.
void HttpLibcurlWebRequest::Restart() {
  {
    std::lock_guard<std::mutex> lock(parkMutex_);
    stop_ = 0;
    abandoned_ = false;
    restartPending_ = true;
  }
  parkCv_.notify_all();
}

// abandoned_ makes Get leave its loop with a failure at its next turn. stop_ and the wake-up end
// the transfer and any wait before that.
void HttpLibcurlWebRequest::Abandon() {
  {
    std::lock_guard<std::mutex> lock(parkMutex_);
    abandoned_ = true;
    stop_ = 1;  // ends the attempt in progress and every back-off wait
  }
  parkCv_.notify_all();
  LOG(INFO) << "HttpLibcurlWebRequest::Abandon";
  WakeTransfer();
}

// quit_ ends Park and every wait. Clearing transferRunning_ ends RunAttempt's loop once the poll
// is woken.
void HttpLibcurlWebRequest::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(parkMutex_);
    quit_ = true;
  }
  parkCv_.notify_all();
  transferRunning_ = false;
  WakeTransfer();
}

// multiMutex_ guards multi_, which RunAttempt sets only for the duration of one transfer, so a
// wake-up never reaches a handle already cleaned up.
void HttpLibcurlWebRequest::WakeTransfer() {
  std::lock_guard<std::mutex> lock(multiMutex_);
  if (multi_) curl_multi_wakeup(multi_);
}

// Ends a paced wait in HoldUntilDue, which compares limitSeq_ with the value it read before
// booking.
void HttpLibcurlWebRequest::SpeedLimitChanged() {
  {
    std::lock_guard<std::mutex> lock(parkMutex_);
    ++limitSeq_;
  }
  parkCv_.notify_all();
}

void HttpLibcurlWebRequest::DiscardProcessorCache() {
  std::lock_guard<std::mutex> lock(procMutex_);
  if (auto processor = processor_.lock()) processor->DiscardCache();
}

// Runs on the timer's thread. When a running transfer has received nothing for longer than
// noDataLimit, clearing transferRunning_ ends RunAttempt's loop as an interrupted transfer.
// Example: with a limit of 60000 ms and the last data 61000 ms ago, the transfer ends.
void HttpLibcurlWebRequest::onTimer() {
  int64_t idle = NowMs() - lastDataTime_;
  if (transferRunning_ && idle > m_tuning.noDataLimit.count()) {
    LOG(INFO) << "no-data watchdog timeout idle_seconds=" << idle / 1000;
    transferRunning_ = false;
    WakeTransfer();
  }
}

// Waits while stopped, unless quitting or abandoned. onParked_ is called without the lock once per
// stop sequence. Between acknowledgements the thread is not busy for the exit gate, and EndWait
// runs unlocked because it may hold the thread for good.
void HttpLibcurlWebRequest::Park() {
  std::unique_lock<std::mutex> lock(parkMutex_);
  bool acknowledged = false;
  uint64_t acknowledgedSeq = 0;
  while (stop_ != 0 && !quit_ && !abandoned_) {
    if (!acknowledged || acknowledgedSeq != stopSeq_) {
      acknowledged = true;
      acknowledgedSeq = stopSeq_;
      lock.unlock();
      if (onParked_) onParked_();
      lock.lock();
      continue;
    }
    ExitGate::BeginWait();
    parkCv_.wait(lock, [&] { return stop_ == 0 || quit_ || abandoned_ || stopSeq_ != acknowledgedSeq; });
    lock.unlock();
    ExitGate::EndWait();
    lock.lock();
  }
}

// Back-off and step-aside waits end early on a stop, so that a paused request parks at once.
void HttpLibcurlWebRequest::SleepFor(DownloadTuning::ms duration) {
  // The thread is not busy while it sleeps. Abandon also sets stop_, so it ends the sleep too.
  ExitGate::BeginWait();
  {
    std::unique_lock<std::mutex> lock(parkMutex_);
    parkCv_.wait_for(lock, duration, [this] { return quit_ || stop_ != 0; });
  }
  ExitGate::EndWait();
}

// The message is copied because the host takes it by non-const reference. Without a host nothing
// is reported.
void HttpLibcurlWebRequest::Report(int kind, const CString& message) {
  if (!host_) return;
  CString text = message;
  host_->ReportDownloadFailure(kind, text);
}

void HttpLibcurlWebRequest::CloseRetryWindow() {
  retryWindowOpen_ = false;
  firstFailure_ = 0;
}

// exchange reads and clears the flag in one step, so a Restart that arrives during an attempt is
// applied once, before the next attempt.
void HttpLibcurlWebRequest::ApplyPendingRestart() {
  if (restartPending_.exchange(false)) {
    urlIndex_ = 0;
    writeFailures_ = 0;
    CloseRetryWindow();
  }
}

// A refusal clears processorReady_, so the next attempt restarts the processor. writeRefused_ is
// set only when a processor exists, so a missing processor is not taken for a write failure.
bool HttpLibcurlWebRequest::Deliver(const char* data, size_t bytes) {
  if (!activeProc_ || !activeProc_->DownloadData(data, static_cast<int>(bytes))) {
    LOG(INFO) << "DownloadData error";
    processorReady_ = false;
    writeRefused_ = activeProc_ != nullptr;
    return false;
  }
  downloaded_ += static_cast<int64_t>(bytes);
  return true;
}

// Bytes are held before the processor sees them, so neither the part files nor the progress run ahead of
// the limit; slices of about a sixteenth of a second keep the flow even when libcurl hands over large
// chunks. libcurl's own receive cap is not used: it knows one transfer only, and the budget is shared.
bool HttpLibcurlWebRequest::DeliverPaced(const char* data, size_t bytes) {
  // Example: a limit of 64000 B/s gives slices of max(4000, 4096) = 4096 bytes, so a 512 KiB chunk
  // goes out as 128 slices, each booked before delivery. With limit 0 the chunk goes through as
  // one slice.
  while (bytes > 0) {
    size_t slice = bytes;
    const int64_t limit = pacer_ ? pacer_->Limit() : 0;
    if (limit > 0) {
      slice = std::min<size_t>(slice, static_cast<size_t>(std::max<int64_t>(limit / 16, kMinPacedSlice)));
      if (!HoldUntilDue(static_cast<int64_t>(slice))) return false;
    }
    if (!Deliver(data, slice)) return false;
    data += slice;
    bytes -= slice;
  }
  return true;
}

// Books the bytes with the shared pacer, which returns a delay in microseconds, then waits in
// rounds of at most waitRound until the bytes are due. Returns false on quit, stop or a closed
// gate, so the write callback ends the transfer. Returns true early when the limit changes,
// because the booking was made under the old limit.
bool HttpLibcurlWebRequest::HoldUntilDue(int64_t bytes) {
  const uint64_t seq = limitSeq_;  // read before booking: a change made after the booking ends the wait
  const auto due = std::chrono::steady_clock::now() + std::chrono::microseconds(pacer_->Book(bytes));
  for (;;) {
    if (quit_ || stop_ != 0 || ExitGate::Closed()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= due || limitSeq_ != seq) return true;
    ExitGate::BeginWait();
    {
      std::unique_lock<std::mutex> lock(parkMutex_);
      parkCv_.wait_until(lock, std::min<std::chrono::steady_clock::time_point>(due, now + m_tuning.waitRound),
                         [&] { return quit_ || stop_ != 0 || limitSeq_ != seq; });
    }
    ExitGate::EndWait();
    lastDataTime_ = NowMs();  // a paced transfer is not a stalled one
  }
}

// A range keeps what it holds across attempts as long as the processor took every chunk; after a refusal
// (a part file that failed to open or write) the next attempt starts the processor again, which reopens
// its files and counts the bytes they really hold.
void HttpLibcurlWebRequest::PrepareNextAttempt() {
  // Example: a 1000-byte range with 600 held and the processor still ready resumes at 600. After a
  // refusal, downloaded_ goes back to 0 and _downloadDataStart lets the processor count what its
  // files hold.
  if (Ranged() && processorReady_) {
    resume_ = true;
  } else {
    downloaded_ = 0;
    resume_ = false;
  }
}

// With resume_ the processor keeps its state and the flag is spent. Otherwise the processor is
// started, retrying every processorRetry until processorGiveUp has passed; access denied fails at
// once. Returns true when there is no processor.
bool HttpLibcurlWebRequest::_downloadDataStart() {
  if (!activeProc_) return true;
  if (resume_) {
    resume_ = false;
    return true;
  }
  const int64_t began = NowMs();
  const int64_t base = downloaded_;
  for (;;) {
    // downloaded_ is set back to the base before every try, since a failed start may have changed
    // it.
    downloaded_ = base;
    if (activeProc_->DownloadDataStart(length_, downloaded_)) {
      processorReady_ = true;
      return true;
    }
    processorReady_ = false;
    downloaded_ = base;
    // A refused start keeps nothing open while the request waits or parks: refused at the descriptor
    // limit, whatever it held would keep the process there, and then neither another transfer nor the
    // window could open anything.
    activeProc_->CloseFile();
    if (activeProc_->AccessDenied()) {
      LOG(INFO) << "downloadDataStart refused: no permission to write the part file";
      return false;
    }
    if (NowMs() - began > m_tuning.processorGiveUp.count()) {
      LOG(INFO) << "downloadDataStart error stop";
      return false;
    }
    SleepFor(m_tuning.processorRetry);
    if (quit_ || stop_ != 0) return false;
  }
}

// Returns -1 only when no easy handle can be made. RunAttempt then returns 0 with transferRunning_
// still false.
int HttpLibcurlWebRequest::_curlDownloadInit(const CString& url, int64_t start, int64_t length) {
  easy_ = curl_easy_init();
  if (!easy_) {
    LOG(INFO) << "CURL init failed";
    return -1;
  }
  // Every attempt opens a new connection and keeps none, so a retry after a stall or a slow
  // reconnect never reuses the old connection.
  curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
  std::string url8 = Utf16ToUtf8(url);
  curl_easy_setopt(easy_, CURLOPT_URL, url8.c_str());
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpLibcurlWebRequest::write_callback);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &HttpLibcurlWebRequest::progress_callback);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy_, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpLibcurlWebRequest::header_callback);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  // HTTP codes of 400 and above become a curl error instead of a body, so an error page is never
  // written as file data.
  curl_easy_setopt(easy_, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  LimitToCheckedWebPeers(easy_);
  // libcurl allocates this buffer per request; sized to the range, a small file's stays below the allocator's
  // mapping threshold (core/memory_release.h) instead of being mapped and unmapped for every file.
  const int64_t wanted = Ranged() ? length - downloaded_ : int64_t{kReceiveBufferBytes};
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE,
                   static_cast<long>(std::clamp<int64_t>(wanted, kMinReceiveBufferBytes, kReceiveBufferBytes)));
  // Only resource files are held to the limit; whether it is on is the pacer's to know, so a limit set
  // during the attempt applies at once.
  pacer_ = host_ && Ranged() ? host_->CurlSpeedPacer() : nullptr;
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, kUserAgent);

  // Per-attempt state is reset here, so a slow window, a refused answer or a Content-Range from
  // the last attempt does not carry over.
  lastWriteLog_ = NowMs();
  lastDataTime_ = NowMs();
  slowWindowStart_ = 0;
  slowWindowBytes_ = 0;
  slowReconnectRequested_ = false;
  answerChecked_ = false;
  rangeRefused_ = false;
  contentRange_.clear();

  LOG(INFO) << "curl_easy_perform start= " << MiB(length) << "MB  start= " << start;
  // The request continues after the bytes already held. Example: start 1000, length 500 and 200
  // held ask for 1200-1499.
  attemptFirst_ = start + downloaded_;
  std::string range = std::to_string(attemptFirst_) + "-" + std::to_string(start + length - 1);
  LOG(INFO) << "downlaod range= " << range;
  if (Ranged()) curl_easy_setopt(easy_, CURLOPT_RANGE, range.c_str());
  transferRunning_ = true;
  return 0;
}

// Returns the curl code of the finished transfer. It returns 0 when nothing was requested, when no
// handle could be made, or when the loop was left before libcurl finished. OutcomeOf passes
// transferRunning_, downloaded_ and the status along with it.
int HttpLibcurlWebRequest::RunAttempt(const std::string& url, long* http_status) {
  *http_status = 0;
  transferRunning_ = false;
  rangeRefused_ = false;
  writeRefused_ = false;
  slowReconnectRequested_ = false;
  // A zero-length range, or one whose bytes the processor holds already, needs no request.
  bool request = downloaded_ < length_ || (length_ == 0 && !Ranged());
  if (!request) {
    LOG(INFO) << "range already held, nothing requested size= " << MiB(length_) << "MB  start= " << rangeStart_;
    // Set so that the outcome does not look like an interrupted transfer.
    transferRunning_ = true;
    return 0;
  }
  if (_curlDownloadInit(Utf8ToUtf16(url), rangeStart_, length_) != 0) return 0;

  // A multi handle is used instead of curl_easy_perform, so curl_multi_wakeup can end the poll at
  // once on a stop, shutdown or watchdog timeout.
  CURLM* multi = curl_multi_init();
  curl_multi_add_handle(multi, easy_);
  {
    std::lock_guard<std::mutex> lock(multiMutex_);
    multi_ = multi;
  }
  int running = 0;
  curl_multi_perform(multi, &running);
  // Loops until the transfer ends or a stop, quit, closed gate or cleared transferRunning_
  // interrupts it. Each poll waits at most waitRound, so flags set without a wake-up are still
  // seen.
  while (running && transferRunning_ && !quit_ && stop_ == 0 && !ExitGate::Closed()) {
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(m_tuning.waitRound.count()), nullptr);
    curl_multi_perform(multi, &running);
  }
  int result = 0;
  int pending = 0;
  // Only a DONE message carries a result. When the loop was interrupted there is none, and result
  // stays 0.
  while (CURLMsg* msg = curl_multi_info_read(multi, &pending)) {
    if (msg->msg == CURLMSG_DONE) {
      result = msg->data.result;
      break;
    }
  }
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, http_status);
  {
    // multi_ is cleared under the lock before cleanup, so a concurrent WakeTransfer cannot reach a
    // freed handle.
    std::lock_guard<std::mutex> lock(multiMutex_);
    multi_ = nullptr;
  }
  curl_multi_remove_handle(multi, easy_);
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi);
  easy_ = nullptr;
  LOG(INFO) << "curl_easy_perform end= " << MiB(length_) << "MB  start= " << rangeStart_
            << " http_code=" << *http_status;
  return result;
}

// Takes one snapshot of every flag and count that DecideAttempt needs. otherThreadsActive asks the
// host for its current active count.
AttemptOutcome HttpLibcurlWebRequest::OutcomeOf(int curlResult, long httpStatus, int urlCount, int64_t now) {
  AttemptOutcome outcome;
  outcome.curlResult = curlResult;
  outcome.httpStatus = httpStatus;
  outcome.type = static_cast<DownloadTaskType>(type_.load());
  outcome.stopRequested = stop_ != 0;
  outcome.quitting = quit_;
  outcome.transferRunning = transferRunning_;
  outcome.slowReconnectRequested = slowReconnectRequested_;
  outcome.rangeRefused = rangeRefused_;
  outcome.writeRefused = writeRefused_;
  outcome.accessDenied = writeRefused_ && activeProc_ && activeProc_->AccessDenied();
  outcome.writeFailures = writeFailures_;
  outcome.downloaded = downloaded_;
  outcome.length = length_;
  outcome.urlIndex = urlIndex_;
  outcome.urlCount = urlCount;
  outcome.retryWindowOpen = retryWindowOpen_;
  outcome.sinceFirstFailure = DownloadTuning::ms(now - firstFailure_);
  outcome.retryWindow = m_tuning.retryWindow;
  outcome.otherThreadsActive = host_ && host_->CurlGetActiveThread() > 1;
  return outcome;
}

// Carries out the decision and returns Get's next step: kAttempt to try again, kPark to wait for a
// restart, kComplete or kFinish. Every path that reports sets stop_ first, so the thread parks
// while the host pauses the batch. The manifest give-ups clear stop_ and finish without a report.
HttpLibcurlWebRequest::Step HttpLibcurlWebRequest::Perform(const AttemptDecision& decision,
                                                            const std::vector<std::string>& urls, long httpStatus,
                                                            int64_t now, uint64_t generation) {
  const int result = decision.result;
  const std::string& url = urls[urlIndex_];
  if (decision.shortBody) {
    LOG(INFO) << "short body: got " << downloaded_ << " of " << length_ << " bytes url=" << url;
  }
  const int previous_url = urlIndex_;
  // urlIndex_ takes the decision's index before any case runs, so the next attempt uses it and the
  // logs below that read urls[urlIndex_] show it.
  urlIndex_ = decision.urlIndex;
  const char* curl_text = curl_easy_strerror(static_cast<CURLcode>(result));
  // Steps after an attempt that failed with a code, or was interrupted.
  auto failed = [&] {
    transferRunning_ = false;
    LOG(INFO) << "curl_easy_perform ret = " << result;
  };
  auto failed_retryable = [&] {
    failed();
    lastDataTime_ = now;
  };
  switch (decision.action) {
    // The refusal left processorReady_ false, so PrepareNextAttempt drops the held count and the
    // next attempt restarts the processor, which reopens its part file.
    case AttemptAction::kReopenPartFile:
      transferRunning_ = false;
      ++writeFailures_;
      LOG(INFO) << "part file write failed, opening it again url=" << url;
      PrepareNextAttempt();
      break;
    case AttemptAction::kReportWriteFailure:
      transferRunning_ = false;
      ++writeFailures_;
      // stop_ is set before Report, whose host pauses every thread, so this thread parks along
      // with the rest.
      stop_ = 1;
      Report(PublicInfo::SAVE_FILE_ERROR,
             SaveFailureText(activeProc_ ? activeProc_->Refusal() : WriteRefusal::kOther, false));
      LOG(INFO) << "SAVE_FILE_ERROR write";
      return Step::kPark;
    case AttemptAction::kDiffMissFinish:
      transferRunning_ = false;
      LOG(INFO) << "diff config not found, fallback to full config url=" << url;
      return Step::kFinish;
    case AttemptAction::kSlowReconnect:
      transferRunning_ = false;
      // progress_callback stops asking for reconnects once this count reaches slowMaxReconnects.
      ++slowReconnectCount_;
      LOG(INFO) << "low speed reconnect retry=" << slowReconnectCount_ << "/" << m_tuning.slowMaxReconnects
                << " downloaded_bytes=" << downloaded_ << " remaining_bytes=" << length_ - downloaded_
                << " previous_cdn_index=" << previous_url << " next_cdn_index=" << urlIndex_
                << " action=" << (urls.size() > 1 ? "switch_cdn" : "reconnect_same_cdn");
      CloseRetryWindow();
      PrepareNextAttempt();
      break;
    case AttemptAction::kNextUrlAfterHttpError:
      transferRunning_ = false;
      LOG(INFO) << "change CDN url by http error, code=" << httpStatus << " url=" << urls[urlIndex_];
      CloseRetryWindow();
      PrepareNextAttempt();
      break;
    case AttemptAction::kComplete:
      return Step::kComplete;
    case AttemptAction::kPark:
      return Step::kPark;
    case AttemptAction::kNextUrlNow:
      failed();
      CloseRetryWindow();
      LOG(INFO) << "non-retryable curl error, switch CDN immediately, code=" << result << " message=" << curl_text
                << " url=" << urls[urlIndex_];
      PrepareNextAttempt();
      break;
    case AttemptAction::kReportUnavailable:
      failed();
      CloseRetryWindow();
      stop_ = 1;
      Report(PublicInfo::NETWORK_ERROR, kServerAnsweredErrorText);
      LOG(INFO) << "NON_RETRYABLE_DOWNLOAD_ERROR code=" << result << " message=" << curl_text;
      return Step::kPark;
    case AttemptAction::kManifestGiveUp:
      failed();
      CloseRetryWindow();
      stop_ = 0;
      LOG(INFO) << "CONFIG_NON_RETRYABLE_ERROR code=" << result << " message=" << curl_text;
      return Step::kFinish;
    // The first retryable failure opens the window and records its time; sinceFirstFailure
    // measures later failures against it.
    case AttemptAction::kOpenRetryWindow:
      failed_retryable();
      retryWindowOpen_ = true;
      firstFailure_ = now;
      LOG(INFO) << "http again start " << result;
      SleepFor(m_tuning.retryBackoff);
      PrepareNextAttempt();
      break;
    case AttemptAction::kRetrySameUrl:
      failed_retryable();
      LOG(INFO) << "http again start " << result;
      SleepFor(m_tuning.retryBackoff);
      PrepareNextAttempt();
      break;
    case AttemptAction::kNextUrlAfterWindow:
      failed_retryable();
      LOG(INFO) << "change CDN url:" << urls[urlIndex_];
      PrepareNextAttempt();
      break;
    // Reached only after DownloadError gave up this thread's active slot. After the stepAside
    // sleep the slot is given back with its generation, so a recount by ResetActiveThread in
    // between is not added to.
    case AttemptAction::kStepAside: {
      failed_retryable();
      SleepFor(m_tuning.stepAside);
      PrepareNextAttempt();
      host_->DownloadRestore(generation);
      CloseRetryWindow();
      break;
    }
    case AttemptAction::kReportUnstable:
      failed_retryable();
      stop_ = 1;
      Report(PublicInfo::NETWORK_ERROR, u"网络不稳定，请检测电脑网络");
      LOG(INFO) << "NETWORK_EEOR" << result;
      return Step::kPark;
    // Like kManifestGiveUp, this finishes instead of parking: stop_ is cleared and nothing is
    // reported.
    case AttemptAction::kManifestNetworkGiveUp:
      failed_retryable();
      stop_ = 0;
      LOG(INFO) << "CONFIG_NETWORK_ERROR " << result;
      return Step::kFinish;
  }
  return Step::kAttempt;
}

// Runs until the range finishes, is abandoned or the request shuts down, and returns the last
// decision's result (-1 on shutdown or abandon). activeProc_ keeps the processor alive for the
// whole call, while ForceStop and DiscardProcessorCache reach it through the weak processor_ under
// procMutex_.
int HttpLibcurlWebRequest::Get(const std::vector<std::string>& urls, std::weak_ptr<DownloadDataProcessor> processor,
                               int64_t start, int64_t length) {
  {
    std::lock_guard<std::mutex> lock(procMutex_);
    processor_ = processor;
    activeProc_ = processor.lock();
  }
  // Every per-range field is reset, because one request serves many ranges in turn.
  resume_ = false;
  length_ = length;
  rangeStart_ = start;
  downloaded_ = 0;
  slowReconnectCount_ = 0;
  urlIndex_ = 0;
  processorReady_ = false;
  restartPending_ = false;
  writeFailures_ = 0;
  int result = -1;
  const int url_count = static_cast<int>(urls.size());

  Step step = Step::kAttempt;
  while (step != Step::kFinish) {
    // After the process starts exiting, the exit gate may hold the thread here for good.
    ExitGate::Checkpoint();
    if (quit_) {
      result = -1;
      break;
    }
    if (abandoned_) {
      if (result == 0) result = -1;  // never taken for a finished range
      LOG(INFO) << "range abandoned start= " << rangeStart_ << " result= " << result;
      break;
    }
    if (step == Step::kComplete) {
      // DownloadDataComplete failing is only logged; the range still finishes.
      if (stop_ == 0) {
        CloseRetryWindow();
        if (activeProc_ && stop_ == 0 && !activeProc_->DownloadDataComplete()) LOG(INFO) << "解压失败";
        step = Step::kFinish;
        continue;
      }
      step = Step::kPark;  // stopped since it arrived: after the restart the range is held, nothing is asked
    }
    if (step == Step::kPark) {
      // Called before parking, so held bytes survive the pause while the processor is still ready.
      PrepareNextAttempt();
      Park();  // returns at once when the restart came first
      step = Step::kAttempt;
      continue;
    }

    // A Restart that came during the park or the last attempt resets the URL and failure counts
    // here, before stop_ is checked.
    ApplyPendingRestart();
    if (stop_ != 0) {
      step = Step::kPark;  // stopped before the attempt began: nothing is requested until a restart
      continue;
    }
    if (!_downloadDataStart()) {
      // Reported once, unless a stop or quit already explains the refusal. The refusal kind picks
      // the message.
      if (stop_ == 0 && !quit_) {
        stop_ = 1;
        // A denied access gets the write-failure report of a full disk: the folder must change before a
        // retry can help. A system limit is told as such, never as free space or rights.
        const WriteRefusal refusal = activeProc_ ? activeProc_->Refusal() : WriteRefusal::kOther;
        Report(PublicInfo::SAVE_FILE_ERROR, SaveFailureText(refusal, true));
        if (refusal == WriteRefusal::kAccessDenied) {
          LOG(INFO) << "SAVE_FILE_ERROR access denied";
        } else if (refusal == WriteRefusal::kSystemLimit) {
          LOG(INFO) << "SAVE_FILE_ERROR system limit";
        } else if (refusal == WriteRefusal::kNoSpace) {
          LOG(INFO) << "SAVE_FILE_ERROR no space";
        } else {
          LOG(INFO) << "SAVE_FILE_ERROR" << 0;
        }
      }
      step = Step::kPark;
      continue;
    }
    LOG(INFO) << "downlaod start size= " << MiB(length_) << "MB  start= " << start + downloaded_;
    // Every URL has been tried. A Restart resets urlIndex_ to 0 through ApplyPendingRestart, and
    // on abandon or quit Park returns at once and the loop's top handles it.
    if (urlIndex_ >= url_count) {
      stop_ = 1;  // parked until a restart
      Report(PublicInfo::NETWORK_ERROR, u"下载地址获取失败");
      LOG(INFO) << "NETWORK_EEOR" << 0;
      PrepareNextAttempt();
      Park();
      continue;
    }

    long status = 0;
    const int curl_result = RunAttempt(urls[urlIndex_], &status);
    ExitGate::Checkpoint();
    const int64_t now = NowMs();
    AttemptOutcome outcome = OutcomeOf(curl_result, status, url_count, now);
    AttemptDecision decision = DecideAttempt(outcome);
    // The generation returned with the slot is handed to Perform for DownloadRestore.
    std::optional<uint64_t> generation;
    if (decision.action == AttemptAction::kStepAside && !(generation = host_->DownloadError())) {
      // The others stepped aside at the same moment: this thread is the last one, and reports.
      outcome.otherThreadsActive = false;
      decision = DecideAttempt(outcome);
    }
    result = decision.result;
    step = Perform(decision, urls, status, now, generation.value_or(0));
  }

  // The part file is closed on every way out of the loop.
  transferRunning_ = false;
  if (activeProc_) activeProc_->CloseFile();
  LOG(INFO) << "downlaod real end size= " << MiB(length_) << "MB  start= " << downloaded_ << " dwRet=" << result;
  // From here on no other thread reaches the processor through this request.
  std::lock_guard<std::mutex> lock(procMutex_);
  processor_.reset();
  activeProc_.reset();
  return result;
}

// Keeps the Content-Range value of the latest answer only: a status line clears it, so a
// redirect's or interim answer's header does not survive. The name is matched case-insensitively
// and the value trimmed of leading blanks and trailing CR, LF and spaces. Returning n lets libcurl
// go on.
size_t HttpLibcurlWebRequest::header_callback(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<HttpLibcurlWebRequest*>(self_ptr);
  const size_t n = size * count;
  std::string_view line(data, n);
  static constexpr std::string_view kContentRange = "content-range:";
  if (line.substr(0, 5) == "HTTP/") {
    self->contentRange_.clear();  // a new answer (after a redirect or an interim status)
  } else if (line.size() > kContentRange.size() &&
             strncasecmp(line.data(), kContentRange.data(), kContentRange.size()) == 0) {
    std::string_view value = line.substr(kContentRange.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    self->contentRange_ = value;
  }
  return n;
}

// A 206 passes only when Content-Range names exactly the bytes asked for. A 200 passes only when
// the request began at byte 0 and the announced length equals the range; any other status is
// refused. Example: for 1200-1499, 'bytes 1200-1499/5000' passes and 'bytes 0-1499/5000' is
// refused.
bool HttpLibcurlWebRequest::AnswerMatchesRange() {
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  const int64_t last = rangeStart_ + length_ - 1;
  if (status == 206) {
    long long first_byte = -1, last_byte = -1;
    if (std::sscanf(contentRange_.c_str(), "bytes %lld-%lld/", &first_byte, &last_byte) == 2 &&
        first_byte == attemptFirst_ && last_byte == last) {
      return true;
    }
  } else if (status == 200) {
    curl_off_t content_length = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length);
    if (attemptFirst_ == 0 && content_length == length_) return true;
  }
  LOG(INFO) << "range answer refused http_code=" << status << " content_range=" << contentRange_
            << " requested=" << attemptFirst_ << "-" << last;
  return false;
}

// Returning anything other than n makes libcurl abort the transfer with a write error.
// rangeRefused_, writeRefused_ or stop_, set before returning, tell the decision why.
size_t HttpLibcurlWebRequest::write_callback(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<HttpLibcurlWebRequest*>(self_ptr);
  const size_t n = size * count;
  const int64_t now = NowMs();
  self->lastDataTime_ = now;
  if (now - self->lastWriteLog_ > 30000) {
    LOG(INFO) << "write callback size= " << n;
    self->lastWriteLog_ = now;
  }
  // Checked once per attempt, on the first chunk, when the headers are complete. The announced
  // length goes to the processor, and a ranged answer that does not match is refused before any
  // byte is written.
  if (!self->answerChecked_) {
    self->answerChecked_ = true;
    curl_off_t announced = -1;
    if (self->activeProc_ && curl_easy_getinfo(self->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK)
      self->activeProc_->Announced(announced);
    if (self->Ranged() && !self->AnswerMatchesRange()) {
      self->rangeRefused_ = true;
      return 0;
    }
  }
  // Example: with length 500, 450 held and a chunk of 100, the chunk would pass the end, so the
  // transfer is cut off.
  if (self->Ranged() && self->downloaded_ + static_cast<int64_t>(n) > self->length_) {
    LOG(INFO) << "write callback cur download size > download size";
    return 0;
  }
  if (!self->DeliverPaced(data, n)) {
    if (self->stop_ != 0) LOG(INFO) << "stop";
    return 0;
  }
  // A stop that arrived while this chunk was delivered ends the transfer after it, with the chunk
  // already counted.
  if (self->stop_ != 0) {
    LOG(INFO) << "stop";
    return 0;
  }
  return n;
}

// Asks for a reconnect when a ranged, unlimited transfer with at least slowMinRemaining bytes left
// averages below slowMinBytesPerSec over slowWindow; every other case resets the window. Returning
// 1 makes libcurl abort the transfer, and slowReconnectRequested_ tells the decision why.
int HttpLibcurlWebRequest::progress_callback(void* self_ptr, curl_off_t, curl_off_t received, curl_off_t,
                                             curl_off_t) {
  auto* self = static_cast<HttpLibcurlWebRequest*>(self_ptr);
  const DownloadTuning& tuning = self->m_tuning;
  const int64_t remaining = self->length_ - self->downloaded_;
  if (!self->Ranged() || (self->host_ && self->host_->CurlSpeedLimit()) ||
      self->slowReconnectCount_ >= tuning.slowMaxReconnects || remaining < tuning.slowMinRemaining || received <= 0) {
    self->slowWindowStart_ = 0;
    self->slowWindowBytes_ = received;
    return 0;
  }
  const int64_t now = NowMs();
  // received counts per transfer and drops when a new one starts, which also restarts the window.
  if (self->slowWindowStart_ == 0 || received < self->slowWindowBytes_) {
    self->slowWindowStart_ = now;
    self->slowWindowBytes_ = received;
    return 0;
  }
  const int64_t elapsed = now - self->slowWindowStart_;
  if (elapsed < tuning.slowWindow.count()) return 0;
  // Example: 300000 bytes in 10000 ms gives 30000 B/s. At or above the threshold, the window
  // restarts from now.
  const int64_t rate = (received - self->slowWindowBytes_) * 1000 / elapsed;
  if (rate >= tuning.slowMinBytesPerSec) {
    self->slowWindowStart_ = now;
    self->slowWindowBytes_ = received;
    return 0;
  }
  self->slowReconnectRequested_ = true;
  LOG(INFO) << "low speed reconnect requested average_bytes_per_sec=" << rate
            << " threshold_bytes_per_sec=" << tuning.slowMinBytesPerSec << " duration_ms=" << elapsed
            << " remaining_bytes=" << remaining << " retry=" << self->slowReconnectCount_ + 1 << "/"
            << tuning.slowMaxReconnects;
  return 1;
}
