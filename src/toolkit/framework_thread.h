// Framework threads with a task queue, and the registry that lets any thread post to them by identifier.
//
// The launcher's main thread runs one FrameworkThread ("MainThread") that registers itself as thread
// kThreadMain (0); every task posted through the toolkit runs there:
//
//   toolkit::ThreadManager::PostTask(toolkit::kThreadMain, [] { ... });   // from any thread
//
// Posting to an identifier nobody registered does nothing and returns false.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "toolkit/weak_callback.h"

namespace toolkit {

using Task = std::function<void()>;

// The identifier of the main thread's framework thread.
constexpr int kThreadMain = 0;

// Runs a task; an exception it throws is logged as "<kind> threw" and goes no further, so it cannot
// unwind through a task loop.
void RunTaskLogged(const Task& task, const char* kind);

class MessageLoop;

class FrameworkThread : public virtual SupportWeakCallback {
 public:
  explicit FrameworkThread(std::string name);
  ~FrameworkThread() override;
  FrameworkThread(const FrameworkThread&) = delete;
  FrameworkThread& operator=(const FrameworkThread&) = delete;

  // The thread body on the calling thread: Init(), the task loop until Quit(), Cleanup(). Tasks still
  // queued when the loop ends are dropped without running.
  void RunOnCurrentThreadWithLoop();
  // The same body on a new thread; Stop() quits and joins it. For tests and tools.
  bool Start();
  void Stop();

  // Thread-safe; a task posted after the loop ended is dropped.
  void PostTask(Task task);
  void PostDelayedTask(Task task, std::chrono::milliseconds delay);
  // Ends the loop after the task that is running now; callable from any thread, also before the loop runs.
  void Quit();

  const std::string& name() const { return name_; }
  // The framework thread running on the calling thread, or nullptr.
  static FrameworkThread* Current();

  void MarkQuitProperly() { quit_properly_ = true; }
  bool QuitProperly() const { return quit_properly_; }

 protected:
  // Start hook, on the thread, before the loop.
  virtual void Init() {}
  // End hook, on the thread, after the loop.
  virtual void Cleanup() {}

 private:
  friend class ThreadManager;
  std::string name_;
  std::shared_ptr<MessageLoop> loop_;
  std::thread thread_;
  bool quit_properly_ = false;
};

// A framework thread that is toolkit thread kThreadMain while its loop runs. Tests and headless tools run
// one in place of the launcher's main thread; after Start(), WaitUntilRegistered() returns once posted
// tasks reach it.
class MainLoopThread : public FrameworkThread {
 public:
  MainLoopThread() : FrameworkThread("MainThread") {}
  // Stops here, while Cleanup() is still this class's and can unregister.
  ~MainLoopThread() override { Stop(); }
  void WaitUntilRegistered();

 protected:
  void Init() override;
  void Cleanup() override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool registered_ = false;
};

// Process-wide registry of framework threads by identifier.
class ThreadManager {
 public:
  // Registers the framework thread running on the calling thread under the identifier. The same thread may
  // register again (the registration is counted); another thread under a taken identifier is refused.
  static bool RegisterThread(int self_identifier);
  // Drops one registration of the calling thread; the identifier goes when the count reaches 0.
  static void UnregisterThread();
  // Queue a task on the thread registered under the identifier; false (and nothing queued) when none is.
  static bool PostTask(int identifier, Task task);
  static bool PostDelayedTask(int identifier, Task task, std::chrono::milliseconds delay);
  // True on the thread registered under the identifier.
  static bool IsOnThread(int identifier);
};

}  // namespace toolkit
