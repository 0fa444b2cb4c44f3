// Page configuration against the development platform server, without a browser: the window's
// notifications wait in its queue, where the tests read them on toolkit thread 0.
#include <gtest/gtest.h>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/folders.h"
#include "download/downloader_task_dispatcher.h"
#include "engine_idle.h"
#include "platform/folder_picker.h"
#include "resources/resource_manager.h"
#include "services_env.h"
#include "window_test_env.h"

namespace {

using namespace std::chrono_literals;
using namespace windowtest;
namespace fs = std::filesystem;

// Each test gets an isolated home, an empty game root, a main loop thread and a MainWnd whose
// page-config requests go to the local platform through request_.
class PageConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process threads start once per test binary. The product name must be set before
    // GetAppDataFolder is used to create the data folder.
    StartProcessThreadsOnce();
    SetDataFolderProductName(kProductName);
    fs::create_directories(Utf16ToUtf8(GetAppDataFolder()));
    // BuildGame writes into the static cdn_dir_, which every test shares, and the Platform is
    // given the same folder.
    BuildGame(cdn_dir_.path() / "cdn");
    platform_ = std::make_unique<Platform>(cdn_dir_.path() / "cdn");
    request_ = platform_->MakeRequest();
    // The cached game_path points at root_/Ostralin, which is never created, so every install
    // check here finds nothing and its state text matches NothingInstalledText.
    CacheFile::WriteJsonValue(u"game_path", Utf8ToUtf16((root_.path() / "Ostralin").string()));
    // The window is built only after the main loop has registered; every later access to it goes
    // through RunOnMain.
    main_.Start();
    main_.WaitUntilRegistered();
    MainWnd::Environment env;
    env.config_request = request_.get();
    env.tick_interval = 0ms;
    wnd_ = std::make_unique<MainWnd>(env);
  }

  // wnd_ is reset first because member order would otherwise destroy platform_ and request_ before
  // it, while the window holds request_ through a raw pointer in env.config_request.
  void TearDown() override {
    wnd_.reset();
    // Let a resource-manager run started by the test end before the next one starts another.
    if (!testsupport::WaitUntilEngineIdle()) ADD_FAILURE() << "the download threads never left";
  }

  // Reads the window's queued notification texts on the main loop, the same thread the window's
  // calls are made on.
  std::vector<std::string> Queue() {
    return RunOnMain([this] { return wnd_->QueuedNotificationsForTest(); });
  }
  // Waits until the queue holds `count` texts of the type; the queue then.
  std::vector<std::string> WaitForType(int type, size_t count = 1) {
    // The returned queue is the last one read, so it can hold more than `count` texts of the type
    // as well as texts of other types. If WaitUntil gives up, the failure is recorded and the test
    // continues with what was read.
    std::vector<std::string> texts;
    EXPECT_TRUE(WaitUntil([&] {
      texts = Queue();
      return OfType(texts, type).size() >= count;
    })) << "no notification of type " << type;
    return texts;
  }
  // The page-load request; the version check's type 7 shows that its answer has been handled.
  std::vector<std::string> LoadRequest() {
    // Counts the type-7 texts already queued so the wait is for a new one: with one type 7 already
    // present, it waits until there are two.
    size_t before = OfType(Queue(), MainWnd::NOTIFY_LAUNCHER_VERSION).size();
    RunOnMain([this] { wnd_->RequestPageConfigForTest(); });
    return WaitForType(MainWnd::NOTIFY_LAUNCHER_VERSION, before + 1);
  }
  bool Applied() {
    return RunOnMain([this] { return wnd_->PageConfigAppliedForTest(); });
  }
  ReplyResult Call(PageFunction function, const std::string& params) { return CallPageFunction(*wnd_, function, params); }
  std::vector<std::string> CdnList() {
    return RunOnMain([this] { return wnd_->CdnListForTest(); });
  }
  // The type-9 text of an answer body as the page gets it.
  static std::string PageConfigText(const std::string& body) {
    // The page gets the server body parsed and rewrapped, so expectations are built the same way
    // instead of from the raw body.
    return MainWnd::BuildNotifyText(MainWnd::NOTIFY_PAGE_CONFIG, servicestest::ParseJson(body));
  }

  testsupport::IsolatedHome home_;
  testsupport::TempDir root_;
  FixedDrives drives_;
  toolkit::MainLoopThread main_;
  std::unique_ptr<MainWnd> wnd_;
  std::unique_ptr<services::LauncherConfigRequest> request_;
  std::unique_ptr<Platform> platform_;
  // Static, so one folder serves every test in the fixture; SetUp rebuilds the game into it each
  // time.
  static testsupport::TempDir cdn_dir_;
};

