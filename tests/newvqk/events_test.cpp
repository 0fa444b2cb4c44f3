// Event records as they reach the log service: name and key rules, members, text form, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "platform/registry_store.h"
#include "temp_dir.h"
#include "vqk_support.h"

namespace vqktest {
namespace {

// Every refused event name, including a null one, must produce exactly this text as one whole
// failure line, so any change to the library's wording breaks these tests.
const char kBadName[] =
    "newvqk_upload_track- event_name It must start with a lowercase letter, only allow lowercase alphanumeric "
    "underscores, have a maximum length of 50 characters, and cannot be empty.";
const char kBadUploadKey[] =
    "newvqk_upload_track- properties_key It must start with a lowercase letter or #, only lowercase "
    "alphanumeric underscores are allowed, the maximum length is 50 characters, and cannot be empty. invalid "
    "property key Skipped: ";
// The global export uses a shorter prefix than the upload export, but it appends the refused key
// in the same way, one line per key.
const char kBadGlobalKey[] = "newvqk_set_all_event_properties- invalid property key Skipped: ";
// This is logged once for each properties text that upload_track cannot read as a JSON object; the
// event is still sent.
const char kUploadParse[] = "newvqk_upload_track- The user's incoming JSON content cannot be parsed";
// This is logged once for each text that set_all_event_properties cannot read; the global
// properties set earlier stay unchanged.
const char kGlobalParse[] = "newvqk_set_all_event_properties- The user's incoming JSON content cannot be parsed";

// These are the events the library sends by itself after creation, in this exact order, which
// AutomaticRecordMembers asserts; HostRecords drops them.
const std::vector<std::string> kAutomatic = {"app_install", "device_info", "sdk_init_success"};

// Drains the captured log through TakeLog and keeps only lines with a nonzero level. Each call
// therefore sees only lines logged since the previous TakeLog or Failures call.
std::vector<std::string> Failures() {
  std::vector<std::string> texts;
  for (const LogLine& line : TakeLog()) {
    if (line.level != 0) texts.push_back(line.text);
  }
  return texts;
}

// The host's records (automatic events left out), once the producer has delivered everything.
std::vector<Json::Value> HostRecords(VqkLibrary& lib, const testsupport::DevServer& server,
                                     std::vector<std::string>* texts = nullptr) {
  // Destroying first makes the producer deliver everything before the server is read. Afterwards
  // the library is destroyed, so the caller must create it again before sending more.
  lib.destroy();
  std::vector<std::string> all_texts;
  std::vector<Json::Value> records;
  // all_texts is filled in parallel with all, so the same index gives a record and its raw text.
  const auto all = ReceivedRecords(server, &all_texts);
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string name = all[i]["#event_name"].asString();
    // Records and texts are skipped together, which keeps texts[k] aligned with records[k] in the
    // result.
    if (std::find(kAutomatic.begin(), kAutomatic.end(), name) != kAutomatic.end()) continue;
    records.push_back(all[i]);
    if (texts) texts->push_back(all_texts[i]);
  }
  return records;
}

// Members are built in declaration order, so the isolated home exists before the server and
// library and outlives them at teardown.
class NewvqkEvents : public ::testing::Test {
 protected:
  testsupport::IsolatedHome home_;
  testsupport::DevServer server_;
  VqkLibrary lib_;
};

TEST_F(NewvqkEvents, EventNameRule) {
  struct NameCase {
    const char* label;
    std::string name;
    bool sent;
  };
  // The length limit is checked at its edges: "a" plus 49 'z' makes 50 bytes and is sent, while
  // "a" plus 50 'z' makes 51 and is refused.
  const std::vector<NameCase> cases = {
      {"plain", "launch_1", true},
      {"50 bytes", "a" + std::string(49, 'z'), true},
      {"single letter", "q", true},
      {"upper case", "Launch", false},
      {"digit first", "1launch", false},
      {"hyphen", "launch-start", false},
      {"dot", "launch.start", false},
      {"space", "launch start", false},
      {"underscore first", "_launch", false},
      {"hash first", "#launch", false},
      {"non-ASCII", "caf\xc3\xa9", false},
      {"empty", "", false},
      {"51 bytes", "a" + std::string(50, 'z'), false},
  };
  // TakeLog discards the messages logged during creation, so Failures in the loop sees only lines
  // caused by each case.
  lib_.CreateAgainst(server_);
  TakeLog();
  std::vector<std::string> expected_sent;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    lib_.upload_track(c.name.c_str(), nullptr);
    // An accepted name must log nothing; a refused one must log exactly one kBadName line.
    EXPECT_EQ(Failures(), c.sent ? std::vector<std::string>{} : std::vector<std::string>{kBadName});
    if (c.sent) expected_sent.push_back(c.name);
  }
  // A null name is refused with the same message even when its properties are valid.
  lib_.upload_track(nullptr, "{}");
  EXPECT_EQ(Failures(), std::vector<std::string>{kBadName});
  // Only the accepted names reach the host, in the order they were sent.
  EXPECT_EQ(EventNames(HostRecords(lib_, server_)), expected_sent);
}

