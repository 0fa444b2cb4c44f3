/*
 * Counts busy engine threads in one process-wide state, and lets the exit handler wait until that
 * count reaches zero. Thread-local flags mark engine threads. ThreadStarted and EndWait make a
 * thread busy; BeginWait, ThreadEnded and Hold make it idle. Once Close has set closed, a thread
 * reaching ThreadStarted, EndWait or Checkpoint sleeps forever instead of going on.
 */
#include "download/exit_gate.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Never destroyed: engine threads reach it while the process tears its globals down.
struct GateState {
  std::mutex mutex;
  std::condition_variable stillness;
  int busy = 0;
  std::atomic<bool> closed{false};
};

GateState& State() {
  static GateState* state = new GateState();
  return *state;
}

thread_local bool t_engineThread = false;
thread_local bool t_busy = false;

// The caller holds state.mutex. t_busy makes repeated calls no-ops, so each thread adds at most
// one to busy, and a second release cannot push the count below its share.
void SetBusy(GateState& state, bool busy) {
  if (t_busy == busy) return;
  t_busy = busy;
  state.busy += busy ? 1 : -1;
  if (!busy) state.stillness.notify_all();
}

[[noreturn]] void HoldForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// Drops the busy mark under the lock so that a waiting Close can see the count reach zero, then
// sleeps for the rest of the process.
[[noreturn]] void Hold(GateState& state) {
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    SetBusy(state, false);
  }
  HoldForever();
}

void CloseAtExit() { ExitGate::Close(); }

}  // namespace

void ExitGate::Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    State();
    std::atexit(&CloseAtExit);
  });
}

void ExitGate::ThreadStarted() {
  GateState& state = State();
  t_engineThread = true;
  std::unique_lock<std::mutex> lock(state.mutex);
  if (state.closed) {
    lock.unlock();
    HoldForever();  // started while the process exits: it never begins
  }
  SetBusy(state, true);
}

void ExitGate::ThreadEnded() {
  if (!t_engineThread) return;
  GateState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  SetBusy(state, false);
  t_engineThread = false;
}

void ExitGate::BeginWait() {
  if (!t_engineThread) return;
  GateState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  SetBusy(state, false);
}

void ExitGate::EndWait() {
  if (!t_engineThread) return;
  GateState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  if (state.closed) {
    lock.unlock();
    HoldForever();
  }
  SetBusy(state, true);
}

void ExitGate::Checkpoint() {
  if (!t_engineThread) return;
  GateState& state = State();
  // closed is read without the lock. A thread that passes just before Close sets it stays busy
  // until its next wait or checkpoint.
  if (state.closed) Hold(state);
}

bool ExitGate::Closed() { return State().closed; }

bool ExitGate::Close(std::chrono::milliseconds limit) {
  GateState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  state.closed = true;
  // Exit called from an engine thread: that thread runs the clean-up itself.
  SetBusy(state, false);
  // Returns false when the limit passes with some thread still busy.
  return state.stillness.wait_for(lock, limit, [&] { return state.busy == 0; });
}
