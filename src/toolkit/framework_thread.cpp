/*
 * Runs framework threads. Each FrameworkThread owns a MessageLoop through a shared pointer. Its
 * body makes itself the calling thread's current framework thread, calls Init(), runs the loop
 * until Quit(), then calls Cleanup(). ThreadManager keeps a process-wide map from identifier to a
 * weak pointer to that loop, plus the registering thread's id and a count, so posting by
 * identifier locks the weak pointer and queues straight onto the loop. Registration reads the
 * current framework thread, so it must run on that thread; MainLoopThread does it in Init() and
 * wakes anyone waiting for it.
 */
#include "toolkit/framework_thread.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "core/log.h"

namespace toolkit {

// Runs the task only when it holds a callable; both catches stop here, so a throwing task leaves
// the loop running.
void RunTaskLogged(const Task& task, const char* kind) {
  try {
    if (task) task();
  } catch (const std::exception& e) {
    LOG(WARNING) << kind << " threw: " << e.what();
  } catch (...) {
    LOG(WARNING) << kind << " threw an unknown exception";
  }
}

// The task queue of one framework thread: immediate tasks in posting order, delayed ones by due time.
class MessageLoop {
 public:
  using Clock = std::chrono::steady_clock;

  bool Post(Task task, Clock::time_point due) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set once Run() has finished; from then on nothing is queued and the caller gets false.
    if (ended_) return false;
    delayed_.emplace(due, std::move(task));
    wake_.notify_one();
    return true;
  }

  void Quit() {
    std::lock_guard<std::mutex> lock(mutex_);
    // May come before Run() starts; Run() then skips its loop and goes straight to ending.
    quit_ = true;
    wake_.notify_one();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
      if (delayed_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = delayed_.begin();
      // Waits for the earliest due time; a Post of an earlier task or a Quit() wakes it early, and
      // the loop re-reads the first entry.
      if (first->first > Clock::now()) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      Task task = std::move(first->second);
      delayed_.erase(first);
      // The task runs without the lock, so it can post to its own loop or call Quit() without
      // blocking on the mutex.
      lock.unlock();
      RunTaskLogged(task, "Toolkit task");
      task = nullptr;  // captured state is released on this thread, outside the lock
      lock.lock();
    }
    ended_ = true;
    // Tasks still queued are moved out and destroyed unrun when Run() returns, after the lock is
    // released.
    auto dropped = std::move(delayed_);
    lock.unlock();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  // Keyed by due time; equal keys keep insertion order, so immediate tasks (due now) run in posting order.
  std::multimap<Clock::time_point, Task> delayed_;
  bool quit_ = false;
  bool ended_ = false;
};

namespace {

thread_local FrameworkThread* t_current = nullptr;

struct Registration {
  std::weak_ptr<MessageLoop> loop;
  std::thread::id thread;
  int count = 0;
};

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

std::map<int, Registration>& Registry() {
  static std::map<int, Registration> r;
  return r;
}

std::shared_ptr<MessageLoop> FindLoop(int identifier) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(identifier);
  // The weak pointer no longer locks once the FrameworkThread and its loop are destroyed, so
  // posting then returns false.
  return it == Registry().end() ? nullptr : it->second.loop.lock();
}

}  // namespace

FrameworkThread::FrameworkThread(std::string name)
    : name_(std::move(name)), loop_(std::make_shared<MessageLoop>()) {}

FrameworkThread::~FrameworkThread() {
  Stop();
  CancelWeakCallbacks();
}

void FrameworkThread::RunOnCurrentThreadWithLoop() {
  // Saving the previous value lets it be restored afterwards, so a body run inside another
  // framework thread's task leaves that thread current again.
  FrameworkThread* outer = std::exchange(t_current, this);
  Init();
  loop_->Run();
  Cleanup();
  t_current = outer;
}

bool FrameworkThread::Start() {
  if (thread_.joinable()) return false;
  try {
    thread_ = std::thread([this] { RunOnCurrentThreadWithLoop(); });
  } catch (const std::system_error& e) {
    LOG(WARNING) << "Cannot start thread " << name_ << ": " << e.what();
    return false;
  }
  return true;
}

void FrameworkThread::Stop() {
  if (!thread_.joinable()) return;
  Quit();
  // A thread cannot join itself, so it is detached instead.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // stopped from its own task: the body ends by itself
    return;
  }
  thread_.join();
}

void MainLoopThread::Init() {
  ThreadManager::RegisterThread(kThreadMain);
  std::lock_guard<std::mutex> lock(mutex_);
  registered_ = true;
  changed_.notify_all();
}

void MainLoopThread::Cleanup() {
  ThreadManager::UnregisterThread();
  std::lock_guard<std::mutex> lock(mutex_);
  registered_ = false;
}

void MainLoopThread::WaitUntilRegistered() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return registered_; });
}

void FrameworkThread::PostTask(Task task) { loop_->Post(std::move(task), MessageLoop::Clock::now()); }

void FrameworkThread::PostDelayedTask(Task task, std::chrono::milliseconds delay) {
  loop_->Post(std::move(task), MessageLoop::Clock::now() + delay);
}

void FrameworkThread::Quit() { loop_->Quit(); }

FrameworkThread* FrameworkThread::Current() { return t_current; }

bool ThreadManager::RegisterThread(int self_identifier) {
  FrameworkThread* self = FrameworkThread::Current();
  if (!self) {
    LOG(WARNING) << "RegisterThread " << self_identifier << " outside a framework thread";
    return false;
  }
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registration& reg = Registry()[self_identifier];
  // A repeat by the same thread only raises the count: two RegisterThread(0) calls need two
  // UnregisterThread() calls before 0 is free.
  if (reg.count > 0 && reg.thread != std::this_thread::get_id()) {
    LOG(WARNING) << "RegisterThread " << self_identifier << " is taken by another thread";
    return false;
  }
  reg.loop = self->loop_;
  reg.thread = std::this_thread::get_id();
  ++reg.count;
  return true;
}

void ThreadManager::UnregisterThread() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& registry = Registry();
  // Drops one count from the first identifier, in key order, that this thread holds.
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    if (it->second.thread == std::this_thread::get_id()) {
      if (--it->second.count <= 0) registry.erase(it);
      return;
    }
  }
}

bool ThreadManager::PostTask(int identifier, Task task) {
  auto loop = FindLoop(identifier);
  return loop && loop->Post(std::move(task), MessageLoop::Clock::now());
}

bool ThreadManager::PostDelayedTask(int identifier, Task task, std::chrono::milliseconds delay) {
  auto loop = FindLoop(identifier);
  return loop && loop->Post(std::move(task), MessageLoop::Clock::now() + delay);
}

bool ThreadManager::IsOnThread(int identifier) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(identifier);
  return it != Registry().end() && it->second.thread == std::this_thread::get_id();
}

}  // namespace toolkit
