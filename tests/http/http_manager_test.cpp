/*
 * Tests HttpManager's asynchronous GET, form POST and binary POST against a local DevServer,
 * checking status codes, the headers and bodies that were sent, error numbers and texts, refused
 * starts, delivery order, the response waker, redirects and certificate checks. Each request's
 * callback is queued and runs only when the test calls HttpManager::DispatchResponses, so every
 * test dispatches until its deliveries arrive. The fixture records each delivery and whether it
 * ran inside a dispatch. Timing and the waker are static settings, so the fixture resets them
 * around every test.
 */
#include "core/http_manager.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <set>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devserver.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

// One recorded callback: tag names the request, code is the HTTP status or HttpManager's error
// number, and body is the response text or the error text.
struct Delivery {
  std::string tag;
  int code;
  std::string body;
};

// Collects deliveries; every callback records which thread ran it, so a delivery outside
// DispatchResponses shows up.
class HttpManagerTest : public ::testing::Test {
 protected:
  // SetTiming is static and one failure case shortens the GET timeout, so each test starts from
  // the default Timing.
  void SetUp() override { HttpManager::SetTiming(HttpManager::Timing{}); }
  // The waker set in one test captures that test's local counter; clearing it keeps later tests'
  // answers from calling it.
  void TearDown() override { HttpManager::SetResponseWaker(nullptr); }

  // deliveries_ has no lock, so this callback relies on running on the thread that calls Dispatch;
  // a call outside Dispatch sets delivered_outside_ for the test to check.
  HttpManager::TextCallback Record(const std::string& tag) {
    return [this, tag](int code, const std::string& body) {
      if (!inside_dispatch_) delivered_outside_ = true;
      deliveries_.push_back({tag, code, body});
    };
  }

  // The flag is raised only for the length of DispatchResponses, so Record can tell in-dispatch
  // calls from any others.
  void Dispatch() {
    inside_dispatch_ = true;
    HttpManager::DispatchResponses();
    inside_dispatch_ = false;
  }

  // Dispatches every 5 ms until n deliveries arrived (or 20 s passed).
  bool DispatchUntil(size_t n) {
    // The deadline only turns a hang into a false return; the loop ends as soon as at least n
    // deliveries are recorded, and it does not check for more.
    auto end = std::chrono::steady_clock::now() + 20s;
    while (deliveries_.size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
      Dispatch();
    }
    return true;
  }

  // Waits for one delivery and expects exactly one; when none came, a placeholder with code -1
  // keeps front() valid so the caller's own checks fail instead.
  const Delivery& Only() {
    EXPECT_TRUE(DispatchUntil(1));
    EXPECT_EQ(deliveries_.size(), 1u);
    if (deliveries_.empty()) deliveries_.push_back({"missing", -1, ""});
    return deliveries_.front();
  }

  // On a parse failure the offending text is added to the test failure and the default (null)
  // Json::Value is returned.
  Json::Value Parse(const std::string& text) {
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
  }

  testsupport::DevServer server_;
  std::vector<Delivery> deliveries_;
  bool inside_dispatch_ = false;
  bool delivered_outside_ = false;
};

