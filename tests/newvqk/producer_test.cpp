// The log-service producer library, loaded like newvqk loads it, against the server's log service.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "log_producer.h"
#include "vqk_support.h"

namespace vqktest {
namespace {

// The producer shared library in the build output directory.
const std::string kProducerPath = std::string(QUOR_BINARY_DIR) + "/bin/vqk/liblogproducer.so";

// Loads the producer library and binds four exports to pointers typed from log_producer.h, so
// calls are checked against its prototypes. A missing library or export adds a failure and leaves
// the pointer null.
class ProducerLibrary {
 public:
  ProducerLibrary() {
    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather than
    // on the first call.
    handle_ = dlopen(kProducerPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      ADD_FAILURE() << dlerror();
      return;
    }
    create = reinterpret_cast<decltype(create)>(dlsym(handle_, "aliyun_log_create"));
    set_send_done = reinterpret_cast<decltype(set_send_done)>(dlsym(handle_, "aliyun_log_set_send_done_function"));
    add_log = reinterpret_cast<decltype(add_log)>(dlsym(handle_, "aliyun_log_add_log"));
    destroy = reinterpret_cast<decltype(destroy)>(dlsym(handle_, "aliyun_log_destroy"));
    if (!create || !set_send_done || !add_log || !destroy) ADD_FAILURE() << "producer export missing";
  }
  ~ProducerLibrary() {
    if (handle_) dlclose(handle_);
  }

  decltype(&aliyun_log_create) create = nullptr;
  decltype(&aliyun_log_set_send_done_function) set_send_done = nullptr;
  decltype(&aliyun_log_add_log) add_log = nullptr;
  decltype(&aliyun_log_destroy) destroy = nullptr;

 private:
  void* handle_ = nullptr;
};

// What the send-done function reported for one producer (reached through its user data).
struct Outcomes {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SendDone> calls;

  // The fourth, unnamed count is ignored. The order of the parameters matches CaptureSendDone.
  static void Record(const char* logstore, unsigned int result, uint64_t items, uint64_t, const char* message,
                     void* user_data) {
    auto* self = static_cast<Outcomes*>(user_data);
    std::lock_guard lock(self->mutex);
    self->calls.push_back({logstore, result, items, message});
    self->changed.notify_all();
  }
  // Sums items over the reports with the given result. For example, OK reports of 2 and 1 items
  // plus a dropped report of 2 give Items(OK) = 3.
  uint64_t Items(unsigned int result) {
    std::lock_guard lock(mutex);
    uint64_t n = 0;
    for (const SendDone& call : calls) n += call.result == result ? call.items : 0;
    return n;
  }
};

// Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads it back.
// Closing the socket leaves nothing listening there.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

class Producer : public ::testing::Test {
 protected:
  // Installed before any producer is created. Each test gets its own server, loaded producer and
  // Outcomes.
  void SetUp() override { lib_.set_send_done(&Outcomes::Record); }

  // Options are taken by value and user_data is pointed at outcomes_, so every producer made here
  // reports into this fixture.
  log_producer* Create(const std::string& endpoint, log_producer_options options,
                       const char* secret = "right-secret", const char* logstore = "store") {
    options.user_data = &outcomes_;
    return lib_.create(endpoint.c_str(), "proj", logstore, "key-1", secret, &options);
  }
  // Passes two pairs as a flat array of four strings, key then value, with a count of 2. The
  // strings must outlive the call, because only pointers are passed.
  int Add(log_producer* producer, const std::string& data, const std::string& n) {
    const char* pairs[4] = {"data", data.c_str(), "n", n.c_str()};
    return lib_.add_log(producer, 2, pairs);
  }

  testsupport::DevServer server_;
  ProducerLibrary lib_;
  Outcomes outcomes_;
};

TEST_F(Producer, DestroyDeliversEverythingInSignedBatches) {
  server_.Control("logservice", "config", R"({"secret": "right-secret"})");
  log_producer_options options{};
  // With the linger this long, nothing leaves by time. All five items go on destroy in batches of
  // 2 + 2 + 1, which is three requests.
  options.linger_ms = 600000;  // only destroy sends
  options.max_batch_items = 2;
  // A logstore with a space and a slash must arrive unchanged, both in the request and in the
  // callback.
  log_producer* producer = Create(server_.Url() + "/", options, "right-secret", "my store/1");
  ASSERT_NE(producer, nullptr);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Add(producer, "item-" + std::to_string(i), std::to_string(i)), LOG_PRODUCER_OK);
  lib_.destroy(producer);

