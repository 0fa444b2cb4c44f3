/*
 * Splits a run's tasks into byte-range parts, merges neighbouring small ones that share a first
 * URL into segments, and hands those segments from one queue to a pool of DownloaderTask threads
 * started by StartWorkers. Each thread pulls work through the GetTask callback and reports back
 * through TaskFinished, DownloadFileComplete and DownloaderStopComplete. These methods share
 * m_queue, m_pool, m_running, m_detached and the pause state under the recursive m_mutex, while
 * the active-thread count and its generation sit behind m_accountingMutex. A pause starts with
 * StopTask(1) and ends with RestartTask, PushTask or AbandonTasks. Its report stays owed until
 * every running thread is in m_stilled or has left.
 */
#include "download/downloader_task_dispatcher.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "core/log.h"

namespace {

// Milliseconds of the steady clock truncated to 32 bits, so the value wraps about every 49.7 days
// (2^32 ms).
uint32_t TickCount() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

CString Decimal(int64_t value) { return Utf8ToUtf16(std::to_string(value)); }

}  // namespace

// One pacer, clocked by the tuning, is returned to every task through CurlSpeedPacer, so all
// transfers book against the same budget.
DownloaderTaskDispatcher::DownloaderTaskDispatcher(DownloaderTaskProcessor* owner, const DownloadTuning& tuning)
    : m_owner(owner), m_tuning(tuning), m_pacer(tuning.pacingClock) {}

DownloaderTaskDispatcher::~DownloaderTaskDispatcher() {
  // The tasks are moved out under the lock but shut down and destroyed outside it, because a
  // thread still finishing calls back into methods that take m_mutex and would wait on this thread
  // while it joins.
  std::vector<std::unique_ptr<DownloaderTask>> tasks;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Set first so that callbacks still arriving return early: GetTask hands out nothing, and
    // TaskFinished, GetProcessor and DownloadFileComplete do nothing.
    m_quitting = true;
    tasks = std::move(m_tasks);
    m_pool.clear();
    m_running.clear();
    m_detached.clear();
  }
  // Every task is told to shut down before the first one is destroyed, so the threads wind down
  // together rather than one after the other.
  for (auto& task : tasks) task->Shutdown();
  tasks.clear();  // joins each thread
}

// A splittable task longer than splitPartSize becomes parts of that size, with the last part
// holding the remainder. All parts of a file share one sizes vector. Example: length 600 with part
// size 256 gives parts = 2 + 1 = 3 and sizes 256, 256, 88, starting at rangeStart, +256 and +512,
// with partIndex 1 to 3 and partCount 3.
std::vector<DownloadTaskInfo> DownloaderTaskDispatcher::BuildWorkList(const std::vector<DownloadTaskInfo>& tasks) const {
  const int64_t part_size = m_tuning.splitPartSize;
  std::vector<DownloadTaskInfo> work;
  work.reserve(tasks.size());
  for (const DownloadTaskInfo& task : tasks) {
    // A task that cannot be split, or fits in one part (equal length included), passes through
    // whole with its part fields untouched.
    if (!task.splittable || task.length <= part_size) {
      work.push_back(task);
      continue;
    }
    const int64_t parts = task.length / part_size + (task.length % part_size != 0 ? 1 : 0);  // cannot overflow
    // partIndex and partCount are 32-bit, so a count beyond UINT32_MAX would wrap. Such a task
    // stays whole instead.
    if (parts > static_cast<int64_t>(UINT32_MAX)) {
      LOG(INFO) << "skip split: too many parts task=" << task.taskKey << " parts=" << parts;
      work.push_back(task);
      continue;
    }
    auto sizes = std::make_shared<std::vector<uint32_t>>();
    sizes->reserve(static_cast<std::size_t>(parts));
    for (int64_t i = 0; i < parts; ++i) {
      // Every part but the last gets part_size. The last gets task.length - i * part_size, which
      // lies between 1 and part_size.
      sizes->push_back(static_cast<uint32_t>(std::min(part_size, task.length - i * part_size)));
    }
    for (int64_t i = 0; i < parts; ++i) {
      DownloadTaskInfo part = task;
      part.rangeStart = task.rangeStart + i * part_size;
      part.length = (*sizes)[static_cast<std::size_t>(i)];
      // Part numbers start at 1. A partCount of 0 or 1 therefore marks an unsplit task, which is
      // what CombineTask tests before merging.
      part.partIndex = static_cast<uint32_t>(i + 1);
      part.partCount = static_cast<uint32_t>(parts);
      part.partSizes = sizes;
      work.push_back(std::move(part));
    }
    LOG(INFO) << "split ordinary resource task=" << task.taskKey << " size=" << task.length
              << " part_size=" << part_size << " parts=" << parts;
  }
  // The sort is stable, so entries with equal starts keep their input order. CombineTask needs
  // ascending starts so that neighbours arrive one after another within each URL group.
  std::stable_sort(work.begin(), work.end(),
                   [](const DownloadTaskInfo& a, const DownloadTaskInfo& b) { return a.rangeStart < b.rangeStart; });
  return work;
}

