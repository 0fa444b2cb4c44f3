// Waiting in tests for something another thread or process does: bounded generously, so a slow machine
// never fails a test that is right, while a hang still ends with the caller's failure message.
#pragma once

#include <chrono>
#include <future>
#include <thread>

namespace testsupport {

// The bound of every such wait.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(60);

// Polls done until it holds or the limit passes; whether it held.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether the future's value arrived within the limit.
template <typename Future>
bool Arrives(const Future& future, std::chrono::milliseconds limit = kWaitLimit) {
  return future.wait_for(limit) == std::future_status::ready;
}

}  // namespace testsupport