// A loopback port with no listener.
int ClosedPort() {
  // The socket is bound to port 0 on loopback, so the kernel picks a free port; getsockname reads
  // the port back, and closing the socket leaves it without a listener.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// For example, error 7 at stage 3 gives
// "WINHTTP_CALLBACK_STATUS_REQUEST_ERROR,dwError:7dwResult3": there is no separator between the
// number and "dwResult".
std::string ErrorText(int error, int stage) {
  return "WINHTTP_CALLBACK_STATUS_REQUEST_ERROR,dwError:" + std::to_string(error) + "dwResult" +
         std::to_string(stage);
}

TEST_F(HttpManagerTest, DeliversOnlyInsideDispatchExactlyOnce) {
  ASSERT_TRUE(HttpManager::GetAsync(server_.Url() + "/basic/status/200", Record("get")));
  std::this_thread::sleep_for(300ms);  // long enough for the answer to be queued
  // Nothing was dispatched yet, so even a finished request must not have called back.
  EXPECT_TRUE(deliveries_.empty());
  const Delivery& d = Only();
  EXPECT_EQ(d.code, 200);
  EXPECT_EQ(d.body, "status 200");
  // A further dispatch after the delivery must not deliver the same answer again.
  Dispatch();
  EXPECT_EQ(deliveries_.size(), 1u);
  EXPECT_FALSE(delivered_outside_);
}

TEST_F(HttpManagerTest, AnyHttpStatusIsTheCode) {
  // Error statuses such as 404 or 503 still arrive as the plain code with the server's body, not
  // as an HttpManager error.
  for (int status : {201, 404, 500, 503}) {
    deliveries_.clear();
    ASSERT_TRUE(HttpManager::GetAsync(server_.Url() + "/basic/status/" + std::to_string(status), Record("s")));
    const Delivery& d = Only();
    EXPECT_EQ(d.code, status);
    EXPECT_EQ(d.body, "status " + std::to_string(status));
  }
}

TEST_F(HttpManagerTest, FormRequestsCarryTheFormHeaderAndAnEmptyBodyMakesAGet) {
  struct Case {
    std::string body;
    std::string method;
  } cases[] = {{"", "GET"}, {"a=1&b=%C3%A9", "POST"}};
  for (const auto& c : cases) {
    deliveries_.clear();
    // The echo route answers with JSON holding the method, query, headers and body it received;
    // the last argument is the timeout in milliseconds.
    ASSERT_TRUE(HttpManager::PostFormAsync(server_.Url() + "/basic/echo?q=1", c.body, Record("form"), 5000));
    Json::Value echo = Parse(Only().body);
    EXPECT_EQ(echo["method"].asString(), c.method);
    EXPECT_EQ(echo["query"].asString(), "q=1") << "the query travels with the path";
    EXPECT_EQ(echo["headers"]["Content-Type"].asString(), "application/x-www-form-urlencoded");
    EXPECT_EQ(echo["headers"]["User-Agent"].asString(), "WinHttpClientAsync");
    EXPECT_EQ(echo["body"].asString(), c.body);
  }
}

TEST_F(HttpManagerTest, BinaryPostSendsExactlyTheCallersHeadersAndBytes) {
  // Zero and high bytes show whether the body is passed through unchanged rather than treated as
  // text.
  std::vector<uint8_t> body = {0x00, 0x01, 0xFF, 0x80, 0x00, 'z'};
  std::vector<uint8_t> got;
  int code = 0;
  bool done = false;
  ASSERT_TRUE(HttpManager::PostBinaryAsync(server_.Url() + "/basic/echo-body", {"Content-Type: application/octet-stream"},
                                           body, [&](int c, const std::vector<uint8_t>& b) {
                                             code = c;
                                             got = b;
                                             done = true;
                                           }));
  // This callback bypasses Record, so the test dispatches on its own until the flag is set.
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    HttpManager::DispatchResponses();
    return done;
  })) << "the answer never arrived";
  EXPECT_EQ(code, 200);
  EXPECT_EQ(got, body);

  // Without a Content-Type of the caller's, none is added (nor an Accept line).
  std::string text = "{\"e\":1}";
  // Pushing into deliveries_ lets Only() wait for this binary answer as it does for text ones.
  ASSERT_TRUE(HttpManager::PostBinaryAsync(server_.Url() + "/basic/echo", {"X-Quor: 1"},
                                           std::vector<uint8_t>(text.begin(), text.end()),
                                           [&](int, const std::vector<uint8_t>& b) {
                                             deliveries_.push_back({"bin", 0, std::string(b.begin(), b.end())});
                                           }));
  Json::Value echo = Parse(Only().body);
  EXPECT_EQ(echo["method"].asString(), "POST");
  EXPECT_EQ(echo["headers"]["X-Quor"].asString(), "1");
  EXPECT_FALSE(echo["headers"].isMember("Content-Type"));
  EXPECT_FALSE(echo["headers"].isMember("Accept"));
  EXPECT_EQ(echo["body"].asString(), text);
}

