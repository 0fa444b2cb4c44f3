// The space the installed game takes on disk, as the game info shows it. Counting it stats every file the
// manifest lists, seconds for a large game: the thread that ends a run counts it (Count), thread 0 has it
// counted on this object's own thread (CountLater), and reads only what was counted (Known). Any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace mainwnd {

class InstalledDiskSize {
 public:
  // Counts the figure for root as its records stand now, unless it is counted already. Never on thread 0.
  void Count(const std::u16string& root);
  // Takes counted as the figure for root as its records stand now, instead of counting it: what a run that
  // has just looked at every listed file and changed none of them found. Any thread.
  void Counted(const std::u16string& root, uint64_t counted);
  // Count, on this object's thread; the latest root asked for is counted once the count under way has ended.
  void CountLater(const std::u16string& root);
  // The counted figure while root's records are as they were counted; otherwise the recorded size of the
  // manifest ("game_size"), which is all that is known without counting. 0 with nothing recorded.
  uint64_t Known(const std::u16string& root);

 private:
  // What the figure depends on: the root, the recorded size and the manifest's time (every run that changes
  // the files rewrites it). Empty when nothing is recorded.
  static std::u16string KeyOf(const std::u16string& root, int64_t recorded);

  std::mutex m_mutex;  // guards m_key and m_size
  std::u16string m_key;
  uint64_t m_size = 0;

  std::mutex m_laterMutex;  // guards m_later and m_leaving
  std::condition_variable m_laterChanged;
  std::optional<std::u16string> m_later;  // the root CountLater asked for, not yet taken up
  bool m_leaving = false;
  std::thread m_counter;  // started by the first CountLater

 public:
  InstalledDiskSize() = default;
  InstalledDiskSize(const InstalledDiskSize&) = delete;
  InstalledDiskSize& operator=(const InstalledDiskSize&) = delete;
  ~InstalledDiskSize();
};

}  // namespace mainwnd