TEST(NewvqkRecords, PropertyKeyRuleForBothExports) {
  // A lone "#" and a key of exactly 50 bytes are both accepted; a "#" is allowed only as the first
  // character, which is why "a#b" is refused.
  const std::vector<std::string> accepted = {"#click_id", "x", "x_9", "#", "#a1", std::string(50, 'k')};
  const std::vector<std::string> refused = {"Ab", "_a", "a#b", "a.b", "1a", "a-b", "",
                                            "\xc3\xa9t\xc3\xa9", std::string(51, 'k')};
  // Each export gets its own home, server and library, so global properties from the first pass
  // cannot leak into the second.
  for (bool global : {true, false}) {
    SCOPED_TRACE(global ? "newvqk_set_all_event_properties" : "newvqk_upload_track");
    testsupport::IsolatedHome home;
    testsupport::DevServer server;
    VqkLibrary lib;
    lib.CreateAgainst(server);
    TakeLog();
    Json::Value properties(Json::objectValue);
    for (const auto& key : accepted) properties[key] = "v" + key;
    for (const auto& key : refused) properties[key] = "v" + key;
    // This nested key breaks the rule but must still arrive, because only top-level keys are
    // checked.
    properties["nested"]["Not A Key"] = 1;  // only top-level keys are checked
    const std::string text = Json::writeString(Json::StreamWriterBuilder(), properties);
    if (global) {
      lib.set_all_event_properties(text.c_str());
      // Global properties only show up attached to an event, so a probe event without its own
      // properties carries them.
      lib.upload_track("probe", nullptr);
    } else {
      lib.upload_track("probe", text.c_str());
    }
    // One message per refused key, in ascending key order, the key appended.
    std::vector<std::string> sorted_refused = refused;
    // The expected order is byte order. For the refused keys that gives "", "1a", "Ab", "_a",
    // "a#b", "a-b", "a.b", the 51 'k' key, then the UTF-8 key, since its first byte 0xC3 is the
    // highest.
    std::sort(sorted_refused.begin(), sorted_refused.end());
    std::vector<std::string> expected;
    for (const auto& key : sorted_refused) expected.push_back((global ? kBadGlobalKey : kBadUploadKey) + key);
    EXPECT_EQ(Failures(), expected);

    const auto records = HostRecords(lib, server);
    // Only the probe event is expected; the automatic events are filtered out.
    ASSERT_EQ(records.size(), 1u);
    const Json::Value& sent = records[0]["properties"];
    for (const auto& key : accepted) EXPECT_EQ(sent[key], "v" + key) << key;
    for (const auto& key : refused) EXPECT_FALSE(sent.isMember(key)) << key;
    EXPECT_EQ(sent["nested"]["Not A Key"], 1);
  }
}

