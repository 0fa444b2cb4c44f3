// The long steps of a run's start: reading the installed manifest, walking the work and removal lists for
// links, deleting what the new version removes, handing thousands of files to the download engine. On a
// game of 100,000 files they take seconds, and the main window's thread must not wait for them: there they
// run on a thread of their own, one start after another in the order asked for. A tool or test that drives
// the manager step by step keeps them on its own thread (kCaller), where each start has ended when it
// returns.
//
// The manager decides on the caller's thread what a start does (refused, busy, started) and leaves only
// work whose outcome it already knows to these steps. Operations that change a run wait (WaitUntilDone)
// until the steps asked for before them have run, so they never meet a start half done.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace resources {

class StartSteps {
 public:
  // Where the steps run.
  enum class Place {
    kCaller,  // at once, on the thread that asks
    kWorker,  // queued, on this object's thread
  };

  StartSteps() = default;
  StartSteps(const StartSteps&) = delete;
  StartSteps& operator=(const StartSteps&) = delete;
  ~StartSteps();

  void SetPlace(Place place);
  // Runs steps where the place says. A start's steps (isStart) make StartPending true until they have run.
  void Run(std::function<void()> steps, bool isStart);
  // Whether a start's steps are queued or running.
  bool StartPending() const;
  // Returns once every step asked for so far has run; at once on this object's own thread, whose steps
  // may call back into the manager.
  void WaitUntilDone();

 private:
  void _loop();

  mutable std::mutex m_mutex;  // guards everything below
  std::condition_variable m_wake;  // steps queued, or leaving
  std::condition_variable m_done;  // a step has run
  std::deque<std::pair<std::function<void()>, bool>> m_queue;  // steps, and whether they are a start's
  int m_startsPending = 0;     // starts queued or running
  bool m_running = false;      // a step runs now
  bool m_leaving = false;
  Place m_place = Place::kCaller;
  std::thread m_thread;  // started by the first step queued
  std::thread::id m_threadId;
};

}  // namespace resources
