// The channel between launcher instances: the first instance listens on a Unix socket beside its lock
// file; a later start connects, sends one window-message number (3912: show the main window) and leaves.
// Only processes of the same user are heard; anything else is dropped unread.
//
//   platform::InstanceListener listener;
//   listener.Start(socket_path, [](uint32_t message) { ... });   // runs on the listener's own thread
//   platform::SendInstanceMessage(socket_path, 3912);             // from the second instance
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace platform {

// The socket's file name beside the lock file: the lock's name + ".sock".
std::string InstanceSocketPath(const std::string& lock_path);

class InstanceListener {
 public:
  using Handler = std::function<void(uint32_t message)>;

  InstanceListener() = default;
  ~InstanceListener() { Stop(); }
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // Replaces a socket file left by an earlier run (the caller holds the instance lock, so no live instance
  // owns it) and starts listening. The handler runs on the listener's thread, one message at a time.
  // False, errno in *error, when the socket cannot be created (for example a path longer than a socket
  // address takes).
  bool Start(const std::string& socket_path, Handler handler, int* error = nullptr);
  // Stops the thread and removes the socket file. Safe to call twice.
  void Stop();
  bool running() const { return thread_.joinable(); }

 private:
  void Run();

  std::string path_;
  Handler handler_;
  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};  // a byte on the pipe ends the loop
  std::thread thread_;
};

// Connects to the first instance's socket and sends the message. False when nobody listens there (the first
// instance is still starting) or the send fails.
bool SendInstanceMessage(const std::string& socket_path, uint32_t message);

}  // namespace platform