testsupport::TempDir PageConfigTest::cdn_dir_;

// A valid answer must produce exactly one type-9 text, equal to the body as BuildNotifyText
// renders it, and then one empty-install game state, in that order. The config must also end up
// applied.
TEST_F(PageConfigTest, ValidAnswerReachesThePageThenTheInstallCheckSendsTheGameState) {
  const std::string answer = platform_->ValidAnswer();
  platform_->Answer(200, answer);
  LoadRequest();
  const std::vector<std::string> texts = WaitForType(MainWnd::NOTIFY_GAME_STATE);

  ASSERT_EQ(OfType(texts, MainWnd::NOTIFY_PAGE_CONFIG), std::vector<std::string>{PageConfigText(answer)});
  EXPECT_EQ(OfType(texts, MainWnd::NOTIFY_GAME_STATE), std::vector<std::string>{NothingInstalledText()});
  EXPECT_LT(IndexOf(texts, MainWnd::NOTIFY_PAGE_CONFIG), IndexOf(texts, MainWnd::NOTIFY_GAME_STATE));
  EXPECT_TRUE(Applied());
  // The last object of "version" is the one selected; every object was written in turn.
  EXPECT_EQ(CdnList(), std::vector<std::string>{platform_->ManifestUrl()});
  // The cached current version comes from the selected entry of the answer's "version" list.
  EXPECT_EQ(CacheFile::ReadCurrentVersion(), u"1.0.0");
}