  const Json::Value answer = ParseJson(server_.Control("logservice", "items"));
  EXPECT_EQ(answer["requests"], 3);  // batches of at most two
  ASSERT_EQ(answer["items"].size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const Json::Value& item = answer["items"][i];
    EXPECT_EQ(item["contents"]["data"], "item-" + std::to_string(i));
    EXPECT_EQ(item["contents"]["n"], std::to_string(i));
    EXPECT_EQ(item["logstore"], "my store/1");
    EXPECT_EQ(item["project"], "proj");
    EXPECT_EQ(item["key_id"], "key-1");
  }
  EXPECT_EQ(outcomes_.Items(LOG_PRODUCER_SEND_OK), 5u);
  for (const SendDone& call : outcomes_.calls) EXPECT_EQ(call.logstore, "my store/1");
}

// Nothing calls destroy until a report has arrived, so the first send must come from the sender
// thread once the 20 ms linger ends.
TEST_F(Producer, SenderThreadSendsOnItsOwnAfterTheLinger) {
  log_producer_options options{};
  options.linger_ms = 20;
  log_producer* producer = Create(server_.Url(), options);
  ASSERT_NE(producer, nullptr);
  ASSERT_EQ(Add(producer, "alone", "1"), LOG_PRODUCER_OK);
  {
    std::unique_lock lock(outcomes_.mutex);
    // The predicate covers a report that arrived before the wait began and any spurious wakeups.
    // The wait returns false only on the 60 s timeout.
    EXPECT_TRUE(outcomes_.changed.wait_for(lock, std::chrono::seconds(60), [&] { return !outcomes_.calls.empty(); }));
  }
  EXPECT_EQ(ReceivedItems(server_).size(), 1u);
  lib_.destroy(producer);
}

// Each case ends in exactly one report for one item, with nothing stored. A wrong secret gives
// 401, the single configured 503 is refused, and the closed port gives a network error whose
// message is not checked.
TEST_F(Producer, FailedDeliveriesAreReported) {
  struct FailureCase {
    const char* label;
    std::string server_config;  // empty: no server behind the endpoint
    const char* secret;
    unsigned int result;
    std::string message;
  };
  const std::vector<FailureCase> cases = {
      {"wrong secret", R"({"secret": "right-secret"})", "wrong-secret", LOG_PRODUCER_SEND_REFUSED, "HTTP 401"},
      {"service error", R"({"fail_status": 503, "fail_count": 1})", "right-secret", LOG_PRODUCER_SEND_REFUSED,
       "HTTP 503"},
      {"nobody listening", "", "right-secret", LOG_PRODUCER_SEND_NETWORK_ERROR, ""},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Resets the server and the outcomes between cases. calls is cleared without the lock because
    // the previous producer has already been destroyed.
    server_.Control("logservice", "reset");
    outcomes_.calls.clear();
    std::string endpoint = server_.Url();
    if (c.server_config.empty()) {
      endpoint = "http://127.0.0.1:" + std::to_string(ClosedPort());
    } else {
      server_.Control("logservice", "config", c.server_config);
    }
    log_producer* producer = Create(endpoint, log_producer_options{}, c.secret);
    ASSERT_NE(producer, nullptr);
    ASSERT_EQ(Add(producer, "x", "1"), LOG_PRODUCER_OK);
    lib_.destroy(producer);
    ASSERT_EQ(outcomes_.calls.size(), 1u);
    EXPECT_EQ(outcomes_.calls[0].result, c.result);
    EXPECT_EQ(outcomes_.calls[0].items, 1u);
    if (!c.message.empty()) {
      EXPECT_EQ(outcomes_.calls[0].message, c.message);
    }
    EXPECT_EQ(ReceivedItems(server_).size(), 0u);
  }
}

// An item's size is the sum of its key and value lengths. A refused item takes no queue room, so
// "first" and "second" fit within 24 bytes and only they reach the server.
TEST_F(Producer, RefusedItemsAreNotQueued) {
  log_producer_options options{};
  options.linger_ms = 600000;
  options.max_item_bytes = 16;
  options.max_queue_bytes = 24;
  log_producer* producer = Create(server_.Url(), options);
  ASSERT_NE(producer, nullptr);
  const char* null_key[2] = {nullptr, "v"};
  const char* null_value[2] = {"k", nullptr};
  // A null producer, a zero count, a null pair array, a null key and a null value are each
  // refused.
  EXPECT_EQ(lib_.add_log(nullptr, 1, null_value), LOG_PRODUCER_INVALID_ARGUMENT);
  EXPECT_EQ(lib_.add_log(producer, 0, null_value), LOG_PRODUCER_INVALID_ARGUMENT);
  EXPECT_EQ(lib_.add_log(producer, 1, nullptr), LOG_PRODUCER_INVALID_ARGUMENT);
  EXPECT_EQ(lib_.add_log(producer, 1, null_key), LOG_PRODUCER_INVALID_ARGUMENT);
  EXPECT_EQ(lib_.add_log(producer, 1, null_value), LOG_PRODUCER_INVALID_ARGUMENT);
  EXPECT_EQ(Add(producer, "0123456789abcd", "1"), LOG_PRODUCER_ITEM_TOO_LARGE);  // 4 + 14 + 1 + 1 bytes
  EXPECT_EQ(Add(producer, "first", "1"), LOG_PRODUCER_OK);                      // 11 bytes queued
  EXPECT_EQ(Add(producer, "second", "2"), LOG_PRODUCER_OK);                     // 23
  EXPECT_EQ(Add(producer, "third", "3"), LOG_PRODUCER_QUEUE_FULL);              // 34 > 24
  lib_.destroy(producer);
  const Json::Value items = ReceivedItems(server_);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["contents"]["data"], "first");
  EXPECT_EQ(items[1]["contents"]["data"], "second");
}

