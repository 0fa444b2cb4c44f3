// App and device identity in the registry store: kept across processes, made once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "base/text.h"
#include "platform/registry_store.h"
#include "temp_dir.h"
#include "vqk_support.h"

namespace vqktest {
namespace {

// A lowercase hyphenated UUID. A newly made device_key must match it.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
// A device id is accepted either as twelve lowercase hex digits, the form MacAddressText returns,
// or in the UUID form.
const std::regex kDeviceId("[0-9a-f]{12}|[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

// Reads a string under the app's key for the current user. GetString's result is ignored, so the
// return is whatever it left in value, which starts empty.
std::string StoredString(const char16_t* name) {
  std::u16string value;
  platform::RegistryStore::CurrentUser().GetString(AppRegistryKey(), name, &value);
  return Utf16ToUtf8(value);
}

// Like StoredString for DWORD flags, starting from 0.
uint32_t StoredFlag(const char16_t* name) {
  uint32_t value = 0;
  platform::RegistryStore::CurrentUser().GetDword(AppRegistryKey(), name, &value);
  return value;
}

// Records of one host process: load, create against the server, deliver, unload.
std::vector<Json::Value> RunProcess(const testsupport::DevServer& server) {
  // The server keeps items across runs, so the count taken first lets only this process's records
  // be returned.
  const size_t before = ReceivedItems(server).size();
  {
    // The inner scope makes the destructor unload the library before records are read, as a
    // separate process would end.
    VqkLibrary lib;
    lib.CreateAgainst(server);
    lib.destroy();
  }
  auto records = ReceivedRecords(server);
  // Records are built one per item in order, so dropping the first before entries removes exactly
  // the earlier runs.
  records.erase(records.begin(), records.begin() + static_cast<long>(before));
  return records;
}

// The first run sends install, device info and init, stores key and id, and sets both sent flags
// to 1. The second sends only init with the same identity but a new session id.
TEST(NewvqkIdentity, AutomaticEventsOncePerInstallationAndIdentityKept) {
  testsupport::IsolatedHome home;
  testsupport::DevServer server;

  const auto first = RunProcess(server);
  ASSERT_EQ(EventNames(first), (std::vector<std::string>{"app_install", "device_info", "sdk_init_success"}));
  const std::string device_key = StoredString(u"device_key");
  const std::string device_id = StoredString(u"device_id");
  EXPECT_TRUE(std::regex_match(device_key, kUuid)) << device_key;
  EXPECT_TRUE(std::regex_match(device_id, kDeviceId)) << device_id;
  EXPECT_EQ(StoredFlag(u"app_install_sent"), 1u);
  EXPECT_EQ(StoredFlag(u"device_info_sent"), 1u);
  for (const Json::Value& record : first) EXPECT_EQ(record["#device_id"], device_id);
  // first[1] is the device_info event, whose properties carry the key.
  EXPECT_EQ(first[1]["properties"]["#device_key"], device_key);

  const auto second = RunProcess(server);
  ASSERT_EQ(EventNames(second), std::vector<std::string>{"sdk_init_success"});
  EXPECT_EQ(second[0]["#device_id"], device_id);
  EXPECT_EQ(second[0]["properties"]["#device_key"], device_key);
  EXPECT_NE(second[0]["properties"]["#session_id"], first[0]["properties"]["#session_id"]);
}

TEST(NewvqkIdentity, DeviceKeyStaysForTheProcessWhenTheStoreChanges) {
  testsupport::IsolatedHome home;
  testsupport::DevServer server;
  VqkLibrary lib;
  lib.CreateAgainst(server);
  const std::string device_key = StoredString(u"device_key");
  // Deleting the stored key between two creates in one load does not change the key used by the
  // next init event.
  platform::RegistryStore::CurrentUser().DeleteValue(AppRegistryKey(), u"device_key");
  lib.destroy();
  lib.create(server.Url().c_str(), "p", "s", "test-key-id", "test-secret");
  lib.destroy();
  const auto records = ReceivedRecords(server);
  ASSERT_EQ(EventNames(records).back(), "sdk_init_success");
  EXPECT_EQ(records.back()["properties"]["#device_key"], device_key);
}

// Non-empty stored strings are used as they are, even outside the UUID or hex forms. Empty ones
// are replaced by newly made values, and either way the store ends up holding what was sent.
TEST(NewvqkIdentity, StoredValuesAreUsedAsStoredAndEmptyOnesReplaced) {
  struct StoredCase {
    const char* label;
    std::u16string stored_key, stored_id;
    std::string expected_key, expected_id;  // empty: a newly made value
  };
  const std::vector<StoredCase> cases = {
      {"any text is used unchanged", u"my-key", u"xyz", "my-key", "xyz"},
      {"empty values are replaced", u"", u"", "", ""},
  };
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::IsolatedHome home;
    testsupport::DevServer server;
    auto store = platform::RegistryStore::CurrentUser();
    store.SetString(AppRegistryKey(), u"device_key", c.stored_key);
    store.SetString(AppRegistryKey(), u"device_id", c.stored_id);
    const auto records = RunProcess(server);
    ASSERT_FALSE(records.empty());
    const std::string key = records.back()["properties"]["#device_key"].asString();
    const std::string id = records.back()["#device_id"].asString();
    // An empty expectation means a new value, so only its form can be checked.
    if (c.expected_key.empty()) {
      EXPECT_TRUE(std::regex_match(key, kUuid)) << key;
      EXPECT_TRUE(std::regex_match(id, kDeviceId)) << id;
    } else {
      EXPECT_EQ(key, c.expected_key);
      EXPECT_EQ(id, c.expected_id);
    }
    EXPECT_EQ(StoredString(u"device_key"), key);
    EXPECT_EQ(StoredString(u"device_id"), id);
  }
}

// A damaged store file is bad input from disk: the library goes on as on a first run, reports nothing
// about it (registry troubles never reach the host's log function or its standard output) and leaves a
// readable store behind.
TEST(NewvqkIdentity, DamagedStoreCountsAsFirstRun) {
  testsupport::IsolatedHome home;
  testsupport::DevServer server;
  // Writes truncated JSON where the store file lives under XDG_CONFIG_HOME, before the library
  // first reads it.
  const std::string file = std::string(std::getenv("XDG_CONFIG_HOME")) + "/quorZivazed/registry.json";
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::ofstream(file) << "{\"Software\": [unfinished";
  // Captured so the test can show the library prints nothing about the damaged file.
  testing::internal::CaptureStdout();
  std::vector<Json::Value> records;
  {
    VqkLibrary lib;
    lib.CreateAgainst(server);
    lib.destroy();
    // Only the three send-success lines are logged, with nothing about the store.
    const std::vector<LogLine> sent(3, LogLine{0, "newvqk_send- log add success"});
    EXPECT_EQ(TakeLog(), sent);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(EventNames(ReceivedRecords(server)),
            (std::vector<std::string>{"app_install", "device_info", "sdk_init_success"}));
  EXPECT_EQ(StoredFlag(u"app_install_sent"), 1u);
  EXPECT_TRUE(std::regex_match(StoredString(u"device_key"), kUuid));
}

}  // namespace
}  // namespace vqktest
