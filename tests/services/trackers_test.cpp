// The HTTP tracker and the reporters: events decrypted by the development server's tracker, and the
// reporters' events reaching both the tracker and the log service (through the real tracking library).
#include <gtest/gtest.h>

#include <json/json.h>

#include <filesystem>
#include <thread>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/folders.h"
#include "platform/registry_store.h"
#include "services/dot_manager.h"
#include "services/event_reporters.h"
#include "services/vqk_manager.h"
#include "services_env.h"
#include "temp_dir.h"

namespace {

using services::DotManager;
using servicestest::Control;

// Each test gets its own isolated home and its own development server, both built before SetUp
// runs, so reports from one test never reach another test's server.
class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The deployment is pointed at this test's server before the test body creates any DotManager,
    // so every report the test makes goes there.
    services::SetDeployment(servicestest::TestDeployment(server_));
    std::filesystem::create_directories(Utf16ToUtf8(GetAppDataFolder()));  // the settings file's folder
  }

  // Tracker events by name, once at least count events arrived.
  std::multimap<std::string, Json::Value> TrackerEvents(size_t count) {
    // The map is rebuilt from scratch on each poll because each answer is read whole; without the
    // clear, a report seen on two polls would be counted twice.
    std::multimap<std::string, Json::Value> events;
    servicestest::WaitUntil([&] {
      events.clear();
      const Json::Value answer = Control(server_, "tracker", "events");
      // Any report the tracker could not accept fails the test, and the server's stated reason is
      // printed.
      EXPECT_TRUE(answer["refused"].empty()) << answer["refused"].toStyledString();
      for (const Json::Value& report : answer["reports"]) {
        // Each report carries exactly one event, so N tracked events must arrive as N separate
        // reports.
        EXPECT_EQ(report["events"].size(), 1u);
        for (const Json::Value& event : report["events"]) events.insert({event["event"].asString(), event});
      }
      // The wait ends at count or more, so extra events do not stall it. The wait's own result is
      // ignored, so on timeout the caller gets whatever arrived and its own checks fail.
      return events.size() >= count;
    });
    return events;
  }

  testsupport::IsolatedHome home_;
  testsupport::DevServer server_;
};

TEST_F(TrackerTest, EachEventIsOneEncryptedReportWithTheFixedMembers) {
  DotManager dot;
  dot.Init();
  Json::Value properties;
  properties["level"] = 3;
  dot.Track("first_event", properties);
  dot.Track("second_event", Json::Value(Json::objectValue));

  // WaitUntil's result picks the answer. On timeout the answer is a null value, whose "reports"
  // has size 0, so the ASSERT below fails instead of reading absent reports.
  const Json::Value answer = servicestest::WaitUntil([&] {
    return Control(server_, "tracker", "events")["reports"].size() >= 2;
  }) ? Control(server_, "tracker", "events") : Json::Value();
  ASSERT_EQ(answer["reports"].size(), 2u);
  for (const Json::Value& report : answer["reports"]) {
    EXPECT_EQ(report["content_type"], "application/octet-stream");
    // Every report's query holds the same three members: app_id, cid and an sdk_version equal to
    // the launcher's build version.
    EXPECT_EQ(report["query"], servicestest::ParseJson(R"({"app_id": "com.marvoquen", "cid": "240",
                                                           "sdk_version": ")" QUOR_LAUNCHER_VERSION "\"}"));
  }
  auto events = TrackerEvents(2);
  const Json::Value first = events.find("first_event")->second, second = events.find("second_event")->second;
  EXPECT_EQ(first["eventProperties"], properties);
  // Both events come from one Init, so they share one session id, which is 32 characters long.
  EXPECT_EQ(first["session_id"], second["session_id"]);
  EXPECT_EQ(first["session_id"].asString().size(), 32u);
  EXPECT_NE(first["event_uuid"], second["event_uuid"]);
  // The event uuid may contain only upper-case hexadecimal digits; lower-case letters or dashes
  // would fail this check.
  EXPECT_EQ(first["event_uuid"].asString().find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // For both events, time minus session_time must give the same number.
  EXPECT_EQ(first["time"].asInt64() - first["session_time"].asInt64(),
            second["time"].asInt64() - second["session_time"].asInt64());
  EXPECT_EQ(first["lib"], servicestest::ParseJson(
                              R"({"$lib": "duilib", "$lib_method": "autoTrack", "$lib_version": ")" QUOR_LAUNCHER_VERSION
                              "\"}"));
  const Json::Value& common = first["commonProperties"];
  // The common block has exactly 25 members; adding or removing one changes this count and the one
  // in the unreadable-properties test.
  EXPECT_EQ(common.size(), 25u);
  EXPECT_EQ(common["$device_id"], GetAdapterDeviceId());
  EXPECT_EQ(common["$drusk_device_id"], GetAdapterDeviceId());
  EXPECT_EQ(common["$app_version"], "com.marvoquen");
  EXPECT_EQ(common["$is_first_day"], true);
  EXPECT_EQ(common["$is_first_time"], false);
  EXPECT_EQ(common["$total_duration"], 0);
  EXPECT_EQ(first["gameProperties"],
            servicestest::ParseJson(R"({"game_id": "com.marvoquen", "channel_id": "240", "user_id": "launcher"})"));
}

