/*
 * Caches the installed game's size under a key made of the root, the recorded size and the version
 * record's write time. Count and Counted store a figure together with its key. Known returns the
 * figure only while the key still matches, and otherwise the recorded size. CountLater hands roots
 * to one worker thread that runs Count, and the destructor stops that thread and joins it.
 */
#include "mainwnd/installed_disk_size.h"

#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "core/cache_file.h"
#include "resources/install_record.h"
#include "resources/record_files.h"

namespace mainwnd {

std::u16string InstalledDiskSize::KeyOf(const std::u16string& root, int64_t recorded) {
  if (recorded <= 0) return std::u16string();
  std::error_code error;
  const auto written = std::filesystem::last_write_time(Utf16ToUtf8(root + resources::kVersionRecord), error);
  return root + u'\n' +
         Utf8ToUtf16(std::to_string(recorded) + '\n' + std::to_string(error ? 0 : written.time_since_epoch().count()));
}

void InstalledDiskSize::Count(const std::u16string& root) {
  const int64_t recorded = CacheFile::ReadGameSize();
  const std::u16string key = KeyOf(root, recorded);
  if (key.empty()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked before counting, so a repeated call with unchanged records skips the stat walk. The
    // lock is released before the long count starts.
    if (key == m_key) return;
  }
  // Without a readable manifest the files are not known: the recorded size stands.
  const uint64_t size = resources::InstalledDiskSize(root).value_or(static_cast<uint64_t>(recorded));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_key = key;
  m_size = size;
}

void InstalledDiskSize::Counted(const std::u16string& root, uint64_t counted) {
  const std::u16string key = KeyOf(root, CacheFile::ReadGameSize());
  if (key.empty()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_key = key;
  m_size = counted;
}

uint64_t InstalledDiskSize::Known(const std::u16string& root) {
  const int64_t recorded = CacheFile::ReadGameSize();
  const std::u16string key = KeyOf(root, recorded);
  if (key.empty()) return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  return key == m_key ? m_size : static_cast<uint64_t>(recorded);
}

void InstalledDiskSize::CountLater(const std::u16string& root) {
  std::lock_guard<std::mutex> lock(m_laterMutex);
  m_later = root;
  if (!m_counter.joinable()) {
    m_counter = std::thread([this] {
      std::unique_lock<std::mutex> lock(m_laterMutex);
      for (;;) {
        // The thread wakes when the object is leaving or a root is pending; several CountLater
        // calls made during one count collapse into the latest root.
        m_laterChanged.wait(lock, [this] { return m_leaving || m_later; });
        if (m_leaving) return;
        const std::u16string next = std::move(*m_later);
        m_later.reset();
        // Unlocked while counting, so CountLater can queue the next root meanwhile.
        lock.unlock();
        Count(next);
        lock.lock();
      }
    });
  }
  m_laterChanged.notify_one();
}

InstalledDiskSize::~InstalledDiskSize() {
  {
    std::lock_guard<std::mutex> lock(m_laterMutex);
    m_leaving = true;
  }
  m_laterChanged.notify_one();
  if (m_counter.joinable()) m_counter.join();
}

}  // namespace mainwnd
