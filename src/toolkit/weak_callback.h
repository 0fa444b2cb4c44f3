// Weak callbacks: callables bound to an owner's flag do nothing once the owner is gone.
//
// An owner holds a WeakCallbackFlag (usually by deriving from SupportWeakCallback) and binds its
// continuations to it. Cancel() (also run by the flag's destructor) turns every callable bound so far into
// a no-op and waits until those already running on other threads have returned, so no callable touches the
// owner after Cancel() returns; what those bind while Cancel() waits is dropped as well. Callables may be
// copied, moved and outlive the flag.
//
// Rules for owners whose callables run on other threads (timers, posted tasks):
// - call CancelWeakCallbacks() first thing in the destructor: a base-class flag is otherwise destroyed
//   only after the derived members are gone;
// - do not hold a lock that one of the callables takes while cancelling, or the wait cannot end.
// A callable that cancels its own owner's flag (directly or by deleting the owner) does not wait for itself.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace toolkit {

namespace detail {

// The token shared by one owner and its bound callables.
class WeakFlagState {
 public:
  // Marks the calling thread as running a callable; false when the owner is already gone.
  bool Enter();
  void Leave();
  // Makes the token dead and waits for callables running on other threads.
  void Kill();
  bool alive() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool alive_ = true;
  std::vector<std::thread::id> runners_;
};

// Enter/Leave around one run of a bound callable.
class WeakRunScope {
 public:
  explicit WeakRunScope(const std::shared_ptr<WeakFlagState>& state)
      : state_(state), entered_(state_ && state_->Enter()) {}
  ~WeakRunScope() {
    if (entered_) state_->Leave();
  }
  WeakRunScope(const WeakRunScope&) = delete;
  WeakRunScope& operator=(const WeakRunScope&) = delete;
  bool entered() const { return entered_; }

 private:
  std::shared_ptr<WeakFlagState> state_;
  bool entered_;
};

}  // namespace detail

// A callable that runs F only while the flag it was bound to is alive. When the owner is gone the call does
// nothing and returns a value-initialised result.
template <typename F>
class WeakCallback {
 public:
  WeakCallback(std::weak_ptr<detail::WeakFlagState> flag, F f) : flag_(std::move(flag)), f_(std::move(f)) {}

  template <typename... Args>
  auto operator()(Args&&... args) const -> decltype(std::declval<const F&>()(std::forward<Args>(args)...)) {
    using Result = decltype(f_(std::forward<Args>(args)...));
    detail::WeakRunScope scope(flag_.lock());
    if (!scope.entered()) {
      if constexpr (std::is_void_v<Result>) return;
      else return Result{};
    }
    return f_(std::forward<Args>(args)...);
  }

  // True when the owner is gone (the call would do nothing).
  bool Expired() const {
    auto state = flag_.lock();
    return !state || !state->alive();
  }

 private:
  std::weak_ptr<detail::WeakFlagState> flag_;
  F f_;
};

class WeakCallbackFlag {
 public:
  WeakCallbackFlag() : state_(std::make_shared<detail::WeakFlagState>()) {}
  ~WeakCallbackFlag() { Cancel(); }
  WeakCallbackFlag(const WeakCallbackFlag&) = delete;
  WeakCallbackFlag& operator=(const WeakCallbackFlag&) = delete;

  // Drops every callable bound so far; callables bound afterwards work again.
  void Cancel();

  template <typename F>
  WeakCallback<std::decay_t<F>> Bind(F&& f) const {
    return WeakCallback<std::decay_t<F>>(Token(), std::forward<F>(f));
  }

  // The token that bound callables and timers check before each run.
  std::weak_ptr<detail::WeakFlagState> Token() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<detail::WeakFlagState> state_;
};

// Base for owners of weak callbacks.
class SupportWeakCallback {
 public:
  virtual ~SupportWeakCallback() = default;

  template <typename F>
  auto ToWeakCallback(F&& f) const {
    return weak_flag_.Bind(std::forward<F>(f));
  }
  const WeakCallbackFlag& GetWeakFlag() const { return weak_flag_; }
  void CancelWeakCallbacks() { weak_flag_.Cancel(); }

 private:
  WeakCallbackFlag weak_flag_;
};

}  // namespace toolkit