// Groups tasks by their first URL. Within a group, a task joins the previous segment when both are
// unsplit, the segment is still below combineLimit and the task starts exactly where the segment
// ends. Example with combineLimit 100: tasks at 0 (len 40), 40 (len 50) and 90 (len 30) become one
// segment of 120, because the limit is checked before adding. A task at 130 would open a new
// segment.
void DownloaderTaskDispatcher::CombineTask(const std::vector<DownloadTaskInfo>& work,
                                           std::deque<SegmentDownloadTaskInfo>& queue) const {
  std::map<CString, std::vector<SegmentDownloadTaskInfo>> groups;
  for (const DownloadTaskInfo& task : work) {
    // A task without any URL is dropped here and never queued.
    if (task.urls.empty()) continue;
    // Only the first URL is compared. Later fallback URLs of a merged task are not checked against
    // the segment's.
    std::vector<SegmentDownloadTaskInfo>& ranges = groups[Utf8ToUtf16(task.urls.front())];
    if (!ranges.empty()) {
      SegmentDownloadTaskInfo& range = ranges.back();
      if (range.tasks.back().partCount <= 1 && task.partCount <= 1 && range.length < m_tuning.combineLimit &&
          range.rangeStart + range.length == task.rangeStart) {
        range.tasks.push_back(task);
        range.length += task.length;
        continue;
      }
    }
    ranges.emplace_back(task);
  }
  // New segments go after whatever is still queued from an earlier batch, ordered by the map's URL
  // keys and, within one URL, by range start.
  const std::size_t first_new = queue.size();
  for (auto& [key, ranges] : groups) {
    for (auto& range : ranges) queue.push_back(std::move(range));
  }
  for (std::size_t i = first_new; i < queue.size(); ++i) {
    LOG(INFO) << "SegmentDownloadTaskInfo size " << queue[i].length
              << " size= " << static_cast<double>(queue[i].length) / 1048576.0 << "MB";
  }
}

// Always returns 1. The whole sequence runs under m_mutex, so no thread takes work in between. Old
// threads are untracked and the pause is ended before onBatchStart runs, and the queue is filled
// before StartWorkers, which sizes the thread count to the queue.
int DownloaderTaskDispatcher::PushTask(const std::vector<DownloadTaskInfo>& tasks,
                                       const std::function<void()>& onBatchStart) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Threads of an earlier batch are no longer tracked: they finish what they hold and end.
  m_detached.insert(m_detached.end(), m_running.begin(), m_running.end());
  m_running.clear();
  EndPause();  // a pause of the earlier batch does not hold the new one
  if (onBatchStart) onBatchStart();
  CombineTask(BuildWorkList(tasks), m_queue);
  StartWorkers();
  return 1;
}

