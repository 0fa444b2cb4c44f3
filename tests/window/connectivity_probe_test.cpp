// The connectivity probe's connection attempt: the probe-host text it reads, and real connections over
// loopback to the development server, to a closed port, to a listener that never speaks and to one whose
// queue is full.
#include "mainwnd/connectivity_probe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <future>
#include <vector>

#include "devserver.h"
#include "loopback_port.h"

namespace {

using namespace std::chrono_literals;
using mainwnd::CanConnect;
using mainwnd::ParseProbeTarget;
using mainwnd::ProbeTarget;

TEST(ConnectivityProbeTest, ProbeHostTextTable) {
  struct Row {
    const char* name;
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  const Row rows[] = {
      {"a name asks the HTTPS port", "www.quor-platform.invalid", true, "www.quor-platform.invalid", 443},
      {"address and port", "127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"bracketed IPv6 with port", "[::1]:99", true, "::1", 99},
      {"bracketed IPv6", "[::1]", true, "::1", 443},
      {"bare IPv6", "::1", true, "::1", 443},
      {"highest port", "h:65535", true, "h", 65535},
      {"empty", "", false, "", 0},
      {"empty port", "host:", false, "", 0},
      {"no host", ":80", false, "", 0},
      {"port 0", "host:0", false, "", 0},
      {"port too high", "host:65536", false, "", 0},
      {"port not a number", "host:8x", false, "", 0},
      {"white space", "a b", false, "", 0},
      {"a path", "host/path", false, "", 0},
      {"user part", "user@host", false, "", 0},
      {"brackets around an IPv4 address", "[127.0.0.1]:80", false, "", 0},
      {"unclosed bracket", "[::1", false, "", 0},
      {"text after the bracket", "[::1]x", false, "", 0},
  };
  for (const Row& row : rows) {
    // The target is seeded with "unchanged" so that a refused text can be seen to have written
    // nothing into it.
    ProbeTarget target{"unchanged", 1};
    EXPECT_EQ(ParseProbeTarget(row.text, &target), row.ok) << row.name;
    if (row.ok) {
      EXPECT_EQ(target.host, row.host) << row.name;
      EXPECT_EQ(target.port, row.port) << row.name;
    } else {
      EXPECT_EQ(target.host, "unchanged") << row.name << ": a refused text leaves the target";
    }
  }
}

// The rows expect a name to be reserved when "invalid" is its last whole label, in any case and
// with or without a trailing dot. "invalid.example" and "notinvalid" are expected not to be
// reserved, since there the label is not last or not whole.
TEST(ConnectivityProbeTest, ReservedInvalidNamesTable) {
  struct Row {
    const char* host;
    bool reserved;
  };
  const Row rows[] = {
      {"www.quor-platform.invalid", true}, {"X.INVALID.", true}, {"invalid", true},
      {"invalid.example", false},         {"notinvalid", false}, {"127.0.0.1", false},
  };
  for (const Row& row : rows) EXPECT_EQ(mainwnd::IsReservedInvalidName(row.host), row.reserved) << row.host;
}

// A listener that takes connections (the kernel completes them) and never says a word.
class SilentListener {
 public:
  // sin_port is left zero by the value-initialisation, so bind lets the kernel pick a free
  // loopback port, and getsockname reads that port back. If any step fails, port_ stays 0, which
  // the test's ASSERT_GT catches. The backlog of 16 lets the kernel complete connections that are
  // never accepted.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(ConnectivityProbeTest, ConnectsOnlyWhereAServerAnswers) {
  testsupport::DevServer server;
  SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  struct Row {
    const char* name;
    std::string host;
    bool reachable;
  };
  const Row rows[] = {
      {"the development server", "127.0.0.1:" + std::to_string(server.Port()), true},
      // The connection is the answer; waiting for words would count this host offline after the time-out.
      {"a host that takes the connection and stays silent", "127.0.0.1:" + std::to_string(silent.port()), true},
      {"a closed loopback port", "127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()), false},
      {"a reserved name, never resolved", "config.quor-platform.invalid", false},
      {"an unusable text", "user@127.0.0.1", false},
  };
  for (const Row& row : rows) EXPECT_EQ(CanConnect(row.host, 10s), row.reachable) << row.name;
}

// A listener whose accept queue is full: the kernel drops further connection attempts, which then wait for
// an answer that never comes, as with a host that swallows them.
class FullListener {
 public:
  // The backlog of 0 keeps the accept queue as small as the kernel allows. Four non-blocking
  // connects that are never accepted then fill it; their results are not checked, since only the
  // occupied queue matters.
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    // Fill the queue: connections nobody accepts.
    for (int i = 0; i < 4; ++i) {
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      // The clients stay open in clients_ so that they keep holding the queue until the listener
      // is destroyed.
      clients_.push_back(client);
    }
  }
  ~FullListener() {
    for (int client : clients_) ::close(client);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
};

// The probe runs on its own thread, so a probe that ignored its 300 ms limit shows up as a future
// that is not ready within 60 s, instead of a test that hangs. The attempt is expected to report
// false.
TEST(ConnectivityProbeTest, AnUnansweredAttemptEndsWithItsTimeOut) {
  FullListener listener;
  ASSERT_GT(listener.port(), 0);
  // Without its own limit the attempt would wait minutes; the generous bound only catches that.
  auto attempt = std::async(std::launch::async, [&] {
    return CanConnect("127.0.0.1:" + std::to_string(listener.port()), 300ms);
  });
  ASSERT_EQ(attempt.wait_for(60s), std::future_status::ready) << "the probe ignored its time-out";
  EXPECT_FALSE(attempt.get());
}

// Against the full listener, the first probe is still waiting out its 500 ms when Start is called
// a second time. The runner is expected to refuse that second Start and never call its callback.
// The promise carries the result together with the reporting thread's id, which must differ from
// the test thread's. After Wait, a new Start must be accepted again.
TEST(ConnectivityProbeTest, RunnerReportsOnItsOwnThreadAndRunsOneProbeAtATime) {
  FullListener listener;
  ASSERT_GT(listener.port(), 0);
  mainwnd::ConnectivityProbeRunner runner;
  std::promise<std::pair<bool, std::thread::id>> result;
  const std::string host = "127.0.0.1:" + std::to_string(listener.port());
  ASSERT_TRUE(runner.Start(host, 500ms, [&](bool reachable) { result.set_value({reachable, std::this_thread::get_id()}); }));
  EXPECT_FALSE(runner.Start(host, 500ms, [](bool) { ADD_FAILURE() << "a second probe ran"; }));
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  const auto [reachable, thread] = future.get();
  EXPECT_FALSE(reachable);
  EXPECT_NE(thread, std::this_thread::get_id());
  runner.Wait();
  std::promise<bool> again;
  ASSERT_TRUE(runner.Start(host, 100ms, [&](bool reachable) { again.set_value(reachable); })) << "the runner is free";
  EXPECT_EQ(again.get_future().wait_for(60s), std::future_status::ready);
}

}  // namespace
