#include "toolkit/weak_callback.h"

#include <algorithm>

namespace toolkit {
namespace detail {

bool WeakFlagState::Enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!alive_) return false;
  runners_.push_back(std::this_thread::get_id());
  return true;
}

void WeakFlagState::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(runners_.begin(), runners_.end(), std::this_thread::get_id());
  if (it != runners_.end()) runners_.erase(it);
  idle_.notify_all();
}

void WeakFlagState::Kill() {
  std::unique_lock<std::mutex> lock(mutex_);
  alive_ = false;
  const auto self = std::this_thread::get_id();
  // A callable running on this very thread is the caller itself (or up its stack): waiting for it would
  // never end, and it is past the check already.
  idle_.wait(lock, [&] {
    return std::all_of(runners_.begin(), runners_.end(), [&](std::thread::id id) { return id == self; });
  });
}

bool WeakFlagState::alive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alive_;
}

}  // namespace detail

void WeakCallbackFlag::Cancel() {
  std::shared_ptr<detail::WeakFlagState> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = state_;
  }
  // The fresh token comes only after the wait: a callable still running binds its follow-ups (a reply
  // posting its continuation) to the dead token, so none of them runs on an owner that goes on to die.
  old->Kill();
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == old) state_ = std::make_shared<detail::WeakFlagState>();
}

std::weak_ptr<detail::WeakFlagState> WeakCallbackFlag::Token() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

}  // namespace toolkit
