// The real launcher under Xvfb installs the game through its page: a fixture page, as the launcher's own
// page, waits for the install check's game state, starts "NewDownload", polls "DownloadVelocity" and
// "DecompressVelocity" until the end, pauses and resumes once on the way, and records everything it saw.
// The record comes back through the one page function that stores any text, the close preference.
#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../resources/resource_test_env.h"
#include "base/json_text.h"
#include "client_name.h"
#include "devserver.h"
#include "launcher_folder.h"
#include "services_env.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// How long WaitForRecord polls for the page's finished record. The page's own waits, up to 20 s
// for each notification, and the throttled download all have to fit inside it.
constexpr auto kRunTimeout = 90s;

// Drives the install and stores {"steps": [...], "done": bool} as the close preference when finished.
constexpr char kFixturePage[] = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>fixture</title></head>
<body style="background:#234">install fixture<script>
const record = {steps: [], notes: [], done: false};
const call = (name, arg) => new Promise((resolve) =>
    NimCefWebInstance.call(name, arg || {}, (hasError, value) => resolve({hasError, value})));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const parse = (v) => (typeof v === 'string' ? JSON.parse(v) : v);
let started = false;
const finish = async () => {
  record.done = true;
  await call('SetTurnOffPreferences', {preference: JSON.stringify(record)});
};
const waitNote = async (pred, ms) => {
  for (let t = 0; t < ms; t += 50) { if (record.notes.some(pred)) return true; await sleep(50); }
  return false;
};
const run = async () => {
  const dl = await call('NewDownload');
  record.steps.push(['NewDownload', dl.hasError, dl.value]);
  let paused = false, last = null, polls = 0;
  for (; polls < 1200; ++polls) {
    const v = await call('DownloadVelocity');
    const d = await call('DecompressVelocity');
    last = v.value;
    const status = last.download_completed;
    if (status === 4) { record.steps.push(['error', last]); break; }
    if (!paused && status === 2 && last.str_cur > 0 && last.str_cur < last.str_total) {
      paused = true;
      const stop = await call('StopDownload');
      record.steps.push(['StopDownload', stop.hasError, stop.value]);
      const type2 = await waitNote((n) => n.type === 2, 20000);
      const p = await call('DownloadVelocity');
      record.steps.push(['paused', type2, p.value.download_completed]);
      const again = await call('RestartDownload');
      record.steps.push(['RestartDownload', again.hasError, again.value]);
    }
    if (status === 1 && d.value.download_completed === 1) { record.steps.push(['end', last, d.value]); break; }
    await sleep(100);
  }
  record.polls = polls;
  if (last && last.download_completed === 1) await waitNote((n) => n.type === 1 && n.data && n.data.game_state === 3, 20000);
  const info = await call('GetGamePath');
  record.steps.push(['GetGamePath', info.hasError, info.value]);
  record.bridge = [];
  for (const [name, arg] of [['GetLanguage', {}], ['SetLanguage', {language: 5}], ['GetVersion', {}],
                             ['SetspeedLimit', {status: 1, size: 1048576}], ['GetspeedLimit', {}],
                             ['OpenFolder', {}], ['GetGameInfo', {}]]) {
    const r = await call(name, arg);
    record.bridge.push([name, r.hasError, r.value]);
  }
  await finish();
};
NimCefWebInstance.register('NotifyWeb', (arg) => {
  const note = parse(arg);
  record.notes.push(note);
  if (note.type === 1 && note.data && note.data.game_state === 1 && !started) { started = true; run(); }
});
</script></body></html>
)HTML";

