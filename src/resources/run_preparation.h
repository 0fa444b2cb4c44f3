// What a run does before its files move: it reads the lists of game files (the installed one and the
// server's) and compares them with the files on disk. On a game of 100,000 files that takes seconds, so
// the page is told which of the two it does and how far it is, and when each step began and ended, so that
// a time left can be measured from them. How fast the last comparison went is kept: it is work on the local
// disk only, the yardstick of a run's end that has not run before. The run writes; any thread reads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/progress_tracker.h"

namespace resources {

class RunPreparation {
 public:
  // How many times the server's list counts its bytes as it arrives.
  static constexpr uint64_t kArrivalWeight = 2;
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
    // The reading's bytes: each list counts its bytes as its text is read and again as its entries are taken
    // in (the two take about as long), the server's list twice more as it arrives (its transfer is the least
    // foreseeable part). readTotal holds the lists counted so far; the server's list is in it once its text
    // is read (serversListCounted).
    uint64_t readDone = 0;
    uint64_t readTotal = 0;
    uint64_t installedListBytes = 0;  // the installed list's size this step, about the server's list's too
    bool serversListCounted = false;
  };

  // The bytes of the lists read, of all, as a look at the run sees them: the server's list counts by the length
  // its server announced (0: none) while it arrives (arrived: its bytes so far), and until then by the installed
  // list's size (it lists about as many files).
  struct ListsRead {
    uint64_t done = 0;
    uint64_t total = 0;
  };
  static ListsRead ReadOfAll(const Snapshot& prep, std::optional<uint64_t> arrived, uint64_t announced) {
    ListsRead read{prep.readDone, prep.readTotal};
    if (!prep.serversListCounted) {
      const uint64_t serversList = announced != 0 ? announced : prep.installedListBytes;
      read.total += (kArrivalWeight + 2) * serversList;
      if (arrived) read.done += kArrivalWeight * std::min(*arrived, serversList);
    }
    read.done = std::min(read.done, read.total);
    return read;
  }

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
    m_readDone = 0;
    m_readTotal = 0;
    m_installedListBytes = 0;
    m_serversListCounted = false;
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
  // The installed list, of that many bytes, is to be read.
  void InstalledListToRead(uint64_t bytes) {
    std::lock_guard<std::mutex> guard(m_timesMutex);
    m_installedListBytes = bytes;
    m_readTotal.fetch_add(2 * bytes);
  }
  // The server's list (the manifest, or "diff.json") has arrived whole, bytes long, and is read now. A list
  // read after a comparison begins a reading of its own.
  void ServersListToRead(uint64_t bytes) {
    KeepReading();
    std::lock_guard<std::mutex> guard(m_timesMutex);
    m_serversListCounted = true;
    m_serversListBytes = bytes;
    m_readTotal.fetch_add((kArrivalWeight + 2) * bytes);
    m_readDone.fetch_add(kArrivalWeight * bytes);
  }
  // The counter a parse moves by the characters of the text it has read.
  std::atomic<uint64_t>* ReadBytes() { return &m_readDone; }
  // Entry index (from 0) of count has been taken in from a list of listBytes: its share of them is read.
  void Took(uint64_t listBytes, uint64_t index, uint64_t count) {
    if (count == 0) return;
    m_readDone.fetch_add(listBytes * (index + 1) / count - listBytes * index / count, std::memory_order_relaxed);
  }
  // ... from the server's list last read.
  void TookFromServersList(uint64_t index, uint64_t count) { Took(m_serversListBytes.load(), index, count); }
  // The counter CompareManifests moves while it compares.
  std::atomic<uint64_t>* Counter() { return &m_done; }
  // Entries the last comparison went through a second; 0 before any.
  double ComparedPace() const { return m_comparedPace.load(); }
  Snapshot Read() const {
    std::lock_guard<std::mutex> guard(m_timesMutex);
    return {m_step.load(), m_done.load(), m_total.load(), m_since, m_ended, m_before, m_listed,
            m_readDone.load(), m_readTotal.load(), m_installedListBytes, m_serversListCounted};
  }

 private:
  std::atomic<Step> m_step{Step::kIdle};
  std::atomic<uint64_t> m_done{0};
  std::atomic<uint64_t> m_total{0};
  std::atomic<double> m_comparedPace{0};
  std::atomic<uint64_t> m_readDone{0};
  std::atomic<uint64_t> m_readTotal{0};
  std::atomic<uint64_t> m_serversListBytes{0};
  // Guards m_since, m_ended, m_before, m_listed, m_installedListBytes and m_serversListCounted, and a step's
  // change against a reader: the counts move without it.
  mutable std::mutex m_timesMutex;
  int64_t m_since = Now();
  int64_t m_ended = 0;
  Ended m_before;
  uint64_t m_listed = 0;
  uint64_t m_installedListBytes = 0;
  bool m_serversListCounted = false;
};

}  // namespace resources
