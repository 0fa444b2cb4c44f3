/*
 * Runs one download thread per DownloaderTask. Start creates the libcurl request once and then the
 * thread. The thread's loop asks the get-task callback for a combined range, joins the per-task
 * processors into one combined processor, fetches the range and reports each task's result.
 * m_mutex guards the callbacks, the thread object and the ThreadState, which goes from kIdle to
 * kRunning at Start and to kFinishing when the loop runs dry; it then returns to kIdle unless a
 * Start came meanwhile. m_quit with m_wake ends every wait at once. The IHostAccess overrides
 * forward to the dispatcher's host.
 */
#include "download/downloader_task.h"

#include <sstream>
#include <vector>

#include "core/log.h"
#include "download/exit_gate.h"
#include "download/segment_download_data_processor.h"

namespace {

// Counter behind CCustomInstanceID; the pre-increment makes the first id 1.
std::atomic<int32_t> g_nextInstanceId{0};

// std::thread::id offers only a stream operator, so its text goes through a string stream.
std::string ThreadIdText(std::thread::id id) {
  std::ostringstream text;
  text << id;
  return text.str();
}

}  // namespace

CCustomInstanceID::CCustomInstanceID() : m_instanceId(++g_nextInstanceId) {}

DownloaderTask::DownloaderTask(const DownloadTuning& tuning) : m_tuning(tuning) {}

// m_runFlag is cleared first so the loop stops even before its next wait. m_quit is set under
// m_mutex before notify_all, so a thread inside Pause cannot test its predicate and then miss the
// wake-up.
void DownloaderTask::Shutdown() {
  m_runFlag = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
  }
  m_wake.notify_all();
  if (m_request) m_request->Shutdown();
}

// The thread object is moved out under the lock, then joined with m_mutex released, because the
// thread itself takes m_mutex while finishing.
DownloaderTask::~DownloaderTask() {
  Shutdown();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    thread = std::move(m_thread);
  }
  if (thread.joinable()) {
    // A thread held by the closed exit gate never ends.
    if (thread.get_id() == std::this_thread::get_id() || ExitGate::Closed()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

void DownloaderTask::SetCallbacks(Callbacks callbacks) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_callbacks = std::move(callbacks);
}

DownloaderTask::Callbacks DownloaderTask::CurrentCallbacks() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_callbacks;
}

// Without a get-task callback the loop could take no work, so Start answers 0. A second Start
// while the loop runs returns 1 and makes no new thread.
int DownloaderTask::Start() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_callbacks.getTask) return 0;
  if (m_state == ThreadState::kRunning && m_runFlag == 1) return 1;
  m_runFlag = 1;
  if (!m_request) {
    m_request = std::make_unique<HttpLibcurlWebRequest>(m_tuning);
    m_request->SetHost(this);
    m_request->SetParkedCallback([this] { NotifyStopComplete(); });
  } else if (m_request->stopped()) {
    m_request->Restart();  // a pause of an earlier batch that ended without a restart
  }
  m_request->SetType(m_type);
  if (m_state != ThreadState::kIdle) {
    // The thread is still alive (reporting itself finished, or told to stop): it takes the new work.
    m_state = ThreadState::kRunning;
    return 1;
  }
  // kIdle means the old thread has passed its last locked step. It is joined with the lock
  // released, so it can still write its exit log lines.
  std::thread previous = std::move(m_thread);
  lock.unlock();
  if (previous.joinable()) previous.join();  // it has left its loop; only its last log lines remain
  lock.lock();
  ExitGate::Install();
  try {
    m_thread = std::thread([this] { DownloadThread(); });
  } catch (const std::system_error& e) {
    m_runFlag = 0;
    LOG(WARNING) << "cannot start a download thread: " << e.what();
    return 0;
  }
  m_state = ThreadState::kRunning;
  lock.unlock();
  DebugLog(u"启动下载线程\t" + Utf8ToUtf16(ThreadIdText(m_thread.get_id())));
  return 1;
}

void DownloaderTask::Pause(DownloadTuning::ms duration) {
  ExitGate::BeginWait();
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Sleeps for `duration` but returns at once when Shutdown sets m_quit; the predicate also
    // covers spurious wake-ups.
    m_wake.wait_for(lock, duration, [this] { return m_quit.load(); });
  }
  ExitGate::EndWait();
}

// Tasks that get no processor are left out of the combined processor. If none gets one, no request
// runs and each task is reported with -1. Example: three tasks, two with processors: the full
// segment length is fetched for those two, and all three are reported with that one result, in
// range order.
void DownloaderTask::RunRange(const Callbacks& callbacks, const SegmentDownloadTaskInfo& segment) {
  std::vector<DownloadDataProcessor*> processors;
  for (const DownloadTaskInfo& task : segment.tasks) {
    DownloadDataProcessor* processor = callbacks.getProcessor ? callbacks.getProcessor(task) : nullptr;
    if (processor) processors.push_back(processor);
  }
  auto combined = std::make_shared<SegmentDownloadDataProcessor>(segment, processors);
  int result = -1;
  if (combined->ChildCount() > 0) {
    result = m_request->Get(segment.urls, combined, segment.rangeStart, segment.length);
    LOG(INFO) << "WebRequest Get ret= " << result;
  }
  for (const DownloadTaskInfo& task : segment.tasks) {
    if (callbacks.fileComplete) callbacks.fileComplete(DownloadTaskResultInfo(task, result));
  }
  if (result != 0) LOG(INFO) << "下载失败  错误代码: " << result;
}

