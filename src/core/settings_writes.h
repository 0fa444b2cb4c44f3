// The one ordered line through which every change of the settings file goes: a thread of its own applies
// the changes one at a time, in the order they were posted, so a thread that answers the user need not wait
// for a synced replace of the file, and two changes never overlap. What a change did is known once it has
// landed: a read of a key waits for the changes of that key posted before it, so it sees them, whichever
// thread posted them.
//
// Any thread may call any function here. Waiting on the writer's own thread returns at once: its changes
// land in order anyway.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class SettingsWrites {
 public:
  using Ticket = uint64_t;

  // The process's line; never destroyed, so a change posted at exit never meets a destroyed line.
  static SettingsWrites& Get();

  // Queues change, which replaces the file at path and sets or removes keys there; it runs on the writer's
  // thread after every change posted before it. Returns at once.
  Ticket Post(std::string path, std::vector<std::string> keys, std::function<void()> change);
  // Returns once the change of ticket has landed.
  void Wait(Ticket ticket);
  // Returns once every change of key at path posted so far has landed.
  void WaitForKey(const std::string& path, const std::string& key);
  // Returns once every change posted so far has landed.
  void WaitForAll();

  // Whether the calling thread is the writer's.
  static bool IsWriterThread();

  // Tests: called on the writer's thread before each change (empty: none), to hold a change back.
  void SetBeforeChangeForTest(std::function<void()> hook);

 private:
  SettingsWrites() = default;
  void Run();
  void WaitUntilLanded(std::unique_lock<std::mutex>& lock, Ticket ticket);

  struct Change {
    Ticket ticket;
    std::string path;
    std::vector<std::string> keys;
    std::function<void()> apply;
  };

  std::mutex mutex_;  // guards everything below
  std::condition_variable posted_;  // a change was queued
  std::condition_variable landed_;  // a change landed
  std::deque<Change> pending_;      // not landed yet, in order; the front one may be applying
  Ticket last_posted_ = 0;
  Ticket last_landed_ = 0;
  bool started_ = false;            // the writer's thread runs
  std::function<void()> before_change_;
};
