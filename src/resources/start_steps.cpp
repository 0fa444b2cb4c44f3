/*
 * Runs steps either at once or on a worker thread that is made when the first step is queued and
 * that runs the queue first in, first out. A step run by the worker that calls Run is run inline.
 * m_startsPending counts a start's steps from the moment they are queued until they have run, and
 * WaitUntilDone blocks on m_done until the queue is empty and no step is running. The destructor
 * sets m_leaving and joins; the loop returns only once the queue is empty, so steps already queued
 * still run.
 */
#include "resources/start_steps.h"

#include <system_error>
#include <utility>

#include "core/log.h"
#include "toolkit/framework_thread.h"

namespace resources {

StartSteps::~StartSteps() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_leaving = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void StartSteps::SetPlace(Place place) {
  // Waits first so that steps already queued run before the place changes.
  WaitUntilDone();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_place = place;
}

void StartSteps::Run(std::function<void()> steps, bool isStart) {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_place == Place::kWorker && !m_thread.joinable()) {
      try {
        m_thread = std::thread(&StartSteps::_loop, this);
        m_threadId = m_thread.get_id();
      } catch (const std::system_error& e) {
        LOG(WARNING) << "the start steps' thread could not be made, they run on the caller: " << e.what();
        m_place = Place::kCaller;
      }
    }
    if (m_place == Place::kWorker && std::this_thread::get_id() != m_threadId) {
      m_queue.emplace_back(std::move(steps), isStart);
      if (isStart) ++m_startsPending;
      lock.unlock();
      m_wake.notify_all();
      return;
    }
  }
  // On the caller, or asked for by a step itself: nothing queued may run between it and its caller.
  toolkit::RunTaskLogged(steps, "start step");
}

bool StartSteps::StartPending() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_startsPending != 0;
}

void StartSteps::WaitUntilDone() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // On the worker, waiting would never end: the step that asks is itself the one m_running marks.
  if (std::this_thread::get_id() == m_threadId) return;
  m_done.wait(lock, [this] { return m_queue.empty() && !m_running; });
}

void StartSteps::_loop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (true) {
    m_wake.wait(lock, [this] { return m_leaving || !m_queue.empty(); });
    if (m_queue.empty()) return;  // leaving, with nothing left to run
    std::pair<std::function<void()>, bool> next = std::move(m_queue.front());
    m_queue.pop_front();
    m_running = true;
    lock.unlock();
    toolkit::RunTaskLogged(next.first, "start step");
    next.first = nullptr;  // what the steps held goes with them, outside the lock
    lock.lock();
    m_running = false;
    // Counted down only after the step has run, so StartPending stays true while it runs.
    if (next.second) --m_startsPending;
    m_done.notify_all();
  }
}

}  // namespace resources