// Starts m_maxThreads minus the threads already running, but no more than there are queued
// segments. Example: 4 allowed, 1 running and 2 queued give n = 3, which is cut to 2. It also
// restarts the byte total and start tick that tasks read through CurlGettotalBytesRead and
// CurlGetStartTick, and m_activeCount then counts only the threads started here.
void DownloaderTaskDispatcher::StartWorkers() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  int n = m_maxThreads - static_cast<int>(m_running.size());
  {
    std::lock_guard<std::mutex> accounting(m_accountingMutex);
    m_activeCount = 0;
  }
  if (n <= 0) {
    DebugLog(u"下载线程已达到上限\t" + Decimal(m_maxThreads));
    return;
  }
  DebugLog(u"开始建立下载任务，剩余可用线程\t" + Decimal(n));
  if (static_cast<int>(m_queue.size()) < n) {
    n = static_cast<int>(m_queue.size());
    DebugLog(u"检测到只需要使用线程数\t" + Decimal(n));
  }
  m_totalBytesRead = 0;
  m_startTick = TickCount();
  for (int i = 0; i < n; ++i) {
    DownloaderTask* task = nullptr;
    // Idle pooled tasks are reused before new ones are made. m_tasks owns every task, so pointers
    // in m_pool, m_running and m_detached stay valid until the destructor.
    if (!m_pool.empty()) {
      task = m_pool.front();
      m_pool.pop_front();
    } else {
      m_tasks.push_back(std::make_unique<DownloaderTask>(m_tuning));
      task = m_tasks.back().get();
    }
    // Host and callbacks are set on every start because a pooled task may come from an earlier
    // batch. The lambdas capture the task itself, so GetTask and DownloaderStopComplete know which
    // thread is calling.
    task->SetHost(this);
    task->SetCallbacks({
        [this, task](SegmentDownloadTaskInfo* out) { return GetTask(task, out); },
        [this](DownloaderTask* finished) { TaskFinished(finished); },
        [this](const DownloadTaskInfo& info) { return GetProcessor(info); },
        [this](const DownloadTaskResultInfo& result) { DownloadFileComplete(result); },
        [this, task] { DownloaderStopComplete(task); },
    });
    task->SetType(m_taskType);
    // A task that fails to start goes back to the pool and is not counted as active.
    if (task->Start()) {
      m_running.push_back(task);
      std::lock_guard<std::mutex> accounting(m_accountingMutex);
      ++m_activeCount;
    } else {
      m_pool.push_back(task);
      DebugLog(u"启动下载线程失败\t");
    }
  }
  if (m_running.empty() && !m_quitting) {
    // No thread will ever report this batch finished: nothing was left to fetch.
    LOG(INFO) << "download batch has nothing to transfer";
    if (m_owner) m_owner->OnAllTasksFinished();
  }
}

// Linear search; m_running never holds more than m_maxThreads entries.
bool DownloaderTaskDispatcher::IsRunning(const DownloaderTask* task) const {
  return std::find(m_running.begin(), m_running.end(), task) != m_running.end();
}

// Returns 1 with the next segment moved into out, kPausedNoTask while paused, and 0 when the
// thread should end. The empty-queue test comes before the pause test, so a paused thread with
// nothing left still gets 0.
int DownloaderTaskDispatcher::GetTask(DownloaderTask* task, SegmentDownloadTaskInfo* out) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Only the current batch's threads take its ranges; a thread of an earlier batch ends instead, so that
  // the batch's end is reported only after every one of its ranges was fetched.
  if (m_quitting || m_queue.empty() || !IsRunning(task)) return 0;
  if (m_paused) return DownloaderTask::kPausedNoTask;
  *out = std::move(m_queue.front());
  m_queue.pop_front();
  return 1;
}

// Moves the ending thread back to the pool. A current-batch thread is matched by pointer or by
// GetInstanceID, while a thread of an earlier batch is found in m_detached instead.
void DownloaderTaskDispatcher::TaskFinished(DownloaderTask* task) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_quitting) return;
  bool tracked = false;
  for (auto it = m_running.begin(); it != m_running.end();) {
    if (*it == task || (*it)->GetInstanceID() == task->GetInstanceID()) {
      m_pool.push_back(*it);
      it = m_running.erase(it);
      tracked = true;
    } else {
      ++it;
    }
  }
  auto detached = std::find(m_detached.begin(), m_detached.end(), task);
  if (detached != m_detached.end()) {
    m_detached.erase(detached);
    m_pool.push_back(task);
  }
  // An earlier batch's thread ending neither settles the current pause nor ends the current batch.
  if (!tracked) return;
  // The thread leaves m_stilled as it leaves m_running, so CheckPauseComplete compares counts of
  // current threads only.
  std::erase(m_stilled, task);
  CheckPauseComplete();  // a thread that left its loop stands still for good
  // The owner hears of the batch's end when its last tracked thread ends.
  if (m_running.empty() && m_owner) m_owner->OnAllTasksFinished();
}