// The settings file's close preference once the page stored its record; null when it never did.
Json::Value WaitForRecord(const apptest::LauncherFolder& folder) {
  // The deadline is taken once, so the whole wait is bounded by kRunTimeout however slowly the
  // settings file is read.
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    Json::Value settings, record;
    // The close preference is a JSON string inside the settings JSON, so it is parsed twice. It
    // counts only once done is true, and finish() sets done just before storing it. A settings
    // file that does not parse yet is retried after 200 ms, not failed.
    if (ParseJsonText(folder.Settings(), &settings) && settings["turn_off_preferences"].isString() &&
        ParseJsonText(settings["turn_off_preferences"].asString(), &record) && record["done"].asBool())
      return record;
    std::this_thread::sleep_for(200ms);
  }
  // A null value here means the page never stored a finished record; the caller checks isObject()
  // and reports the launcher's log.
  return Json::Value();
}

// Reads the settings file afresh on each call. A missing key gives the empty string of a null
// value, and an unparsable file gives "<unreadable>", so a failed comparison shows what was found.
std::string SettingOf(const apptest::LauncherFolder& folder, const char* key) {
  Json::Value settings;
  if (!ParseJsonText(folder.Settings(), &settings)) return "<unreadable>";
  return settings[key].asString();
}

// Each test gets its own temporary folder, CDN version, development server and launcher folder;
// nothing is shared between tests.
class LauncherDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Six MiB of packages: 3 << 20 is 3,145,728 bytes, plus 2 and 1 MiB. Under the 1 MiB/s
    // throttle this lasts long enough for the page to catch the download midway, with str_cur
    // between 0 and str_total, and pause it.
    cdn_.Build("1.0.0", {{"bin/client.bin", testsupport::Bytes(3 << 20, 11)},
                         {"data/a.pak", testsupport::Bytes(2 << 20, 12)},
                         {"data/b.pak", testsupport::Bytes(1 << 20, 13)},
                         {"readme.txt", "read me\n"}});
    // The server serves the CDN folder built above, and the manifest URL in AnswerConfig points
    // into it.
    server_ = std::make_unique<testsupport::DevServer>(cdn_.Cdn().string(), "main");
    servicestest::TestDeployment(*server_);  // the platform role's keys
    folder_ = std::make_unique<apptest::LauncherFolder>(*server_);
    // Replaces the folder's placeholder page, so the launcher loads the fixture as its own page.
    std::ofstream(folder_->exe_dir() / "dist" / "index.html") << kFixturePage;
    // The configuration base /hu on the development server, the base that AnswerConfig's control
    // answer is registered under.
    std::ofstream(folder_->exe_dir() / "host.ha") << server_->Url() << "/hu\n";
    // The game goes into an empty root of its own.
    fs::create_directories(folder_->data_folder());
    // Seeds the settings file with the game path set to GameRoot and the language en-us;
    // GetLanguage later reports en-us back in bridge[0].
    std::ofstream(folder_->data_folder() / "OstralinCache.quor")
        << "{\"game_path\":\"" << GameRoot().string() << "\",\"language\":\"en-us\"}";
  }

  // The configuration server's answer selects version 1.0.0 on this CDN.
  void AnswerConfig() {
    // The manifest lies at /cdn/1.0.0/pc/resource.txt, and FaultPackages builds package paths
    // under the same prefix.
    const std::string manifest = server_->Url() + "/cdn/1.0.0/pc/resource.txt";
    Json::Value cfg;
    cfg["base"] = "/hu";
    cfg["status"] = 200;
    cfg["body"] = R"({"code":0,"data":{"version":[{"version":"1.0.0","cdn":")" + manifest +
                  R"(","env":"test","preStatus":0}],"status":1,"launcher":{"gameProcessName":")" +
                  testsupport::OwnClientName("client") + R"(","gameLaunchParam":""},"gameVersion":[]}})";
    // Installs the answer on the server's platform role, so the launcher's configuration request
    // gets this body with status 200.
    servicestest::Control(*server_, "platform", "server", cfg);
  }
  // Every resource package of the version answers with this fault.
  void FaultPackages(const Json::Value& fault) {
    // resource.txt is skipped so the manifest is served normally; only the package files get the
    // fault.
    for (const auto& entry : fs::directory_iterator(cdn_.Folder("1.0.0"))) {
      if (entry.path().filename() == "resource.txt") continue;
      Json::Value f = fault;
      f["path"] = "/cdn/1.0.0/pc/" + entry.path().filename().string();
      f["count"] = -1;
      servicestest::Control(*server_, "cdn", "fault", f);
    }
  }

  // Starts the launcher on that configuration with every package answering with the fault, and returns
  // what its page recorded; null, with a failure that carries the launcher's log, when it recorded nothing.
  Json::Value RecordWithPackageFault(const Json::Value& fault) {
    AnswerConfig();
    FaultPackages(fault);
    // Start returns -1 when the spawn fails and a positive pid otherwise.
    if (folder_->Start("launcher") <= 0) {
      ADD_FAILURE() << "the launcher did not start";
      return {};
    }
    Json::Value record = WaitForRecord(*folder_);
    // The log is attached because the record alone cannot show why the page stopped.
    if (!record.isObject()) ADD_FAILURE() << "the page stored no record\n" << folder_->Log();
    return record;
  }

  // The install check looks here, and the installed files land in GameRoot()/"game", which is
  // compared with the CDN source.
  fs::path GameRoot() const { return dir_.path() / "games" / "Ostralin"; }

  // Declared first because cdn_ is initialised from its path. Members are destroyed in reverse
  // order, so folder_ ends the launcher processes, then server_ stops, before this folder is
  // removed.
  testsupport::TempDir dir_;
  restest::GameCdn cdn_{dir_.path()};
  std::unique_ptr<testsupport::DevServer> server_;
  std::unique_ptr<apptest::LauncherFolder> folder_;
};