TEST_F(HttpManagerTest, FailuresGiveTheErrorNumberAndText) {
  // Only the GET timeout case gets the short limit: under load a TLS failure can take longer than it.
  HttpManager::Timing short_get;
  // A 200 ms GET timeout against a route that delays for 3000 ms forces the timeout error.
  short_get.get_timeout_ms = 200;
  struct Case {
    std::string name;
    std::function<bool(HttpManager::TextCallback)> start;
    int code;
    int stage;
  } cases[] = {
      {"form timeout", [&](auto cb) { return HttpManager::PostFormAsync(server_.Url() + "/basic/delay/3000", "x=1", cb, 200); },
       HttpManager::kErrorTimeout, 1},
      {"get timeout", [&](auto cb) {
         // Set inside the start so only this case runs with the short limit; the loop restores the
         // default before every case.
         HttpManager::SetTiming(short_get);
         return HttpManager::GetAsync(server_.Url() + "/basic/delay/3000", cb);
       },
       HttpManager::kErrorTimeout, 1},
      {"refused port", [&](auto cb) { return HttpManager::GetAsync("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", cb); },
       HttpManager::kErrorCannotConnect, 5},
      // Under the reserved ".invalid", with a label longer than a name may hold (63 octets): the resolver
      // refuses it without asking any server, so it fails at once on a machine without a network too.
      {"a host name that cannot be resolved",
       [&](auto cb) { return HttpManager::GetAsync("http://" + std::string(64, 'q') + ".invalid/", cb); },
       HttpManager::kErrorNameNotResolved, 5},
      {"cut mid-body", [&](auto cb) { return HttpManager::GetAsync(server_.Url() + "/basic/cut", cb); },
       HttpManager::kErrorConnection, 3},
      {"closed without answer", [&](auto cb) { return HttpManager::GetAsync(server_.Url() + "/basic/close", cb); },
       HttpManager::kErrorConnection, 1},
      {"redirect to file", [&](auto cb) { return HttpManager::GetAsync(server_.Url() + "/basic/redirect?to=file%3A%2F%2F%2Fetc%2Fpasswd", cb); },
       HttpManager::kErrorRedirectFailed, 3},
      {"redirect to ftp", [&](auto cb) { return HttpManager::GetAsync(server_.Url() + "/basic/redirect?to=ftp%3A%2F%2F127.0.0.1%2Fx", cb); },
       HttpManager::kErrorRedirectFailed, 3},
      {"https to a plain listener", [&](auto cb) { return HttpManager::GetAsync("https://127.0.0.1:" + std::to_string(server_.Port()) + "/", cb); },
       HttpManager::kErrorSecureFailure, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    deliveries_.clear();
    // Undoes the short GET timeout left by an earlier case.
    HttpManager::SetTiming(HttpManager::Timing{});
    ASSERT_TRUE(c.start(Record(c.name)));
    const Delivery& d = Only();
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.body, ErrorText(c.code, c.stage));
  }
}

