// The CDN speed race: every candidate URL fetches the same small leading range at once, and the list is
// rewritten fastest first. Runs on the calling thread and blocks it until the race is over.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class UrlSpeedTester {
 public:
  struct Limits {
    std::chrono::milliseconds race{60000};   // the whole race
    std::chrono::milliseconds probe{60000};  // one probe's own time limit
    std::chrono::milliseconds wait{100};     // longest wait for activity between two turns
  };

  // Rewrites urls in place: one entry per probe that could be made, as libcurl last used it (a redirect
  // gives its target), fastest first; equal speeds keep their order from before the race. A probe that
  // failed or ran out of time counts as speed 0.
  void SortUrlsBySpeed(std::vector<std::string>& urls);

  void SetLimits(const Limits& limits) { limits_ = limits; }
  const Limits& GetLimits() const { return limits_; }

 private:
  Limits limits_;
};
