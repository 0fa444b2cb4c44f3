/*
 * A Unix stream socket carries one 32-bit message from a process to another of the same user.
 * InstanceListener binds and listens, then a thread polls the socket and a wake pipe, reads one
 * message per connection and passes it to the handler. Stop wakes the thread through the pipe,
 * joins it and removes the socket file.
 */
#include "platform/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// How long a connected peer may take to deliver its message before it is dropped.
constexpr int kReadTimeoutMs = 1000;

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, so a path of its full size or longer is refused.
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads exactly one message from a connected peer of the same user; false for anything else.
bool ReadMessage(int fd, uint32_t* message) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // SO_PEERCRED gives the connecting process's user; a peer whose user differs from this process's
  // effective user is dropped unread.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) return false;
  unsigned char bytes[sizeof(uint32_t)];
  size_t have = 0;
  while (have < sizeof bytes) {
    pollfd wait{fd, POLLIN, 0};
    // Each wait for more bytes lasts at most kReadTimeoutMs, so a silent peer cannot hold the
    // thread indefinitely.
    if (::poll(&wait, 1, kReadTimeoutMs) <= 0) return false;
    ssize_t got = ::recv(fd, bytes + have, sizeof bytes - have, 0);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  std::memcpy(message, bytes, sizeof bytes);
  return true;
}

}  // namespace

std::string InstanceSocketPath(const std::string& lock_path) { return lock_path + ".sock"; }

bool InstanceListener::Start(const std::string& socket_path, Handler handler, int* error) {
  Stop();
  auto fail = [&](int code) {
    if (error != nullptr) *error = code;
    if (listen_fd_ >= 0) ::close(listen_fd_);
    for (int& fd : wake_fd_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    listen_fd_ = -1;
    return false;
  };
  sockaddr_un address{};
  if (!FillAddress(socket_path, &address)) return fail(ENAMETOOLONG);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail(errno);
  ::unlink(socket_path.c_str());
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(errno);
  // Peers are checked by their credentials anyway; the mode only keeps others from connecting at all.
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(listen_fd_, 8) != 0 || ::pipe2(wake_fd_, O_CLOEXEC) != 0) {
    const int code = errno;
    ::unlink(socket_path.c_str());
    return fail(code);
  }
  path_ = socket_path;
  handler_ = std::move(handler);
  // The thread reads listen_fd_, wake_fd_ and handler_, so all of them are set before it starts.
  thread_ = std::thread([this] { Run(); });
  return true;
}

void InstanceListener::Stop() {
  if (thread_.joinable()) {
    const char wake = 1;
    (void)!::write(wake_fd_[1], &wake, 1);
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(path_.c_str());
  }
  for (int& fd : wake_fd_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void InstanceListener::Run() {
  for (;;) {
    pollfd waits[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    if ((waits[0].revents & POLLIN) == 0) continue;
    const int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    uint32_t message = 0;
    const bool read = ReadMessage(peer, &message);
    ::close(peer);
    if (read && handler_) handler_(message);
  }
}

bool SendInstanceMessage(const std::string& socket_path, uint32_t message) {
  sockaddr_un address{};
  if (!FillAddress(socket_path, &address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The four bytes go out in host byte order. A short send counts as a failure, and MSG_NOSIGNAL
  // keeps a closed peer from raising SIGPIPE.
  bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::send(fd, &message, sizeof message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof message);
  ::close(fd);
  return sent;
}

}  // namespace platform