// A property string that does not parse as JSON ("{not json") still produces one event, and that
// event still has the full 25 common properties.
TEST_F(TrackerTest, EventWithUnreadablePropertiesIsStillSent) {
  DotManager dot;
  dot.Init();
  dot.Report(dot.BuildEvent("odd_event", "{not json"));
  auto events = TrackerEvents(1);
  ASSERT_EQ(events.count("odd_event"), 1u);
  EXPECT_EQ(events.find("odd_event")->second["commonProperties"].size(), 25u);
}

// Track before Init is dropped, not held back until the session starts.
TEST_F(TrackerTest, EventsBeforeTheSessionStartsAreDropped) {
  DotManager dot;
  dot.Track("too_early", Json::Value(Json::objectValue));
  dot.Init();
  dot.Track("in_time", Json::Value(Json::objectValue));
  auto events = TrackerEvents(1);
  // The first poll returns as soon as in_time arrives. The pause and the second poll give a late
  // too_early report time to show up before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  events = TrackerEvents(1);
  EXPECT_EQ(events.count("in_time"), 1u);
  EXPECT_EQ(events.count("too_early"), 0u);
}

// Four threads track 10 events each (40 in total) while the main thread restarts the session ten
// times. All 40 must arrive, 10 per thread name.
TEST_F(TrackerTest, NewSessionWhileOtherThreadsReportLosesNoReport) {
  DotManager dot;
  dot.Init();
  std::vector<std::thread> reporters;
  for (int t = 0; t < 4; ++t) {
    reporters.emplace_back([&dot, t] {
      for (int i = 0; i < 10; ++i) dot.Track("thread_" + std::to_string(t), Json::Value(Json::objectValue));
    });
  }
  for (int i = 0; i < 10; ++i) dot.Init();
  for (std::thread& thread : reporters) thread.join();
  auto events = TrackerEvents(40);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(events.count("thread_" + std::to_string(t)), 10u);
}

// The reporters use the process's tracking singletons, loaded from the build's "vqk" folder.
class ReporterTest : public TrackerTest {
 protected:
  // The base SetUp must run first, so that Deployment() below already names this test's server.
  // The log service gets the deployment's secret before the singletons start uploading.
  void SetUp() override {
    TrackerTest::SetUp();
    Json::Value secret;
    secret["secret"] = services::Deployment().log_access_key_secret;
    Control(server_, "logservice", "config", secret);
    // The tracking singleton loads its libraries from the build's bin folder. DotManager's
    // singleton is started after it.
    services::VqkManager::GetInstance().Init(std::string(QUOR_BINARY_DIR) + "/bin/");
    DotManager::GetInstance().Init();
  }

  // Log-service records of the named event, once count of them arrived.
  std::vector<Json::Value> LogRecords(const std::string& name, size_t count) {
    std::vector<Json::Value> records;
    servicestest::WaitUntil([&] {
      // Each item's data member is a JSON string. It is parsed, and only records whose #event_name
      // matches are kept, rebuilt on every poll like TrackerEvents.
      records.clear();
      const Json::Value answer = Control(server_, "logservice", "items");
      for (const Json::Value& item : answer["items"]) {
        Json::Value record = servicestest::ParseJson(item["contents"]["data"].asString());
        if (record["#event_name"] == name) records.push_back(record);
      }
      return records.size() >= count;
    });
    return records;
  }

  // ASSERT_TRUE returns only from this helper. A failed write is still recorded as a failure, but
  // the calling test goes on.
  static void Store(const char16_t* key, const char16_t* value) { ASSERT_TRUE(CacheFile::WriteJsonValue(key, value)); }
};