TEST_F(HttpManagerTest, InvalidStartIsRefusedAndNeverCalledBack) {
  const std::string base = server_.Url() + "/basic/status/200";
  // A host of 256 characters, used to check that starting a request with it is refused.
  const std::string long_host = "http://" + std::string(256, 'a') + "/";
  struct Case {
    std::string name;
    std::function<bool()> start;
  } cases[] = {
      {"empty url", [&] { return HttpManager::GetAsync("", Record("x")); }},
      {"no scheme", [&] { return HttpManager::GetAsync("127.0.0.1/basic/status/200", Record("x")); }},
      {"ftp", [&] { return HttpManager::PostFormAsync("ftp://127.0.0.1/x", "a=1", Record("x"), 1000); }},
      {"file", [&] { return HttpManager::PostBinaryAsync("file:///etc/passwd", {}, {}, [&](int, auto&) { deliveries_.push_back({}); }); }},
      {"host of 256 characters", [&] { return HttpManager::GetAsync(long_host, Record("x")); }},
      {"malformed UTF-8", [&] { return HttpManager::GetAsync(base + "\xC3", Record("x")); }},
      {"no callback", [&] { return HttpManager::GetAsync(base, nullptr); }},
  };
  // Each start must return false synchronously.
  for (const auto& c : cases) EXPECT_FALSE(c.start()) << c.name;
  // After a pause and a dispatch, no refused start may have queued a callback.
  std::this_thread::sleep_for(200ms);
  Dispatch();
  EXPECT_TRUE(deliveries_.empty());
  // The server's log lists every request it received; an empty list shows the refused starts sent
  // nothing.
  Json::Value log = Parse(server_.Control("basic", "log"));
  EXPECT_EQ(log["requests"].size(), 0u) << "nothing was sent";
}

TEST_F(HttpManagerTest, RequestStartedInsideACallbackIsDeliveredAtALaterDispatch) {
  std::string url = server_.Url() + "/basic/status/200";
  ASSERT_TRUE(HttpManager::GetAsync(url, [&](int code, const std::string&) {
    deliveries_.push_back({"first", code, ""});
    // This second request is started from inside the first callback, that is, during
    // DispatchResponses.
    EXPECT_TRUE(HttpManager::GetAsync(url, Record("second")));
  }));
  ASSERT_TRUE(DispatchUntil(1));
  // Exactly one delivery after the first successful dispatch shows the nested request was not
  // delivered in that same dispatch.
  EXPECT_EQ(deliveries_.size(), 1u) << "not inside the dispatch that started it";
  ASSERT_TRUE(DispatchUntil(2));
  EXPECT_EQ(deliveries_[1].tag, "second");
  EXPECT_EQ(deliveries_[1].code, 200);
}

