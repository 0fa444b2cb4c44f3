// Whether the machine reaches the network: one TCP connection to a probe host, opened and closed at once.
// Nothing is sent over it. The attempt blocks its caller for at most the time-out (name resolution
// included), so it never runs on toolkit thread 0 or on the browser UI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace mainwnd {

// Where the probe connects: a host name or address and a port.
struct ProbeTarget {
  std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
  int port = 0;
};

// The port a probe host without one is asked on (HTTPS).
constexpr int kDefaultProbePort = 443;

// Reads "host", "host:port", "[v6]" or "[v6]:port" (a bare IPv6 address also reads as a host). False
// for an empty host, a port outside 1 to 65535 or a text that is none of these forms.
bool ParseProbeTarget(const std::string& text, ProbeTarget* out);

// Names under ".invalid" never resolve; the probe treats them as unreachable without asking a resolver.
bool IsReservedInvalidName(const std::string& host);

// One connection attempt to the probe host text (see ParseProbeTarget) within timeout. True once the
// connection stood; false for an unusable text, a reserved name, a failed resolution, a refused or
// timed-out connection. Blocking; any thread but thread 0 and the browser UI thread.
bool CanConnect(const std::string& probe_host, std::chrono::milliseconds timeout);

// Runs CanConnect on a thread of its own, one probe at a time. The destructor waits for a running probe,
// which its time-out bounds.
class ConnectivityProbeRunner {
 public:
  ConnectivityProbeRunner() = default;
  ~ConnectivityProbeRunner();
  ConnectivityProbeRunner(const ConnectivityProbeRunner&) = delete;
  ConnectivityProbeRunner& operator=(const ConnectivityProbeRunner&) = delete;

  // Starts a probe; done(reachable) then runs on the probe's thread. False, and done is dropped, while a
  // probe runs: its answer is still to come. Any thread.
  bool Start(std::string probe_host, std::chrono::milliseconds timeout, std::function<void(bool)> done);
  // Returns once no probe runs.
  void Wait();

 private:
  std::mutex mutex_;  // guards thread_
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace mainwnd