TEST_F(NewvqkEvents, HostRecordMembersAndTextForm) {
  lib_.set_all_event_properties(R"({"x": 1, "#click_id": "c-1", "#platform": "mine"})");
  lib_.CreateAgainst(server_);
  const auto before = std::chrono::system_clock::now();
  // The host passes "#channel_id" and "#platform"-style fixed keys, a global key again ("x") and a
  // plain "event_name", to test precedence.
  lib_.upload_track("first", R"({"x": 2, "#channel_id": "host", "event_name": "first", "city": "Z\u00fcrich"})");
  lib_.upload_track("second", nullptr);
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(Failures(), std::vector<std::string>{});

  std::vector<std::string> texts;
  const auto records = HostRecords(lib_, server_, &texts);
  ASSERT_EQ(records.size(), 2u);
  const Json::Value& first = records[0];
  const Json::Value& props = first["properties"];

  // Host and global values meet the fixed members: the fixed ones win, others pass, per-event beats global.
  EXPECT_EQ(props["x"], 2);
  // The second event has no properties of its own, so the global x = 1 shows through.
  EXPECT_EQ(records[1]["properties"]["x"], 1);
  EXPECT_EQ(props["#click_id"], "c-1");
  // Without a leading "#", "event_name" is an ordinary property and passes unchanged.
  EXPECT_EQ(props["event_name"], "first");
  EXPECT_EQ(props["city"], "Z\xc3\xbcrich");
  // An empty {} expects a null Json::Value. "#channel_id" beats the host's "host", and "#platform"
  // beats the global "mine".
  const std::map<std::string, Json::Value> fixed = {
      {"#channel_id", "240"},        {"#app_channel_id", "10395"}, {"#img_channel_id", "0"},
      {"#app_version", "1.1.0.5"},   {"#manufacturer", {}},        {"#bundle_id", {}},
      {"#device_model", {}},         {"#sim_carrier", {}},         {"#system_version", {}},
      {"#network_type", "WIFI"},     {"#os", "WINDOWS"},           {"#sdk_type", "c-launcher"},
      {"#sdk_version", "1.0.3"},     {"#data_source", "native_sdk"}, {"#platform", "CLIENT"},
      {"app_tag", "launcher"}};
  for (const auto& [key, value] : fixed) EXPECT_EQ(props[key], value) << key;
  // These members appear only on the automatic events; AutomaticRecordMembers checks them there.
  for (const char* key : {"#ram", "#disk", "#screen_height", "#screen_width", "#install_time", "#device_key"}) {
    EXPECT_FALSE(props.isMember(key)) << key;
  }

  // Record members.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  EXPECT_EQ(first["#event_name"], "first");
  EXPECT_EQ(first["#appkey"], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(first["#type"], "track");
  // Both members must be present with a null value, not missing.
  EXPECT_TRUE(first["#role_key"].isNull() && first.isMember("#role_key"));
  EXPECT_TRUE(first["#account_id"].isNull() && first.isMember("#account_id"));
  EXPECT_TRUE(std::regex_match(first["#log_uuid"].asString(), uuid));
  // Each record gets a new log uuid, while both events share one session id during one library
  // life.
  EXPECT_NE(first["#log_uuid"], records[1]["#log_uuid"]);
  EXPECT_TRUE(std::regex_match(props["#session_id"].asString(), uuid));
  EXPECT_EQ(props["#session_id"], records[1]["properties"]["#session_id"]);
  const auto ms = [](auto t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  // #time is in epoch milliseconds and must fall between the clock readings taken around the two
  // sends.
  EXPECT_GE(first["#time"].asInt64(), ms(before));
  EXPECT_LE(records[1]["#time"].asInt64(), ms(after));
  EXPECT_LE(first["#time"].asInt64(), records[1]["#time"].asInt64());
  std::u16string device_id;
  // The record's #device_id must equal the device_id value stored under the app's current-user
  // registry key.
  platform::RegistryStore::CurrentUser().GetString(AppRegistryKey(), u"device_id", &device_id);
  EXPECT_EQ(first["#device_id"].asString(), std::string(device_id.begin(), device_id.end()));
  // Nine members: #account_id, #appkey, #device_id, #event_name, #log_uuid, #role_key, #time,
  // #type and properties.
  EXPECT_EQ(first.size(), 9u);  // the nine record members, nothing else

  // Text form: tab-indented members in byte order, " : ", non-ASCII escaped, no final newline.
  const std::string& text = texts[0];
  // rfind with position 0 works as a starts-with check; #account_id comes first because members
  // are in byte order.
  EXPECT_EQ(text.rfind("{\n\t\"#account_id\" : null,\n\t\"#appkey\" : \"0123456789abcdef0123456789abcdef\",\n", 0), 0u)
      << text;
  // The two tabs show these members sit one level down, inside properties.
  EXPECT_NE(text.find("\n\t\t\"#app_channel_id\" : \"10395\",\n\t\t\"#app_version\" : \"1.1.0.5\",\n"),
            std::string::npos);
  // Non-ASCII text is escaped in the sent text, even though the parsed value holds UTF-8.
  EXPECT_NE(text.find("\"city\" : \"Z\\u00fcrich\""), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // "#type" comes before "properties" because '#' (0x23) sorts below 'p'.
  EXPECT_LT(text.find("\"#type\""), text.find("\"properties\""));
}

TEST_F(NewvqkEvents, AutomaticRecordMembers) {
  // The global "#os" of "mine" must be replaced by the fixed "WINDOWS" even on automatic events,
  // while "#click_id" passes through.
  lib_.set_all_event_properties(R"({"#click_id": "c-7", "#os": "mine"})");
  lib_.CreateAgainst(server_);
  lib_.destroy();
  // The records are read without HostRecords, so the automatic events are kept.
  const auto records = ReceivedRecords(server_);
  ASSERT_EQ(EventNames(records), kAutomatic);
  for (const Json::Value& record : records) {
    SCOPED_TRACE(record["#event_name"].asString());
    const Json::Value& props = record["properties"];
    EXPECT_EQ(props["#click_id"], "c-7");
    EXPECT_EQ(props["#os"], "WINDOWS");
    for (const char* key : {"#ram", "#disk", "#screen_height", "#screen_width"}) {
      EXPECT_TRUE(props.isMember(key) && props[key].isNull()) << key;
    }
    // app_install carries #install_time. The other two automatic events carry #device_key plus the
    // null advertising-id members.
    const bool device = record["#event_name"] != "app_install";
    EXPECT_EQ(props.isMember("#install_time"), !device);
    EXPECT_EQ(props.isMember("#device_key"), device);
    for (const char* key : {"#android_id", "#idfv", "#idfa", "#gaid", "#oaid"}) {
      EXPECT_EQ(props.isMember(key) && props[key].isNull(), device) << key;
    }
  }
  EXPECT_TRUE(records[0]["properties"]["#install_time"].isInt64());
  EXPECT_FALSE(records[1]["properties"]["#device_key"].asString().empty());
  // device_info and sdk_init_success report the same device key.
  EXPECT_EQ(records[1]["properties"]["#device_key"], records[2]["properties"]["#device_key"]);
}

TEST_F(NewvqkEvents, RecordsBeforeInfoCarryTheDefaults) {
  // Plain create with log capture and nothing else configured, so the record members fall back to
  // empty strings and "0.0.0".
  lib_.set_log_function(CaptureLog);
  lib_.create(server_.Url().c_str(), "p", "s", "id", "secret");
  lib_.upload_track("early_info", nullptr);
  const auto records = HostRecords(lib_, server_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["#appkey"], "");
  EXPECT_EQ(records[0]["properties"]["#channel_id"], "");
  EXPECT_EQ(records[0]["properties"]["#app_channel_id"], "");
  EXPECT_EQ(records[0]["properties"]["#img_channel_id"], "");
  EXPECT_EQ(records[0]["properties"]["#app_version"], "0.0.0");
}

TEST_F(NewvqkEvents, UnreadablePropertiesNeverCrash) {
  // 100000 nested brackets check that deep nesting gives a parse failure rather than a crash.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_object = "{\"a\":" + deep + "}";
  struct ParseCase {
    const char* label;
    std::string text;
  };
  // Array and string roots count as unreadable too, so properties must be a JSON object.
  const std::vector<ParseCase> cases = {
      {"not JSON", "not json"}, {"array root", "[1, 2]"}, {"string root", "\"x\""},
      {"cut off", "{\"a\": "},  {"deep nesting", deep},   {"deep nesting inside an object", deep_object},
  };
  lib_.set_all_event_properties(R"({"kept": true})");
  lib_.CreateAgainst(server_);
  TakeLog();
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    lib_.set_all_event_properties(c.text.c_str());
    EXPECT_EQ(Failures(), std::vector<std::string>{kGlobalParse});
    lib_.upload_track("still_sent", c.text.c_str());
    EXPECT_EQ(Failures(), std::vector<std::string>{kUploadParse});
  }
  // Empty and null texts log nothing and change nothing.
  lib_.set_all_event_properties("");  // empty and null texts are ignored silently
  lib_.set_all_event_properties(nullptr);
  EXPECT_EQ(Failures(), std::vector<std::string>{});

  const auto records = HostRecords(lib_, server_);
  ASSERT_EQ(records.size(), cases.size());
  for (const Json::Value& record : records) {
    // No bad text replaced the {"kept": true} set before creation.
    EXPECT_EQ(record["properties"]["kept"], true);  // the global properties survived every bad text
    EXPECT_EQ(record["properties"]["app_tag"], "launcher");
  }
}

TEST_F(NewvqkEvents, GlobalPropertiesMergeAndSurviveDestroy) {
  lib_.set_all_event_properties(R"({"a": 1, "b": {"deep": [1, 2]}})");
  // The second call merges into the first: "a" is replaced, "b" is kept and "c" is added as null.
  lib_.set_all_event_properties(R"({"a": "two", "c": null})");
  lib_.CreateAgainst(server_);
  lib_.destroy();
  // Global properties outlive destroy and apply to the new producer.
  lib_.create(server_.Url().c_str(), "p", "s", "test-key-id", "test-secret");
  lib_.upload_track("after_recreate", nullptr);
  const auto records = HostRecords(lib_, server_);
  ASSERT_EQ(records.size(), 1u);
  const Json::Value& props = records[0]["properties"];
  EXPECT_EQ(props["a"], "two");
  EXPECT_EQ(props["b"]["deep"][1], 2);
  EXPECT_TRUE(props.isMember("c") && props["c"].isNull());
}

// The producer refuses records above its item limit; the library reports the result as an unsigned
// number and keeps the once-per-installation events for the next process.
TEST(NewvqkRecords, RefusedAutomaticEventsAreSentByTheNextProcess) {
  testsupport::IsolatedHome home;
  testsupport::DevServer server;
  {
    // Leaving this scope unloads the library, as one host process ending would.
    VqkLibrary first;  // each load stands for one host process
    // 2 << 20 gives a blob of 2 MiB. It is attached to every automatic event and pushes each one
    // over the producer's item limit.
    first.set_all_event_properties(("{\"blob\": \"" + std::string(2 << 20, 'x') + "\"}").c_str());
    first.CreateAgainst(server);
    // There are three identical level-1 lines, one for each refused automatic event.
    const std::vector<LogLine> refused(3, LogLine{1, "newvqk_send- result=4294967293"});
    EXPECT_EQ(TakeLog(), refused);
  }
  uint32_t flag = 0;
  auto store = platform::RegistryStore::CurrentUser();
  // The sent flags stay unwritten when their events are refused, so the next process retries them.
  EXPECT_NE(store.GetDword(AppRegistryKey(), u"app_install_sent", &flag), platform::RegistryStore::Status::kOk);
  EXPECT_NE(store.GetDword(AppRegistryKey(), u"device_info_sent", &flag), platform::RegistryStore::Status::kOk);
  {
    VqkLibrary second;
    // Without the blob, the second load sends all three automatic events.
    second.CreateAgainst(server);
    second.destroy();
  }
  EXPECT_EQ(EventNames(ReceivedRecords(server)), kAutomatic);
  EXPECT_EQ(store.GetDword(AppRegistryKey(), u"app_install_sent", &flag), platform::RegistryStore::Status::kOk);
  // The flag holds 1 once the event has been delivered.
  EXPECT_EQ(flag, 1u);
}

// Several host threads send at once while another replaces global properties: every event keeps its own
// properties and no text is misread.
TEST_F(NewvqkEvents, ConcurrentSendersKeepTheirOwnProperties) {
  lib_.CreateAgainst(server_);
  TakeLog();
  // 6 threads sending 40 events each must give 240 distinct (sender, n) pairs.
  constexpr int kThreads = 6, kEach = 40;
  std::atomic<bool> stop{false};
  std::thread globals([&] {
    // Only the "round" key is ever written here, so it can never supply or overwrite "sender" or
    // "n".
    for (int i = 0; !stop; ++i) lib_.set_all_event_properties(("{\"round\": " + std::to_string(i) + "}").c_str());
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string props = "{\"sender\": " + std::to_string(t) + ", \"n\": " + std::to_string(i) + "}";
        lib_.upload_track("concurrent", props.c_str());
      }
    });
  }
  for (auto& s : senders) s.join();
  stop = true;
  globals.join();
  EXPECT_EQ(Failures(), std::vector<std::string>{});
  std::set<std::pair<int, int>> seen;
  // A lost event or one that took another sender's properties would leave fewer than 240 distinct
  // pairs.
  for (const Json::Value& record : HostRecords(lib_, server_)) {
    seen.insert({record["properties"]["sender"].asInt(), record["properties"]["n"].asInt()});
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

// Destroys and creates while other threads send: each send either reaches a live producer or is dropped
// with the no-producer message; none touches a producer that is being torn down.
TEST_F(NewvqkEvents, DestroyWhileOtherThreadsSend) {
  lib_.CreateAgainst(server_);
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      while (!stop) lib_.upload_track("racing", nullptr);
    });
  }
  // 40 cycles of destroy and create, 2 ms apart, while the four senders keep running.
  for (int cycle = 0; cycle < 40; ++cycle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    lib_.destroy();
    lib_.create(server_.Url().c_str(), "p", "s", "test-key-id", "test-secret");
  }
  stop = true;
  for (auto& s : senders) s.join();
  // Only these two messages are allowed: a send either succeeded or hit a moment with no producer.
  for (const LogLine& line : TakeLog()) {
    EXPECT_TRUE(line.text == "newvqk_send- log add success" ||
                line.text == "newvqk_send- Uninitialized VQK or already called destruction interface")
        << line.text;
  }
}

}  // namespace
}  // namespace vqktest