TEST_F(LauncherDownloadTest, PageInstallsTheGameWithOnePauseAndTheFilesEqualTheCdnVersion) {
  Json::Value throttle;
  throttle["throttle"] = 1 << 20;  // bytes per second and transfer: the download lasts a few seconds
  const Json::Value record = RecordWithPackageFault(throttle);
  ASSERT_TRUE(record.isObject());
  SCOPED_TRACE(WriteJsonText(record, ""));

  const Json::Value& steps = record["steps"];
  // Five steps are expected: NewDownload, StopDownload, paused, RestartDownload and end.
  // GetGamePath follows as steps[5].
  ASSERT_GE(steps.size(), 5u);
  EXPECT_EQ(WriteJsonText(steps[0], ""), R"(["NewDownload",false,{"message":"Success."}])");
  EXPECT_EQ(WriteJsonText(steps[1], ""), R"(["StopDownload",false,{"message":"success"}])");
  EXPECT_EQ(WriteJsonText(steps[2], ""), R"(["paused",true,3])");  // type 2 came, status 3
  EXPECT_EQ(WriteJsonText(steps[3], ""), R"(["RestartDownload",false,{"message":"success"}])");
  ASSERT_EQ(steps[4][0].asString(), "end");
  const Json::Value& end = steps[4][1];
  // The download side of the end step: every byte is counted and no error code is set.
  EXPECT_EQ(end["str_cur"], end["str_total"]);
  EXPECT_EQ(end["download_error_code"].asInt(), 0);
  EXPECT_TRUE(end["network_download_completed"].asBool());
  // steps[4][2] is the DecompressVelocity answer from the same poll, so unpacking finished too.
  EXPECT_EQ(steps[4][2]["str_cur"], steps[4][2]["str_total"]);
  EXPECT_EQ(steps[5][2]["path"].asString(), GameRoot().string());

  // Preference and folder functions through the bridge: has_error and the answer as the page sees it.
  const Json::Value& bridge = record["bridge"];
  // The seven calls in the page's order: GetLanguage, SetLanguage, GetVersion, SetspeedLimit,
  // GetspeedLimit, OpenFolder, GetGameInfo.
  ASSERT_EQ(bridge.size(), 7u);
  EXPECT_EQ(WriteJsonText(bridge[0], ""), R"(["GetLanguage",false,{"language":"en-us","message":"success"}])");
  // SetLanguage with language 5 is refused: has_error is true and the message is the launcher's
  // error text.
  EXPECT_TRUE(bridge[1][1].asBool());
  EXPECT_EQ(bridge[1][2]["message"].asString(), "参数异常.");
  // GetVersion answers with the version the launcher was built with.
  EXPECT_EQ(bridge[2][2]["version"].asString(), QUOR_LAUNCHER_VERSION);
  EXPECT_EQ(WriteJsonText(bridge[3], ""), R"(["SetspeedLimit",false,{"message":"success"}])");
  // GetspeedLimit returns what SetspeedLimit just stored: status 1 and size 1048576.
  EXPECT_EQ(WriteJsonText(bridge[4], ""), R"(["GetspeedLimit",false,{"message":"success","size":1048576,"status":1}])");
  EXPECT_EQ(WriteJsonText(bridge[5], ""), R"(["OpenFolder",false,{"message":"success"}])");
  EXPECT_FALSE(bridge[6][1].asBool());
  // Only the length of installation_time is checked, not its value.
  EXPECT_EQ(bridge[6][2]["installation_time"].asString().size(), 10u);

  // Type 8, then type 1 with game state 3.
  int type8 = -1, installed = -1;
  // Finds the first type 8 note and the first type 1 note with game state 3 after it. For note
  // types [1, 2, 8, 1(state 3)], type8 is 2 and installed is 3.
  for (Json::ArrayIndex i = 0; i < record["notes"].size(); ++i) {
    const Json::Value& note = record["notes"][i];
    if (note["type"].asInt() == 8 && type8 < 0) type8 = static_cast<int>(i);
    if (note["type"].asInt() == 1 && note["data"]["game_state"].asInt() == 3 && type8 >= 0 && installed < 0)
      installed = static_cast<int>(i);
  }
  EXPECT_GE(type8, 0);
  EXPECT_GT(installed, type8);

  // Byte-for-byte: the unpacked game equals the files the CDN version was built from.
  EXPECT_TRUE(restest::SameFiles(restest::ReadTree(GameRoot() / "game"), restest::ReadTree(cdn_.Source("1.0.0"))));
  // The stored status matches the completed status 1 at which the page's loop ended.
  EXPECT_EQ(SettingOf(*folder_, "download_status"), "1");
}