TEST_F(ReporterTest, CheckUpdateReachesBothTrackersAndIsFirstOnlyOnce) {
  services::UpdateEventReporter reporter;
  for (int i = 0; i < 2; ++i) {
    Json::Value properties;
    // The first call has isneedupdate true and the second false, so comparing isfirstcheck with
    // isneedupdate checks that only the first call was marked first.
    properties["isneedupdate"] = i == 0;
    reporter.ReportCheckUpdate(properties);
    EXPECT_EQ(properties["event_name"], "checkupdate");  // the caller's object gains it
  }
  std::vector<bool> first_flags;
  for (const auto& [name, event] : TrackerEvents(2)) {
    EXPECT_EQ(event["eventProperties"]["event_name"], "checkupdate");
    first_flags.push_back(event["eventProperties"]["isfirstcheck"].asBool() ==
                          event["eventProperties"]["isneedupdate"].asBool());
  }
  // Both calls report the same event name, so the multimap gives no order. Each flag instead
  // records whether isfirstcheck matched that event's own isneedupdate.
  EXPECT_EQ(first_flags, (std::vector<bool>{true, true}));  // first check first, second not
  for (const Json::Value& record : LogRecords("checkupdate", 2)) {
    EXPECT_EQ(record["properties"]["event_name"], "checkupdate");
    // No click id is stored in this isolated home, and the log record carries "0".
    EXPECT_EQ(record["properties"]["#click_id"], "0");
    EXPECT_EQ(record["properties"]["isfirstcheck"], record["properties"]["isneedupdate"]);
  }
}

TEST_F(ReporterTest, FirstTimeMeansMissingOrZero) {
  services::UpdateEventReporter reporter;
  for (const auto& [stored, first] : std::vector<std::pair<const char16_t*, bool>>{
           {u"yes", false}, {u"0", true}, {u"1", false}, {u"", false}}) {
    Store(u"first_update_speed", stored);
    Json::Value properties;
    // The stored value ends up in updatestage (for example "0%"), so each of the four reports can
    // be told apart.
    properties["updatestage"] = Utf16ToUtf8(stored) + "%";
    reporter.ReportUpdateSpeed(properties);
    EXPECT_EQ(properties["isfirstupdate"], first) << Utf16ToUtf8(stored);
  }
  EXPECT_EQ(TrackerEvents(4).count("update_speed"), 4u);
}

