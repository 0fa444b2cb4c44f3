// One listener that other threads call while its owner may replace it: assigning another one (or null)
// returns only once no other thread is still inside a call to the previous one, so the owner may destroy
// it right afterwards. A listener may replace itself from inside a call: the calls its own thread is in
// are not waited for.
#pragma once

#include <condition_variable>
#include <mutex>

namespace toolkit {

template <typename Listener>
class ListenerSlot {
 public:
  ListenerSlot() = default;
  ListenerSlot(const ListenerSlot&) = delete;
  ListenerSlot& operator=(const ListenerSlot&) = delete;

  ListenerSlot& operator=(Listener* listener) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_listener = listener;
    // Calls that took the previous listener before the change are counted; those of this thread stay.
    const int own = t_depth;
    m_callEnded.wait(lock, [&] { return m_calls <= own; });
    return *this;
  }

  Listener* get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listener;
  }

  // Runs f(listener) when one is set.
  template <typename F>
  void Call(F&& f) {
    Listener* listener;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      listener = m_listener;
      if (listener == nullptr) return;
      ++m_calls;
    }
    struct Leave {
      ListenerSlot* slot;
      ~Leave() {
        --t_depth;
        {
          std::lock_guard<std::mutex> lock(slot->m_mutex);
          --slot->m_calls;
        }
        slot->m_callEnded.notify_all();
      }
    } leave{this};
    ++t_depth;
    f(listener);
  }

 private:
  // Calls of this thread into slots of this listener type that have not returned yet.
  static thread_local int t_depth;

  mutable std::mutex m_mutex;  // guards m_listener and m_calls
  std::condition_variable m_callEnded;
  Listener* m_listener = nullptr;
  int m_calls = 0;  // calls in progress on any thread
};

template <typename Listener>
thread_local int ListenerSlot<Listener>::t_depth = 0;

}  // namespace toolkit
