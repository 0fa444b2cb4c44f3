// Waiting in tests for something another thread or process does: bounded generously, so a slow machine
// never fails a test that is right, while a hang still ends with the caller's failure message.
#pragma once

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

namespace testsupport {

// The bound of every such wait.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(60);
// The longest time between two looks of a wait.
inline constexpr std::chrono::milliseconds kLongestPause{50};

// Polls done until it holds or the limit passes; whether it held.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Many looks are not free (a script in the page, a walk of /proc, a log read): a wait that does not end
  // within its first looks is looked at less often.
  std::chrono::milliseconds pause(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestPause);
  }
  return true;
}

// Whether the future's value arrived within the limit.
template <typename Future>
bool Arrives(const Future& future, std::chrono::milliseconds limit = kWaitLimit) {
  return future.wait_for(limit) == std::future_status::ready;
}

}  // namespace testsupport