// For each row, a new window is built and the request is made again, so nothing queued or applied
// by an earlier row is counted. A non-200 status gives a failure object holding the status, a
// fixed message and the raw body. A 200 body that does not parse gives no type 9, and any other
// rejected 200 body reaches the page as parsed. In every row the config stays unapplied and no
// game-state text appears.
TEST_F(PageConfigTest, FailureRows) {
  struct Row {
    const char* name;
    int status;
    std::string body;
    bool type9;  // a type-9 notification is sent
    bool failure_object;  // ... made of code, message and response, else the parsed answer
  };
  const Row rows[] = {
      {"status other than 200", 500, "server busy", true, true},
      {"status 200, not JSON", 200, "<html>", false, false},
      {"code other than 0", 200, R"({"code":3,"msg":"no"})", true, false},
      {"code not a whole number", 200, R"({"code":0.5,"data":{}})", true, false},
      {"data not an object", 200, R"({"code":0,"data":[]})", true, false},
      {"no version list", 200, R"({"code":0,"data":{"version":[]}})", true, false},
      {"selected version has no cdn", 200, R"({"code":0,"data":{"version":[{"version":"1"},{"version":"2","cdn":""}]}})",
       true, false},
      {"selected version has no version text", 200, R"({"code":0,"data":{"version":[{"version":2,"cdn":"a"}]}})",
       true, false},
      {"last element not an object, the object before it has no cdn", 200,
       R"({"code":0,"data":{"version":[{"version":"1"},"x"]}})", true, false},
      {"only a pre-download entry", 200,
       R"({"code":0,"data":{"version":[{"version":"2","cdn":"http://127.0.0.1:9/x","preStatus":1}]}})", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The old window is destroyed before the new one is built with the same request object.
    wnd_.reset();
    MainWnd::Environment env;
    env.config_request = request_.get();
    env.tick_interval = 0ms;
    wnd_ = std::make_unique<MainWnd>(env);
    platform_->Answer(row.status, row.body);
    const std::vector<std::string> texts = LoadRequest();
    std::vector<std::string> expected;
    // Members are assigned in any order here because BuildNotifyText writes them sorted by key.
    if (row.type9 && row.failure_object) {
      Json::Value failure;
      failure["code"] = row.status;
      failure["message"] = "request page config failed";
      failure["response"] = row.body;
      expected.push_back(MainWnd::BuildNotifyText(MainWnd::NOTIFY_PAGE_CONFIG, failure));
    } else if (row.type9) {
      expected.push_back(PageConfigText(row.body));
    }
    EXPECT_EQ(OfType(texts, MainWnd::NOTIFY_PAGE_CONFIG), expected);
    EXPECT_FALSE(Applied());
    EXPECT_EQ(IndexOf(texts, MainWnd::NOTIFY_GAME_STATE), -1);
  }
}

// Each row places a pre-download offer, with preStatus 1 (also written 1.0), last or first, with
// or without a cdn. In every row the entry with preStatus 0 must become current: the state reports
// game_state 1 with the game's size, the cdn list holds only that entry's manifest URL, and the
// cached version is "1.0.0".
TEST_F(PageConfigTest, APreDownloadEntryIsNeverTheCurrentVersion) {
  const std::string current = R"({"version":"1.0.0","cdn":")" + platform_->ManifestUrl() + R"(","preStatus":0})";
  struct Row {
    const char* name;
    std::string versions;
  };
  const Row rows[] = {
      {"last entry a pre-download offer with an empty cdn", "[" + current + R"(,{"version":"2.0.0","cdn":"","preStatus":1}])"},
      {"last entry a pre-download offer with its cdn",
       "[" + current + R"(,{"version":"2.0.0","cdn":"http://127.0.0.1:9/x/2.0.0/pc/resource.txt","preStatus":1.0}])"},
      {"a pre-download offer first", R"([{"version":"2.0.0","cdn":"","preStatus":1},)" + current + "]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    wnd_.reset();
    // Waits for the previous row's download threads, then clears the cached current version, so
    // the "1.0.0" read at the end can only come from this row's answer.
    if (!testsupport::WaitUntilEngineIdle()) ADD_FAILURE() << "the download threads never left";
    CacheFile::WriteJsonValue(u"current_version", u"");
    MainWnd::Environment env;
    env.config_request = request_.get();
    env.tick_interval = 0ms;
    wnd_ = std::make_unique<MainWnd>(env);
    platform_->Answer(200, R"({"code":0,"data":{"version":)" + row.versions +
                               R"(,"launcher":{"gameProcessName":")" + testsupport::OwnClientName("game") +
                               R"("}}})");
    LoadRequest();
    // The install check ran against the current version (the offer only adds its pre-download state).
    const std::vector<std::string> states = OfType(WaitForType(MainWnd::NOTIFY_GAME_STATE), MainWnd::NOTIFY_GAME_STATE);
    ASSERT_EQ(states.size(), 1u);
    // A substring match, so members after game_state are free to differ.
    EXPECT_NE(states[0].find("\"game_package_size\":" + std::to_string(kGameSize) + ",\"game_state\":1,"),
              std::string::npos)
        << states[0];
    EXPECT_TRUE(Applied());
    EXPECT_EQ(CdnList(), std::vector<std::string>{platform_->ManifestUrl()});
    EXPECT_EQ(CacheFile::ReadCurrentVersion(), u"1.0.0");
  }
}