// Create returns null for a null or empty text argument and for an ftp scheme, a file scheme or no
// scheme at all. Null options are accepted as an argument.
TEST_F(Producer, CreateRefusesBadArguments) {
  const std::string url = server_.Url();
  struct CreateCase {
    const char* endpoint;
    const char* project;
    const char* logstore;
    const char* key_id;
    const char* secret;
  };
  const std::vector<CreateCase> cases = {
      {nullptr, "p", "s", "k", "x"},           {"", "p", "s", "k", "x"},
      {url.c_str(), "", "s", "k", "x"},        {url.c_str(), "p", nullptr, "k", "x"},
      {url.c_str(), "p", "s", "", "x"},        {url.c_str(), "p", "s", "k", nullptr},
      {"ftp://127.0.0.1/", "p", "s", "k", "x"}, {"file:///tmp", "p", "s", "k", "x"},
      {"127.0.0.1:80", "p", "s", "k", "x"},
  };
  for (const CreateCase& c : cases) {
    EXPECT_EQ(lib_.create(c.endpoint, c.project, c.logstore, c.key_id, c.secret, nullptr), nullptr)
        << (c.endpoint ? c.endpoint : "(null)");
  }
  lib_.destroy(nullptr);  // ignored
}

// A service that never answers cannot hold destroy: the batch in flight and those still queued are
// reported as dropped. (A destroy that waited for the service would hang this test.)
TEST_F(Producer, DestroyGivesUpOnAStalledService) {
  server_.Control("logservice", "config", R"({"stall": true})");
  log_producer_options options{};
  options.linger_ms = 1;
  options.max_batch_items = 1;
  options.send_timeout_ms = 600000;
  options.close_timeout_ms = 300;
  log_producer* producer = Create(server_.Url(), options);
  ASSERT_NE(producer, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Add(producer, "stuck", std::to_string(i)), LOG_PRODUCER_OK);
  lib_.destroy(producer);
  server_.Control("logservice", "config", R"({"stall": false})");
  // All three items, the one in flight and the queued ones, are reported as dropped and none as
  // sent.
  EXPECT_EQ(outcomes_.Items(LOG_PRODUCER_SEND_DROPPED), 3u);
  EXPECT_EQ(outcomes_.Items(LOG_PRODUCER_SEND_OK), 0u);
}

}  // namespace
}  // namespace vqktest
