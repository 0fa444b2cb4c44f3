// What a run does before its files move: it reads the lists of game files (the installed one and the
// server's) and compares them with the files on disk. On a game of 100,000 files that takes seconds, so
// the page is told which of the two it does and how far it is. How fast the last comparison went is kept:
// it is work on the local disk only, the yardstick of a run's end that has not run before. The run writes;
// any thread reads.
#pragma once

#include <atomic>
#include <cstdint>

namespace resources {

class RunPreparation {
 public:
  enum class Step : int { kIdle = 0, kReadingLists = 1, kComparing = 2 };
  struct Snapshot {
    Step step = Step::kIdle;
    uint64_t done = 0;   // entries read, or files compared
    uint64_t total = 0;  // files to compare; 0 while reading (the lists' length is not known before)
  };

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
    // Count before step, so no reader sees the new step with the old count.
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
  // The counter CompareManifests moves while it compares.
  std::atomic<uint64_t>* Counter() { return &m_done; }
  // The comparison just made went through that many entries in that many seconds.
  void Compared(uint64_t entries, double seconds) {
    m_comparedPace = entries != 0 && seconds > 0 ? static_cast<double>(entries) / seconds : 0;
  }
  // Entries the last comparison went through a second; 0 before any (or one too short to time).
  double ComparedPace() const { return m_comparedPace.load(); }
  Snapshot Read() const { return {m_step.load(), m_done.load(), m_total.load()}; }

 private:
  std::atomic<Step> m_step{Step::kIdle};
  std::atomic<uint64_t> m_done{0};
  std::atomic<uint64_t> m_total{0};
  std::atomic<double> m_comparedPace{0};
};

}  // namespace resources