TEST_F(PageConfigTest, AnswerOfAnOlderRequestIsStale) {
  // The first request's answer comes after the second one's (the server holds it, then drops it).
  platform_->Answer(200, platform_->ValidAnswer("stale.bin"), 2);
  // The first request goes out on the main loop. RefreshPageConfig runs on its own thread because
  // Call waits for the reply, and it becomes the second request.
  RunOnMain([this] { wnd_->RequestPageConfigForTest(); });
  auto refresh = std::async(std::launch::async, [this] { return Call(&MainWnd::RefreshPageConfig, "{}"); });
  // Waits until the server's log holds both requests before changing the answer, so LoadRequest
  // makes the third request and gets the new body.
  ASSERT_TRUE(WaitUntil([&] {
    return servicestest::Control(platform_->server(), "platform", "log")["requests"].size() >= 2;
  }));
  const std::string answer = platform_->ValidAnswer();
  platform_->Answer(200, answer);
  // A page reload: the newest request.
  LoadRequest();
  // The refresh was an older request than LoadRequest's, so its reply is an error with code -1
  // rather than the server's text.
  const ReplyResult stale = refresh.get();
  EXPECT_TRUE(stale.has_error);
  EXPECT_EQ(stale.json, R"({ "code":-1,"message":"stale page config response"})");
  // The version check also hears of the first request's answer; the page gets only the newest.
  const std::vector<std::string> texts = WaitForType(MainWnd::NOTIFY_LAUNCHER_VERSION, 2);
  EXPECT_EQ(OfType(texts, MainWnd::NOTIFY_PAGE_CONFIG), std::vector<std::string>{PageConfigText(answer)});
  EXPECT_TRUE(Applied());
}

// Once applied, SetConfigInfo still accepts or rejects text by its form, but the cdn list and
// current version stay those of the first answer.
TEST_F(PageConfigTest, OnceAppliedLaterConfigurationsChangeNothing) {
  platform_->Answer(200, platform_->ValidAnswer());
  LoadRequest();
  WaitForType(MainWnd::NOTIFY_GAME_STATE);
  ASSERT_TRUE(Applied());
  const std::vector<std::string> applied = CdnList();

  const std::string other = R"({"version":[{"version":"2.0.0","cdn":"http://127.0.0.1:9/x/2.0.0/pc/resource.txt"}]})";
  ReplyResult set = Call(&MainWnd::SetConfigInfo, other);
  EXPECT_FALSE(set.has_error);
  EXPECT_EQ(set.json, R"({ "message":"success"})");
  set = Call(&MainWnd::SetConfigInfo, "not json");
  EXPECT_TRUE(set.has_error);
  EXPECT_EQ(set.json, R"({ "message":"invalid page config"})");

  // "RefreshPageConfig" answers with the server's text as it is, whatever the status.
  const std::string refreshed = R"({"code":0,"data":{"version":[{"version":"2.0.0","cdn":"http://127.0.0.1:9/y"}]}})";
  platform_->Answer(200, refreshed);
  ReplyResult reply = Call(&MainWnd::RefreshPageConfig, "{}");
  EXPECT_FALSE(reply.has_error);
  EXPECT_EQ(reply.json, refreshed);
  platform_->Answer(500, R"({"code":500})");
  // Empty params work as well as "{}".
  reply = Call(&MainWnd::RefreshPageConfig, "");
  EXPECT_FALSE(reply.has_error);
  EXPECT_EQ(reply.json, R"({"code":500})");
  // Of these three refreshes, only the non-200 reply whose body is not JSON turns into an error.
  // It gives the same failure object a type 9 would carry, with its trailing line feed.
  platform_->Answer(502, "bad gateway");
  reply = Call(&MainWnd::RefreshPageConfig, "{}");
  EXPECT_TRUE(reply.has_error);
  EXPECT_EQ(reply.json, "{\"code\":502,\"message\":\"request page config failed\",\"response\":\"bad gateway\"}\n");

  EXPECT_EQ(CdnList(), applied);
  EXPECT_EQ(CacheFile::ReadCurrentVersion(), u"1.0.0");
  // One install check only; "RefreshPageConfig" sends no type 9.
  std::this_thread::sleep_for(300ms);
  const std::vector<std::string> texts = Queue();
  EXPECT_EQ(OfType(texts, MainWnd::NOTIFY_GAME_STATE).size(), 1u);
  EXPECT_EQ(OfType(texts, MainWnd::NOTIFY_PAGE_CONFIG).size(), 1u);
}