// Returns nullptr once quitting or without an owner. Otherwise the owner creates the processor for
// the given task.
DownloadDataProcessor* DownloaderTaskDispatcher::GetProcessor(const DownloadTaskInfo& task) {
  if (m_quitting || !m_owner) return nullptr;
  return m_owner->CreateProcessor(task);
}

// The result is always logged, but it is passed on only while not quitting and with an owner.
void DownloaderTaskDispatcher::DownloadFileComplete(const DownloadTaskResultInfo& result) {
  LOG(INFO) << "DownloaderTaskDispatcher::DownloadFileComplete " << result.result;
  if (m_quitting || !m_owner) return;
  m_owner->OnTaskComplete(result);
}

// A running thread stands still: its request parked, or the thread waits for the restart. Counted
// once per pause; a parked request acknowledges every new stop again.
void DownloaderTaskDispatcher::DownloaderStopComplete(DownloaderTask* task) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Acknowledgements are ignored when no report is owed, when they come from a thread outside the
  // current batch, or when they repeat one already counted. Each running thread therefore counts
  // at most once.
  if (!m_pauseReportDue || !IsRunning(task)) return;
  if (std::find(m_stilled.begin(), m_stilled.end(), task) != m_stilled.end()) return;
  m_stilled.push_back(task);
  LOG(INFO) << "DownloaderTaskDispatcher::DownloaderStopComplete TaskList size  " << m_running.size();
  ++m_stopCompleteCount;
  LOG(INFO) << "DownloaderTaskDispatcher::DownloaderStopComplete stopSize  " << m_stopCompleteCount;
  CheckPauseComplete();
}

// Every caller holds m_mutex. The owed flag is cleared before the owner is called, so later
// acknowledgements or a TaskFinished do not report again. With no thread running, 0 >= 0 reports
// at once.
void DownloaderTaskDispatcher::CheckPauseComplete() {
  if (!m_pauseReportDue || m_stilled.size() < m_running.size()) return;
  m_pauseReportDue = false;
  LOG(INFO) << "DownloaderTaskDispatcher::DownloaderStopComplete ok";
  if (m_owner && !m_quitting) m_owner->OnStopComplete();
}

// Runs under m_mutex from PushTask, RestartTask and AbandonTasks. Dropping the owed report means a
// pause ended this way is never reported complete.
void DownloaderTaskDispatcher::EndPause() {
  m_paused = false;
  m_pauseReportDue = false;
  m_stilled.clear();
}

// Mode 1 pauses: a task holding a request gets ForceStop(1) and acknowledges when it parks, while
// a task between ranges counts as still at once, because GetTask now gives it kPausedNoTask. Any
// other mode clears each run flag and stops the request with that mode, without marking a pause or
// owing a report.
void DownloaderTaskDispatcher::StopTask(int mode) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_stopCompleteCount = 0;
  if (mode == 1) {
    // Every thread acknowledges this pause anew; with no thread running nothing is reported.
    m_paused = true;
    m_stilled.clear();
    m_pauseReportDue = !m_running.empty();
  }
  // Iterates a copy, so a change to m_running made from within the loop under this recursive lock
  // cannot invalidate it.
  for (DownloaderTask* task : std::vector<DownloaderTask*>(m_running)) {
    if (mode == 1) {
      LOG(INFO) << "DownloaderTaskDispatcher::StopTask active = 1";
      if (HttpLibcurlWebRequest* request = task->request()) {
        request->ForceStop(1);
      } else {
        m_stilled.push_back(task);
      }
    } else {
      LOG(INFO) << "DownloaderTaskDispatcher::StopTask active = 0";
      task->ClearRunFlag();
      if (HttpLibcurlWebRequest* request = task->request()) request->ForceStop(mode);
    }
  }
  // Reports at once when the loop counted every running thread, for example when all were between
  // ranges.
  if (mode == 1) CheckPauseComplete();
}

