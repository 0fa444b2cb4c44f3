// The log of a failure that may repeat once per file of a run (a descriptor limit reached while thousands
// of part files open): its first few occurrences are written in full, then one line as its count reaches
// each power of ten, so that the log tells how often it happened without a line per file. Occurrences are
// counted per key (a system error number); a key quiet for kQuietPeriod counts from 1 again, so that a
// later run's failure is written in full again.
//
// Thread rules: Note may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

class RepeatedFailureLog {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr uint64_t kWrittenInFull = 5;
  static constexpr std::chrono::seconds kQuietPeriod{120};

  // What the caller writes for this occurrence.
  enum class Line {
    kNone,    // nothing: the count line at the next power of ten covers it
    kInFull,  // the failure's usual lines
    kCount,   // one line with the count so far instead
  };
  struct Verdict {
    Line line;
    uint64_t count;  // occurrences of the key so far, this one included
  };

  Verdict Note(int key, Clock::time_point now = Clock::now());

 private:
  struct Tally {
    uint64_t count = 0;
    Clock::time_point last;
  };

  std::mutex mutex_;             // guards tallies_
  std::map<int, Tally> tallies_;  // by key; a few system error numbers at most
};