// The window dispatches on its tick; the waker lets it take an answer as it arrives instead of up to a
// tick later. Woken, the dispatch finds the answer already queued, whatever the request's outcome.
TEST_F(HttpManagerTest, AQueuedAnswerWakesTheDispatcher) {
  // Atomic because the test thread reads the count while the waker may be called on another
  // thread.
  std::atomic<int> wakes{0};
  HttpManager::SetResponseWaker([&] { ++wakes; });
  const struct Case {
    const char* name;
    std::string url;
  } cases[] = {
      {"an answer", server_.Url() + "/basic/status/200"},
      {"a refused connection", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deliveries_.clear();
    const int before = wakes;
    ASSERT_TRUE(HttpManager::GetAsync(c.url, Record(c.name)));
    // Waiting on the wake alone, without dispatching, shows that the answer, not the dispatcher's
    // polling, triggered it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return wakes > before; })) << "the queued answer woke nobody";
    Dispatch();
    // The single dispatch right after the wake must already find the answer queued.
    ASSERT_EQ(deliveries_.size(), 1u) << "woken before the answer was queued";
    EXPECT_EQ(wakes, before + 1) << "one wake an answer";
  }

  // Without a waker the answers wait for the dispatcher's own time, as before.
  HttpManager::SetResponseWaker(nullptr);
  const int before = wakes;
  deliveries_.clear();
  ASSERT_TRUE(HttpManager::GetAsync(server_.Url() + "/basic/status/200", Record("unwoken")));
  ASSERT_TRUE(DispatchUntil(1));
  // With the waker cleared, answers still arrive through polling and the counter stays put.
  EXPECT_EQ(wakes, before);
}

TEST_F(HttpManagerTest, DeliveryFollowsCompletionOrder) {
  // The slow request starts first, so delivery in start order would put it first.
  ASSERT_TRUE(HttpManager::GetAsync(server_.Url() + "/basic/delay/400", Record("slow")));
  ASSERT_TRUE(HttpManager::GetAsync(server_.Url() + "/basic/status/200", Record("fast")));
  ASSERT_TRUE(DispatchUntil(2));
  EXPECT_EQ(deliveries_[0].tag, "fast");
  EXPECT_EQ(deliveries_[1].tag, "slow");
}

// Four threads start 15 form POSTs each, 60 in all, every one with a distinct body such as "t2i7".
TEST_F(HttpManagerTest, RequestsFromManyThreadsAreEachDeliveredOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  std::mutex mutex;
  std::vector<std::string> bodies;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        std::string body = "t" + std::to_string(t) + "i" + std::to_string(i);
        bool ok = HttpManager::PostFormAsync(server_.Url() + "/basic/echo-body", body,
                                             [&](int code, const std::string& b) {
                                               std::lock_guard<std::mutex> lock(mutex);
                                               deliveries_.push_back({"", code, b});
                                             }, 5000);
        // Only starts that returned true count toward the 60 expected deliveries.
        if (ok) ++started;
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(started, 60);
  ASSERT_TRUE(DispatchUntil(60));
  // A later dispatch after a pause would catch any answer delivered twice beyond the 60.
  std::this_thread::sleep_for(100ms);
  Dispatch();
  ASSERT_EQ(deliveries_.size(), 60u);
  std::set<std::string> unique;
  for (const auto& d : deliveries_) {
    EXPECT_EQ(d.code, 200);
    // Distinct bodies show that each request got its own answer back.
    unique.insert(d.body);
  }
  EXPECT_EQ(unique.size(), 60u);
}

TEST_F(HttpManagerTest, FollowsHttpRedirectsAndTracesEach) {
  // The redirect target is on another host name the DevServer answers for.
  std::string target = server_.Url("cdn2") + "/basic/status/200";
  std::string escaped;
  // ':' and '/' are percent-encoded so the target URL travels intact as the "to" query value.
  for (char ch : target) escaped += (ch == ':' ? "%3A" : ch == '/' ? "%2F" : std::string(1, ch));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(HttpManager::GetAsync(server_.Url() + "/basic/redirect?to=" + escaped, Record("r")));
  const Delivery& d = Only();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(d.code, 200);
  EXPECT_EQ(d.body, "status 200");
  // Following the redirect writes this trace line to stdout; its presence shows the hop was seen.
  EXPECT_THAT(out, testing::HasSubstr("Unknown/unhandled callback - status 16384given"));
}

// The peer's certificate is checked: a self-signed server is refused although it answers fine.
TEST_F(HttpManagerTest, UntrustedCertificateIsRefused) {
  testsupport::TempDir dir;
  std::string cert = dir.str() + "/cert.pem", key = dir.str() + "/key.pem";
  std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                     "subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // QUOR_PYTHON and QUOR_SOURCE_DIR are string macros joined at compile time with the script path.
  std::string command = QUOR_PYTHON " " QUOR_SOURCE_DIR "/tests/http/tls_server.py " + cert + " " + key;
  FILE* server = popen(command.c_str(), "r");
  ASSERT_NE(server, nullptr);
  int port = 0, pid = 0;
  // The script first prints its port and process id; any other output fails the test here.
  ASSERT_EQ(fscanf(server, "%d %d", &port, &pid), 2);
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";

  // The server works for a client that skips the check...
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Turning off peer and host verification shows the server itself answers correctly.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  // Returning the full size tells curl the data was taken, so the body is discarded without
  // aborting the transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_cleanup(curl);

  // ...and is refused here.
  ASSERT_TRUE(HttpManager::GetAsync(url, Record("tls")));
  EXPECT_EQ(Only().code, HttpManager::kErrorSecureFailure);
  // The server is stopped through its pid before pclose waits for the pipe's shell.
  kill(pid, SIGTERM);
  pclose(server);
}

}  // namespace