// Ends the pause and restarts the speed measurement. It also restarts the active-thread accounting
// under a new generation, then releases each task that holds a request. A task without one gets
// ranges from GetTask again now that m_paused is false.
void DownloaderTaskDispatcher::RestartTask() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  EndPause();
  m_startTick = TickCount();
  m_totalBytesRead = 0;
  ResetActiveThread();
  for (DownloaderTask* task : m_running) {
    if (task->request()) task->RestartTask();
  }
}

// The queue is emptied and the pause ended first. A thread between ranges then gets 0 from
// GetTask, not kPausedNoTask, and leaves.
void DownloaderTaskDispatcher::AbandonTasks() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_queue.clear();
  EndPause();
  for (DownloaderTask* task : m_running) {
    task->ClearRunFlag();
    if (HttpLibcurlWebRequest* request = task->request()) request->Abandon();
  }
}

// Reaches only tasks holding a request; a task between ranges has no processor here.
void DownloaderTaskDispatcher::ResetActiveProcessors() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (DownloaderTask* task : m_running) {
    if (HttpLibcurlWebRequest* request = task->request()) request->DiscardProcessorCache();
  }
}

int DownloaderTaskDispatcher::GetRunningTaskCount() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return static_cast<int>(m_running.size());
}

void DownloaderTaskDispatcher::ClearQueue() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_queue.clear();
}

// The flag and rate are atomics the tasks read without the lock. The pacer gets 0 when the limit
// is off, and DeliverPaced sends chunks unpaced at 0. Each running request is woken so that a
// paced wait rereads the limit.
void DownloaderTaskDispatcher::SetSpeedLimit(bool on, int64_t max_bytes_per_sec) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_speedLimitOn = on;
  m_maxBytesPerSec = max_bytes_per_sec;
  m_pacer.SetLimit(on ? max_bytes_per_sec : 0);
  for (DownloaderTask* task : m_running) {
    if (HttpLibcurlWebRequest* request = task->request()) request->SpeedLimitChanged();
  }
}

// An atomic add, so threads call it without the lock. It returns the total since StartWorkers or
// RestartTask last set it to 0.
uint64_t DownloaderTaskDispatcher::CurlGettotalBytesRead(uint64_t bytes) { return m_totalBytesRead += bytes; }

// The tick set by the last StartWorkers or RestartTask.
uint32_t DownloaderTaskDispatcher::CurlGetStartTick() { return m_startTick; }

// Pauses every running thread before the owner is told. kind and message are passed on by
// reference as received.
void DownloaderTaskDispatcher::ReportDownloadFailure(int& kind, CString& message) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  StopTask(1);
  if (m_owner && !m_quitting) m_owner->OnDownloadError(kind, message);
}

int DownloaderTaskDispatcher::CurlGetActiveThread() {
  std::lock_guard<std::mutex> accounting(m_accountingMutex);
  return m_activeCount;
}

// A thread about to step aside gives up its active slot. If it is the last active one, nullopt
// tells it to report instead. Example: count 3 becomes 2 and generation 5 is returned. If
// ResetActiveThread then moves to generation 6, DownloadRestore(5) adds nothing.
std::optional<uint64_t> DownloaderTaskDispatcher::DownloadError() {
  std::lock_guard<std::mutex> accounting(m_accountingMutex);
  if (m_activeCount <= 1) return std::nullopt;
  --m_activeCount;
  return m_generation;
}

void DownloaderTaskDispatcher::DownloadRestore(uint64_t generation) {
  std::lock_guard<std::mutex> accounting(m_accountingMutex);
  if (generation == m_generation) ++m_activeCount;
}

// Takes m_mutex before m_accountingMutex, the order the header sets. The new generation keeps
// slots taken earlier from being given back on top of the fresh count.
void DownloaderTaskDispatcher::ResetActiveThread() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  int running = static_cast<int>(m_running.size());
  std::lock_guard<std::mutex> accounting(m_accountingMutex);
  ++m_generation;
  m_activeCount = running;
}