TEST_F(LauncherDownloadTest, DownloadOnADeadCdnEndsInTheErrorStateWithNothingComplete) {
  Json::Value dead;
  // Every package answers 503, while the manifest is still served.
  dead["status"] = 503;
  const Json::Value record = RecordWithPackageFault(dead);
  ASSERT_TRUE(record.isObject());
  SCOPED_TRACE(WriteJsonText(record, ""));

  const Json::Value& steps = record["steps"];
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(WriteJsonText(steps[0], ""), R"(["NewDownload",false,{"message":"Success."}])");
  ASSERT_EQ(steps[1][0].asString(), "error");
  // Status 4 is the one at which the page's loop breaks with an "error" step.
  EXPECT_EQ(steps[1][1]["download_completed"].asInt(), 4);
  EXPECT_EQ(steps[1][1]["download_error_code"].asInt(), 2);
  // On failure neither the type 8 note nor a type 1 note with game state 3 may appear.
  for (const Json::Value& note : record["notes"]) {
    EXPECT_NE(note["type"].asInt(), 8);
    if (note["type"].asInt() == 1) {
      EXPECT_NE(note["data"]["game_state"].asInt(), 3);
    }
  }
  // version.txt is absent from the game root after the failed install.
  EXPECT_FALSE(fs::exists(GameRoot() / "version.txt"));
  // The settings keep the error status 4 that the page saw.
  EXPECT_EQ(SettingOf(*folder_, "download_status"), "4");
}

}  // namespace
