// Waiting in tests for something another thread or process does: bounded generously, so a slow machine
// never fails a test that is right, while a hang still ends with the caller's failure message.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Polls done until it holds or the limit passes; whether it held.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace testsupport
