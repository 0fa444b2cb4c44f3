// The configuring exports: the order of their checks and every message they report.
#include <gtest/gtest.h>

#include <functional>

#include "temp_dir.h"
#include "vqk_support.h"

namespace vqktest {
namespace {

// The level-0 line logged for each automatic event a successful create sends. A create in a fresh
// home sends three, so expectations repeat it three times after each create.
const LogLine kSent{0, "newvqk_send- log add success"};
constexpr char kKey[] = "test-key-id";
constexpr char kSecret[] = "test-secret";

// One table row: a label shown through SCOPED_TRACE, the calls made on a freshly loaded library
// given the dev server's URL, and the exact list of (level, message) lines the log function must
// capture.
struct ExportCase {
  const char* name;
  // Receives the endpoint as a C string. Cases that need no server ignore it.
  std::function<void(VqkLibrary&, const char* endpoint)> calls;
  std::vector<LogLine> expected;
};

// Every argument passes the checks, so this succeeds whenever the endpoint is the dev server.
void Create(VqkLibrary& lib, const char* endpoint) { lib.create(endpoint, "proj", "store", kKey, kSecret); }

// Each case reports at most one message because the checks stop at the first failure. For example,
// an all-empty create reports only the endpoint, and an empty channel in set_info is reported even
// though the version is also empty.
TEST(NewvqkExports, ChecksRunInOrderAndReportOneMessage) {
  testsupport::DevServer server;
  const std::vector<ExportCase> cases = {
      {"set_info: channel is checked first, nothing stored",
       [](VqkLibrary& lib, const char*) { lib.set_info("", "a", "b", "c", ""); },
       {{1, "newvqk_set_info- channel is null or empty"}}},
      {"set_info: null app_channel",
       [](VqkLibrary& lib, const char*) { lib.set_info("1", nullptr, "b", "c", "d"); },
       {{1, "newvqk_set_info- app_channel is null or empty"}}},
      {"set_info: empty img_channel",
       [](VqkLibrary& lib, const char*) { lib.set_info("1", "a", "", "c", "d"); },
       {{1, "newvqk_set_info- img_channel is null or empty"}}},
      {"set_info: null appkey",
       [](VqkLibrary& lib, const char*) { lib.set_info("1", "a", "b", nullptr, "d"); },
       {{1, "newvqk_set_info- appkey is null or empty"}}},
      {"set_info: empty version",
       [](VqkLibrary& lib, const char*) { lib.set_info("1", "a", "b", "c", ""); },
       {{1, "newvqk_set_info- version is null or empty"}}},
      {"set_info: all given", [](VqkLibrary& lib, const char*) { lib.set_info("1", "a", "b", "c", "d"); }, {}},
      {"create: all empty reports only the endpoint",
       [](VqkLibrary& lib, const char*) { lib.create("", "", "", "", ""); },
       {{1, "newvqk_create- endpoint is null or empty"}}},
      {"create: null project",
       [](VqkLibrary& lib, const char* url) { lib.create(url, nullptr, "s", kKey, kSecret); },
       {{1, "newvqk_create- project is null or empty"}}},
      {"create: empty logstore",
       [](VqkLibrary& lib, const char* url) { lib.create(url, "p", "", kKey, kSecret); },
       {{1, "newvqk_create- logstore is null or empty"}}},
      {"create: empty access_key_id",
       [](VqkLibrary& lib, const char* url) { lib.create(url, "p", "s", "", kSecret); },
       {{1, "newvqk_create- access_key_id is null or empty"}}},
      {"create: null access_key_secret",
       [](VqkLibrary& lib, const char* url) { lib.create(url, "p", "s", kKey, nullptr); },
       {{1, "newvqk_create- access_key_secret is null or empty"}}},
      {"create twice: the once-check comes before the argument checks, no second automatic events",
       [](VqkLibrary& lib, const char* url) {
         // The three kSent lines all come from this first create.
         Create(lib, url);
         // Every argument is empty, yet only the once message is logged. This shows the once-check
         // runs before the argument checks.
         lib.create("", "", "", "", "");
       },
       {kSent, kSent, kSent, {1, "newvqk_create- VQK Only allow initialization once"}}},
      {"producer refused: the flag is reset and the next create goes on",
       [](VqkLibrary& lib, const char* url) {
         // CreateRefusesBadArguments shows the producer refuses an ftp endpoint. newvqk logs the
         // producer failure and clears its once flag, so the Create below succeeds and sends its
         // three events.
         lib.create("ftp://127.0.0.1/", "p", "s", kKey, kSecret);
         Create(lib, url);
       },
       {{1, "newvqk_create- aliyun_log_create failed"}, kSent, kSent, kSent}},
      {"set_info after create is refused, after destroy allowed again",
       [](VqkLibrary& lib, const char* url) {
         Create(lib, url);
         // Between create and destroy this is refused. The identical call after destroy logs
         // nothing, so it is accepted again.
         lib.set_info("1", "a", "b", "c", "d");
         lib.destroy();
         lib.set_info("1", "a", "b", "c", "d");
       },
       {kSent, kSent, kSent, {1, "newvqk_set_info- cannot modify after create"}}},
      {"destroy without a producer, and twice",
       [](VqkLibrary& lib, const char* url) {
         // Before any create there is nothing to destroy. After Create, the first destroy is
         // silent and the second reports again.
         lib.destroy();
         Create(lib, url);
         lib.destroy();
         lib.destroy();
       },
       {{1, "newvqk_destroy- Uninitialized VQK or already called destruction interface"},
        kSent,
        kSent,
        kSent,
        {1, "newvqk_destroy- Uninitialized VQK or already called destruction interface"}}},
      {"events before create and after destroy are dropped",
       [](VqkLibrary& lib, const char* url) {
         // The send-side check refuses both calls, with null and with given properties, so each
         // logs the same uninitialized message.
         lib.upload_track("early", nullptr);
         Create(lib, url);
         lib.destroy();
         lib.upload_track("late", "{}");
       },
       {{1, "newvqk_send- Uninitialized VQK or already called destruction interface"},
        kSent,
        kSent,
        kSent,
        {1, "newvqk_send- Uninitialized VQK or already called destruction interface"}}},
      {"null log function is refused and the earlier one kept",
       [](VqkLibrary& lib, const char*) {
         // The loop has already installed CaptureLog. Because the null is refused, CaptureLog
         // stays in place, which is why the destroy message below is still captured.
         lib.set_log_function(nullptr);
         lib.destroy();
       },
       {{1, "newvqk_set_log_function- The newvqk_set_log_function function does not allow passing null values"},
        {1, "newvqk_destroy- Uninitialized VQK or already called destruction interface"}}},
      {"null send-done function is refused",
       [](VqkLibrary& lib, const char*) { lib.set_send_done_function(nullptr); },
       {{1, "newvqk_set_send_done_function- The newvqk_set_send_done_function function does not allow passing "
            "null values"}}},
  };
  // Kept in a std::string that outlives the loop, so the c_str pointer passed to each case stays
  // valid.
  const std::string url = server.Url();
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own home and its own load of the library. VqkLibrary's destructor
    // destroys and unloads, so no once flag, info or stored identity carries into the next case.
    testsupport::IsolatedHome home;
    VqkLibrary lib;
    lib.set_log_function(CaptureLog);
    c.calls(lib, url.c_str());
    // Draining also empties the capture. The destructor's destroy message, logged after this
    // point, is cleared by the next VqkLibrary's constructor.
    EXPECT_EQ(TakeLog(), c.expected);
  }
}

// With no log function ever installed, both refusals have nowhere to go. Installing CaptureLog
// afterward does not replay them.
TEST(NewvqkExports, NullLogFunctionWithoutEarlierOneIsSilent) {
  VqkLibrary lib;
  lib.set_log_function(nullptr);
  lib.set_info("", "", "", "", "");  // refused, but no log function was ever set
  lib.set_log_function(CaptureLog);
  EXPECT_TRUE(TakeLog().empty());
}

TEST(NewvqkExports, InfoIsStoredWholeOnlyWhenEveryTextIsGiven) {
  testsupport::IsolatedHome home;
  testsupport::DevServer server;
  VqkLibrary lib;
  lib.set_log_function(CaptureLog);
  lib.set_info("1", "2", "3", "key-a", "9.9");
  // The empty version alone refuses the whole call. The records below therefore carry key-a,
  // channel 1 and version 9.9, not key-b or 7.
  lib.set_info("7", "8", "9", "key-b", "");  // refused: none of the five replaced
  lib.create(server.Url().c_str(), "p", "s", kKey, kSecret);
  lib.destroy();
  const auto records = ReceivedRecords(server);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0]["#appkey"], "key-a");
  EXPECT_EQ(records[0]["properties"]["#channel_id"], "1");
  EXPECT_EQ(records[0]["properties"]["#app_version"], "9.9");
}

TEST(NewvqkExports, SendDoneFunctionReachesTheProducerBeforeOrAfterCreate) {
  // Both orders must reach the producer. destroy flushes the queue, so every report shows result 0
  // for the-store, and the item counts add up to the three automatic events.
  for (bool before_create : {true, false}) {
    SCOPED_TRACE(before_create ? "set before create" : "set after create");
    testsupport::IsolatedHome home;
    testsupport::DevServer server;
    VqkLibrary lib;
    if (before_create) lib.set_send_done_function(CaptureSendDone);
    lib.create(server.Url().c_str(), "p", "the-store", kKey, kSecret);
    if (!before_create) lib.set_send_done_function(CaptureSendDone);
    lib.destroy();  // delivers what is queued
    uint64_t items = 0;
    for (const SendDone& done : TakeSendDone()) {
      EXPECT_EQ(done.result, 0u) << done.message;
      EXPECT_EQ(done.logstore, "the-store");
      items += done.items;
    }
    EXPECT_EQ(items, 3u);
  }
}

}  // namespace
}  // namespace vqktest