unsigned DownloaderTask::DownloadThread() {
  ExitGate::ThreadStarted();
  LOG(INFO) << "下载线程开始";
  for (;;) {
    // Each round first waits threadLoopPause (100 ms by default). It then rereads the callbacks,
    // which SetCallbacks may replace while the thread runs.
    while (m_runFlag == 1 && !m_quit) {
      Pause(m_tuning.threadLoopPause);
      Callbacks callbacks = CurrentCallbacks();
      SegmentDownloadTaskInfo segment;
      if (m_quit || !callbacks.getTask) break;
      const int taken = callbacks.getTask(&segment);
      if (taken == kPausedNoTask) {
        // Park holds the thread until a restart; the parked callback reports stop-complete, and
        // the loop then asks for work again.
        m_request->Park();
        continue;
      }
      if (taken == 0) break;
      if (m_runFlag < 1) break;
      RunRange(callbacks, segment);
    }
    // kFinishing lets a concurrent Start reuse this thread: if Start sets kRunning while
    // taskFinished runs, the outer loop continues instead of ending. After Shutdown the report is
    // skipped.
    Callbacks callbacks = CurrentCallbacks();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_state = ThreadState::kFinishing;
    }
    if (callbacks.taskFinished && !m_quit) callbacks.taskFinished(this);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state == ThreadState::kRunning && !m_quit) continue;  // started again while finishing
    // m_runFlag is cleared together with the state under the lock, so the next Start sees kIdle
    // and starts a fresh thread.
    m_state = ThreadState::kIdle;
    m_runFlag = 0;
    break;
  }
  DebugLog(u"下载线程退出\t" + Utf8ToUtf16(ThreadIdText(std::this_thread::get_id())));
  LOG(INFO) << "下载线程退出";
  ExitGate::ThreadEnded();
  return 0;
}

// Does nothing before the first Start, when no request exists yet.
void DownloaderTask::RestartTask() {
  if (!m_request) return;
  m_request->Restart();
  LOG(INFO) << "DownloaderTask::RestartTask";
}

void DownloaderTask::NotifyStopComplete() {
  Callbacks callbacks = CurrentCallbacks();
  if (callbacks.stopComplete) callbacks.stopComplete();
}

uint64_t DownloaderTask::CurlGettotalBytesRead(uint64_t bytes) {
  // Each forwarder reads the atomic m_host once into a local, so the check and the call use the
  // same host. Without a host it answers a neutral value.
  if (IHostAccess* host = m_host) return host->CurlGettotalBytesRead(bytes);
  LOG(INFO) << "DownloaderTask  GettotalBytesRead error";
  return 0;
}

uint32_t DownloaderTask::CurlGetStartTick() {
  if (IHostAccess* host = m_host) return host->CurlGetStartTick();
  LOG(INFO) << "DownloaderTask  GetStartTick error";
  return 0;
}

int64_t DownloaderTask::CurlGetMaxBytesPerSec() {
  if (IHostAccess* host = m_host) return host->CurlGetMaxBytesPerSec();
  LOG(INFO) << "DownloaderTask  GetMaxBytesPerSec error";
  return 0;
}

bool DownloaderTask::CurlSpeedLimit() {
  if (IHostAccess* host = m_host) return host->CurlSpeedLimit();
  LOG(INFO) << "DownloaderTask  SpeedLimit error";
  return false;
}

int DownloaderTask::CurlGetMaxThread() {
  if (IHostAccess* host = m_host) return host->CurlGetMaxThread();
  LOG(INFO) << "DownloaderTask  GetMaxThread error";
  return 4;
}

TransferPacer* DownloaderTask::CurlSpeedPacer() {
  IHostAccess* host = m_host;
  return host ? host->CurlSpeedPacer() : nullptr;
}

void DownloaderTask::ReportDownloadFailure(int& kind, CString& message) {
  if (IHostAccess* host = m_host) host->ReportDownloadFailure(kind, message);
}

int DownloaderTask::CurlGetActiveThread() {
  IHostAccess* host = m_host;
  return host ? host->CurlGetActiveThread() : 0;
}

std::optional<uint64_t> DownloaderTask::DownloadError() {
  IHostAccess* host = m_host;
  const std::optional<uint64_t> generation = host ? host->DownloadError() : std::nullopt;
  // nullopt means the host reports no error; only an actual generation is logged, together with
  // the count of remaining active threads.
  if (!generation) return generation;
  LOG(INFO) << "下载线程:" << ThreadIdText(std::this_thread::get_id()) << "异常";
  LOG(INFO) << "剩余活跃线程:" << CurlGetActiveThread();
  return generation;
}

void DownloaderTask::DownloadRestore(uint64_t generation) {
  IHostAccess* host = m_host;
  if (host) host->DownloadRestore(generation);
  LOG(INFO) << "下载线程:" << ThreadIdText(std::this_thread::get_id()) << "恢复";
  LOG(INFO) << "剩余活跃线程:" << CurlGetActiveThread();
}

void DownloaderTask::ResetActiveThread() {
  if (IHostAccess* host = m_host) host->ResetActiveThread();
}