TEST_F(ReporterTest, InstallGameIsReportedOnlyWhenTheFirstRunDetailWasMissingAtStart) {
  // This reporter is built while the key is missing. later_run is built after the key holds "1",
  // and that difference alone decides which of them reports install_game.
  services::UpdateEventReporter first_run;  // "first_update_detail" missing now
  Store(u"first_update_detail", u"1");
  services::UpdateEventReporter later_run;
  first_run.m_updatePeak = 900;
  first_run.m_updateSpeed = 700;
  first_run.m_updateTime = 12;

  Json::Value start;
  start["install_status"] = "start";
  first_run.ReportInstallGame(start);
  Json::Value detail;
  detail["isfinish"] = true;
  first_run.ReportUpdateDetail(detail);  // writes the key again; the reporter keeps its start value
  Json::Value end;
  end["install_status"] = "complete";
  first_run.ReportInstallGame(end);
  Json::Value ignored;
  ignored["install_status"] = "start";
  later_run.ReportInstallGame(ignored);
  // later_run adds nothing to the caller's properties and sends no install_game event.
  EXPECT_FALSE(ignored.isMember("install_peak"));

  // Three events are expected: two install_game events from first_run and one updatedetail. The
  // pause and second poll catch any late install_game from later_run.
  auto events = TrackerEvents(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  events = TrackerEvents(3);
  ASSERT_EQ(events.count("install_game"), 2u);
  for (auto it = events.lower_bound("install_game"); it != events.upper_bound("install_game"); ++it) {
    // install_game carries peak and speed as strings ("900", "700") but time as the number 12.
    // updatedetail, checked below, carries peak and speed as numbers.
    EXPECT_EQ(it->second["eventProperties"]["install_peak"], "900");
    EXPECT_EQ(it->second["eventProperties"]["install_speed"], "700");
    EXPECT_EQ(it->second["eventProperties"]["install_time"], 12);
  }
  const Json::Value& detail_props = events.find("updatedetail")->second["eventProperties"];
  EXPECT_EQ(detail_props["updatepeak"], 900);
  EXPECT_EQ(detail_props["updatespeed"], 700);
  EXPECT_EQ(detail_props["isfirstupdate"], false);  // the key was written before this report
}

TEST_F(ReporterTest, LauncherStartReportsThePreviousSessionOnlyWhenItLasted) {
  for (const auto& [stored, logout] : std::vector<std::pair<const char16_t*, bool>>{
           {u"0", false}, {u"-5", false}, {u"12x", false}, {u"99999999999999999999", false}, {u"3600", true}}) {
    Store(u"online_time", stored);
    services::OnlineTimeReporter().ReportLauncherStart();
  }
  // Each of the five starts reports starter_open, and one start also reports launcher_logout: 5 +
  // 1 = 6 events.
  auto events = TrackerEvents(6);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  events = TrackerEvents(6);
  EXPECT_EQ(events.count("starter_open"), 5u);
  ASSERT_EQ(events.count("launcher_logout"), 1u);
  EXPECT_EQ(events.find("launcher_logout")->second["eventProperties"]["onlinetime"], 3600);
  EXPECT_EQ(LogRecords("launcher_logout", 1).at(0)["properties"]["onlinetime"], 3600);

  services::OnlineTimeReporter session;
  session.ReportLauncherStart();
  // A session saved right after it starts stores its length in whole seconds. Up to 2 is allowed
  // for a slow machine.
  session.SaveOnlineTime();
  std::u16string saved;
  ASSERT_TRUE(CacheFile::ReadJsonValue(u"online_time", saved));
  const std::string seconds = Utf16ToUtf8(saved);  // this session's length: a moment
  EXPECT_TRUE(seconds == "0" || seconds == "1" || seconds == "2") << seconds;
}

TEST_F(TrackerTest, TrackingLibraryGetsTheClickIdAndTheTestLogStore) {
  ASSERT_EQ(platform::RegistryStore::CurrentUser().SetString(kLauncherRegistryKey, u"clickid", u"ad-42"),
            platform::RegistryStore::Status::kOk);
  // The existing comment says the key only needs to be present. Its value "false" still selects
  // the test log store.
  ASSERT_TRUE(CacheFile::WriteJsonValue(u"vqk_test", u"false"));  // present at all: the test store
  services::VqkManager vqk;
  vqk.Init(std::string(QUOR_BINARY_DIR) + "/bin/");
  EXPECT_EQ(vqk.click_id(), "ad-42");
  Json::Value properties;
  vqk.UploadTrack("game_download_start", properties);
  Json::Value record;
  // The record is taken from the log service, not the tracker. Every matching item must sit in the
  // events_test log store.
  ASSERT_TRUE(servicestest::WaitUntil([&] {
    const Json::Value answer = Control(server_, "logservice", "items");
    for (const Json::Value& item : answer["items"]) {
      Json::Value r = servicestest::ParseJson(item["contents"]["data"].asString());
      if (r["#event_name"] == "game_download_start") {
        EXPECT_EQ(item["logstore"], "events_test");
        record = r;
      }
    }
    return !record.isNull();
  }));
  EXPECT_EQ(record["properties"]["#click_id"], "ad-42");
  EXPECT_EQ(record["properties"]["event_name"], "game_download_start");
}

TEST_F(TrackerTest, WithoutTheTrackingLibraryEventsOnlyGainTheirName) {
  testsupport::TempDir folder;
  std::filesystem::create_directories(folder.path() / "vqk");
  // Only liblogproducer.so is copied into vqk, so Init finds the producer library but not
  // libnewvqk.so.
  std::filesystem::copy_file(std::string(QUOR_BINARY_DIR) + "/bin/vqk/liblogproducer.so",
                             folder.path() / "vqk" / "liblogproducer.so");
  services::VqkManager vqk;
  vqk.Init(folder.str() + "/");  // libnewvqk.so is missing
  Json::Value properties;
  properties["isfirstcheck"] = true;
  vqk.UploadTrack("checkupdate", properties);
  // Even without the tracking library, the caller's properties gain event_name, but nothing is
  // uploaded.
  EXPECT_EQ(properties["event_name"], "checkupdate");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the producer's batching delay
  EXPECT_TRUE(Control(server_, "logservice", "items")["items"].empty());
}

}  // namespace
