// What a run does before its files move: it reads the lists of game files (the installed one and the
// server's) and compares them with the files on disk. On a game of 100,000 files that takes seconds, so
// the page is told which of the two it does and how far it is, and when each step began and ended, so that
// a time left can be measured from them. How fast the last comparison went is kept: it is work on the local
// disk only, the yardstick of a run's end that has not run before. The run writes; any thread reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/progress_tracker.h"

namespace resources {

class RunPreparation {
 public:
  enum class Step : int { kIdle = 0, kReadingLists = 1, kComparing = 2 };
  // A step that has ended: what it did and how long it took.
  struct Ended {
    Step step = Step::kIdle;
    uint64_t done = 0;
    double seconds = 0;
  };
  struct Snapshot {
    Step step = Step::kIdle;
    uint64_t done = 0;   // entries read, or files compared
    uint64_t total = 0;  // files to compare; 0 while reading (the lists' length is not known before)
    int64_t since = 0;   // steady-clock nanoseconds when the step began
    int64_t ended = 0;   // ... and when its work ended (what follows has not entered a step); 0 before
    Ended before;        // the step before this one
    uint64_t listed = 0;  // entries of the installed list when it was last read; 0 before
  };

  // Steady-clock nanoseconds: the clock the steps are stamped with, the same the file check stamps its
  // begin and end with, so that the two can be set against each other.
  static int64_t Now() { return ProgressTracker::SteadyNow(nullptr); }

  // The step as the page names it: "reading", "comparing" ("idle" for none).
  static const char* StepName(Step step) {
    switch (step) {
      case Step::kReadingLists: return "reading";
      case Step::kComparing: return "comparing";
      case Step::kIdle: break;
    }
    return "idle";
  }

  // A step begins with nothing done.
  void Enter(Step step, uint64_t total = 0) {
    std::lock_guard<std::mutex> guard(m_timesMutex);
    const int64_t now = Now();
    m_before = {m_step.load(), m_done.load(), static_cast<double>(now - m_since) / 1e9};
    m_since = now;
    m_ended = 0;
    m_done = 0;
    m_total = total;
    m_step = step;
  }
  // A list read after a comparison (a diff after the whole manifest) is a new reading; while reading, the
  // lists add up.
  void KeepReading() {
    if (m_step.load() != Step::kReadingLists) Enter(Step::kReadingLists);
  }
  void Advance() { m_done.fetch_add(1, std::memory_order_relaxed); }
  // Where several entries are taken at once.
  void Advance(uint64_t count) { m_done.fetch_add(count, std::memory_order_relaxed); }
  // The step's work has ended; the run goes on with work of its own before the next step, if any. A
  // comparison's pace is kept until the next comparison that looked at the disk (lookedAtDisk) ends.
  void Finish(bool lookedAtDisk = true) {
    std::lock_guard<std::mutex> guard(m_timesMutex);
    m_ended = Now();
    const uint64_t done = m_done.load();
    if (lookedAtDisk && m_step.load() == Step::kComparing && done != 0 && m_ended > m_since)
      m_comparedPace = static_cast<double>(done) * 1e9 / static_cast<double>(m_ended - m_since);
  }
  // The installed list has been parsed: it holds that many entries (the server's list about as many).
  void Listed(uint64_t entries) {
    std::lock_guard<std::mutex> guard(m_timesMutex);
    m_listed = entries;
  }
  // The counter CompareManifests moves while it compares.
  std::atomic<uint64_t>* Counter() { return &m_done; }
  // Entries the last comparison went through a second; 0 before any.
  double ComparedPace() const { return m_comparedPace.load(); }
  Snapshot Read() const {
    std::lock_guard<std::mutex> guard(m_timesMutex);
    return {m_step.load(), m_done.load(), m_total.load(), m_since, m_ended, m_before, m_listed};
  }

 private:
  std::atomic<Step> m_step{Step::kIdle};
  std::atomic<uint64_t> m_done{0};
  std::atomic<uint64_t> m_total{0};
  std::atomic<double> m_comparedPace{0};
  // Guards m_since, m_ended, m_before and m_listed, and a step's change against a reader: the count moves
  // without it.
  mutable std::mutex m_timesMutex;
  int64_t m_since = Now();
  int64_t m_ended = 0;
  Ended m_before;
  uint64_t m_listed = 0;
};

}  // namespace resources
