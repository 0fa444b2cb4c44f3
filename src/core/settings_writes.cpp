#include "core/settings_writes.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace {

thread_local bool t_onWriterThread = false;

}  // namespace

SettingsWrites& SettingsWrites::Get() {
  static SettingsWrites* writes = new SettingsWrites;  // never destroyed
  return *writes;
}

SettingsWrites::Ticket SettingsWrites::Post(std::string path, std::vector<std::string> keys,
                                            std::function<void()> change) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) {
    // Started with the first change and kept for the process: it waits on nothing but this line. A process
    // that ends through exit lets the changes queued so far land first, before the statics they log through
    // are destroyed (those were made before this handler, so they go after it).
    std::thread([this] { Run(); }).detach();
    std::atexit([] { Get().WaitForAll(); });
    started_ = true;
  }
  const Ticket ticket = ++last_posted_;
  pending_.push_back({ticket, std::move(path), std::move(keys), std::move(change)});
  posted_.notify_one();
  return ticket;
}

void SettingsWrites::Run() {
  t_onWriterThread = true;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    posted_.wait(lock, [this] { return !pending_.empty(); });
    // The front stays queued while it applies: a read of its key waits for it.
    const std::function<void()> apply = pending_.front().apply;
    const Ticket ticket = pending_.front().ticket;
    const std::function<void()> hook = before_change_;
    lock.unlock();
    if (hook) hook();
    apply();
    lock.lock();
    pending_.pop_front();
    last_landed_ = ticket;
    landed_.notify_all();
  }
}

bool SettingsWrites::IsWriterThread() { return t_onWriterThread; }

void SettingsWrites::WaitUntilLanded(std::unique_lock<std::mutex>& lock, Ticket ticket) {
  if (IsWriterThread()) return;
  landed_.wait(lock, [this, ticket] { return last_landed_ >= ticket; });
}

void SettingsWrites::Wait(Ticket ticket) {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitUntilLanded(lock, ticket);
}

void SettingsWrites::WaitForKey(const std::string& path, const std::string& key) {
  std::unique_lock<std::mutex> lock(mutex_);
  Ticket last = 0;
  for (const Change& change : pending_) {
    if (change.path == path && std::find(change.keys.begin(), change.keys.end(), key) != change.keys.end())
      last = change.ticket;
  }
  if (last != 0) WaitUntilLanded(lock, last);
}

void SettingsWrites::WaitForAll() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitUntilLanded(lock, last_posted_);
}

void SettingsWrites::SetBeforeChangeForTest(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  before_change_ = std::move(hook);
}
