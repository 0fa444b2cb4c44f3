// The download engine's time constants and thresholds. The defaults are the shipping values; tests
// shorten them so that retries, windows and watchdogs play out in seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

struct DownloadTuning {
  using ms = std::chrono::milliseconds;

  ms retryBackoff{5000};         // sleep before retrying a failed attempt on the same URL
  ms retryWindow{16000};         // retryable failures on one URL for this long move on to the next URL
  ms stepAside{30000};           // wait of a thread whose URLs all failed while others still download
  ms noDataLimit{300000};        // the watchdog ends an attempt that received nothing for longer
  ms watchdogInterval{5000};     // period of the watchdog timer
  ms waitRound{1000};            // longest single wait of the transfer loop
  ms processorRetry{5000};       // pause between tries to make a processor ready
  ms processorGiveUp{60000};     // ... and how long to keep trying
  ms slowWindow{30000};          // speed measurement window of the slow-transfer rule
  int64_t slowMinBytesPerSec = 262144;     // below this over a window: reconnect
  int64_t slowMinRemaining = 20971520;     // the rule applies only while this much is left
  int slowMaxReconnects = 3;               // per range
  ms threadLoopPause{100};       // a download thread's pause before taking the next range
  int64_t splitPartSize = 268435456;   // splittable files above this are fetched in parts of this size
  int64_t combineLimit = 104857600;    // contiguous tasks join a range while it is shorter than this
  std::function<int64_t()> pacingClock;  // microseconds the speed limit is counted in; none: steady clock
};