// An entry without a cdn is refused. A valid SetConfigInfo made before any server answer applies
// the config by itself: the install check runs, sends an empty-install state, and the cdn list
// takes the manifest URL.
TEST_F(PageConfigTest, SetConfigInfoBeforeAnyAnswerStartsTheInstallCheck) {
  ReplyResult bad = Call(&MainWnd::SetConfigInfo, R"({"version":[{"version":"1.0.0"}]})");
  EXPECT_TRUE(bad.has_error);
  EXPECT_EQ(bad.json, R"({ "message":"invalid page config"})");

  const std::string data = R"({"version":[{"version":"1.0.0","cdn":")" + platform_->ManifestUrl() + R"("}]})";
  ReplyResult set = Call(&MainWnd::SetConfigInfo, data);
  EXPECT_FALSE(set.has_error);
  EXPECT_EQ(set.json, R"({ "message":"success"})");
  const std::vector<std::string> texts = WaitForType(MainWnd::NOTIFY_GAME_STATE);
  EXPECT_EQ(OfType(texts, MainWnd::NOTIFY_GAME_STATE), std::vector<std::string>{NothingInstalledText()});
  EXPECT_EQ(CdnList(), std::vector<std::string>{platform_->ManifestUrl()});
}

// The game state belongs to the root it was checked in: a new root is checked at once, so the page never
// keeps offering to play from a folder that holds no game. A cancelled picker keeps the root and the state.
TEST_F(PageConfigTest, ChangingTheGameFolderChecksTheNewFolder) {
  // The scripted picker is installed for the process and removed at the end; each dialog it serves
  // takes the next added answer.
  platform::ScriptedFolderPicker picker;
  platform::SetFolderPicker(&picker);
  const std::string data = R"({"version":[{"version":"1.0.0","cdn":")" + platform_->ManifestUrl() + R"("}]})";
  ASSERT_FALSE(Call(&MainWnd::SetConfigInfo, data).has_error);
  WaitForType(MainWnd::NOTIFY_GAME_STATE, 1);
  // The first check's threads must be done before the picker calls, so only state texts caused by
  // the folder change are counted afterwards.
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());

  // An empty answer plays a cancelled picker: the call still replies without an error.
  picker.AddAnswer("");
  ASSERT_FALSE(Call(&MainWnd::SelectFolderDialog, "{}").has_error);
  const fs::path other = root_.path() / "other";
  fs::create_directories(other);
  picker.AddAnswer(other.string());
  const ReplyResult changed = Call(&MainWnd::SelectFolderDialog, "{}");
  ASSERT_FALSE(changed.has_error) << changed.json;
  // The second state text comes from "other", which holds no game, so it must be the empty-install
  // text.
  const std::vector<std::string> texts = WaitForType(MainWnd::NOTIFY_GAME_STATE, 2);
  EXPECT_EQ(OfType(texts, MainWnd::NOTIFY_GAME_STATE).back(), NothingInstalledText());
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  // With the engine idle, exactly two states are expected: the first check and the one for
  // "other". A third would mean the cancelled picker also started a check.
  EXPECT_EQ(OfType(Queue(), MainWnd::NOTIFY_GAME_STATE).size(), 2u) << "the cancelled picker checked again";
  platform::SetFolderPicker(nullptr);
}

}  // namespace
