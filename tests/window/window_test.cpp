// The main window with the real browser engine under Xvfb and the development platform server: the
// fixture page records what reaches its "NotifyWeb".
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "base/json_text.h"
#include "base/text.h"
#include "browser_env.h"
#include "core/cache_file.h"
#include "core/folders.h"
#include "resources/resource_manager.h"
#include "services_env.h"
#include "window_test_env.h"

namespace {

using namespace std::chrono_literals;
using namespace windowtest;
namespace fs = std::filesystem;

// A loopback port that accepts connections and never answers: a page there never finishes loading.
class SilentServer {
 public:
  // Port zero in the value-initialised address lets the kernel pick a free loopback port, and
  // getsockname reads it back. The kernel queues up to 8 connections that are never accepted or
  // answered, so a request to Url() stays pending. Any failing step throws and no server is made.
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no loopback socket");
    // getsockname gives the port in network byte order, so it is converted before Url() prints it.
    port_ = ntohs(address.sin_port);
  }
  // Closing the listening socket ends the silence: pending connections are dropped with it.
  ~SilentServer() { close(fd_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/index.html"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Each test gets its own home, a launcher folder holding the fixture page under "dist", and a
// game_path under root_. It also gets a platform that serves the game built into cdn_dir_, which
// is static and shared by the whole suite.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    browsertest::BrowserEnv::Get();
    SetDataFolderProductName(kProductName);
    fs::create_directories(Utf16ToUtf8(GetAppDataFolder()));
    // The window's exe_directory is exe_dir_, so the page it loads is this copy of the fixture
    // page. RemoteUrlSettingIsIgnored checks for its title.
    fs::copy(fs::path(QUOR_SOURCE_DIR) / "tests" / "window" / "fixture_page", exe_dir_.path() / "dist",
             fs::copy_options::recursive);
    BuildGame(cdn_dir_.path() / "cdn");
    platform_ = std::make_unique<Platform>(cdn_dir_.path() / "cdn");
    request_ = platform_->MakeRequest();
    // The game folder named here is never created, which is why every game state the page receives
    // is the nothing-installed one.
    CacheFile::WriteJsonValue(u"game_path", Utf8ToUtf16((root_.path() / "Ostralin").string()));
  }

  void TearDown() override {
    // A test that closed the window itself leaves wnd_ null, so Close is not asked twice.
    if (wnd_) Close();
  }

  // Tests pass 60s to keep the deferred show out of the way, and a short delay when the deferred
  // show is what they check.
  MainWnd::Environment Env(std::chrono::milliseconds deferred_show) {
    MainWnd::Environment env;
    // The folder is handed over with a trailing slash.
    env.exe_directory = [dir = exe_dir_.str() + "/"] { return Utf8ToUtf16(dir); };
    env.config_request = request_.get();
    env.tick_interval = 50ms;
    env.deferred_show_delay = deferred_show;
    // The lambda holds its own reference to the counter, so a quit counted at any time still has a
    // live atomic to add to.
    env.quit = [quits = quits_] { ++*quits; };
    return env;
  }

  // Creates the window as the launcher's start-up does: hidden and centred; counts each time it is shown.
  void Create(std::chrono::milliseconds deferred_show, const std::function<void(MainWnd*)>& before = {}) {
    wnd_ = new MainWnd(Env(deferred_show));
    // Runs before Create, while the window has no browser yet: notifications sent here must wait
    // in its queue.
    if (before) before(wnd_);
    browsertest::RunOnUi([this] {
      ASSERT_TRUE(wnd_->Create(u"Ostralin"));
      wnd_->CenterWindow();
      wnd_->ShowWindow(false, true);
      // Unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK;
      // shows_ is passed as its user data and outlives the window.
      g_signal_connect(wnd_->GetWindow(), "show", G_CALLBACK(+[](GtkWidget*, std::atomic<int>* shows) { ++*shows; }),
                       shows_.get());
    });
  }

  void Close() {
    // The count is read before closing, so the wait below sees only this close's quit, however
    // many came before.
    const int quits = quits_->load();
    browsertest::RunOnUi([this] { wnd_->Close(1); });
    ASSERT_TRUE(WaitUntil([&] { return quits_->load() > quits; }));
    // An empty task after the close task: when it has run, the window is gone and wnd_ may be
    // cleared.
    browsertest::RunOnUi([] {});  // the window has gone with the close task
    wnd_ = nullptr;
  }

  bool Visible() {
    return browsertest::RunOnUi([this] { return wnd_->IsWindowVisible(); });
  }

  // The page's value of the script, as text.
  std::string Eval(const std::string& script) {
    // The promise is shared with a heap copy that the callback deletes. If the wait below times
    // out and throws, the callback still finds its promise.
    auto result = std::make_shared<std::promise<std::string>>();
    auto future = result->get_future();
    browsertest::RunOnUi([&] {
      auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(wnd_->GetWindow())));
      // Wrapping the script in String(...) makes every result text; a script that throws gives a
      // null value and the reply "script error".
      webkit_web_view_evaluate_javascript(
          view, ("String(" + script + ")").c_str(), -1, nullptr, nullptr, nullptr,
          [](GObject* object, GAsyncResult* async, gpointer data) {
            auto* promise = static_cast<std::shared_ptr<std::promise<std::string>>*>(data);
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), async, nullptr);
            gchar* text = value ? jsc_value_to_string(value) : nullptr;
            (*promise)->set_value(text ? text : "script error");
            g_free(text);
            if (value) g_object_unref(value);
            delete promise;
          },
          new std::shared_ptr<std::promise<std::string>>(result));
    });
    // Waits at most 30s for the reply, then throws rather than hanging the test.
    if (future.wait_for(30s) != std::future_status::ready) throw std::runtime_error("script timed out");
    return future.get();
  }

  // What the page's "NotifyWeb" received, each as JSON text.
  std::vector<std::string> Received() {
    Json::Value list;
    // An absent window.received reads as an empty list; text that does not parse also gives no
    // entries.
    if (!ParseJsonText(Eval("JSON.stringify(window.received || [])"), &list)) return {};
    std::vector<std::string> texts;
    for (const Json::Value& item : list) texts.push_back(item.asString());
    return texts;
  }

  // The page's form of a notification text: the same bytes without the trailing line feed.
  static std::string AsReceived(const std::string& text) { return text.substr(0, text.size() - 1); }

  testsupport::IsolatedHome home_;
  testsupport::TempDir exe_dir_;
  testsupport::TempDir root_;
  FixedDrives drives_;
  std::unique_ptr<services::LauncherConfigRequest> request_;
  std::unique_ptr<Platform> platform_;
  MainWnd* wnd_ = nullptr;
  // Shared with the quit callback of Env, which copies the pointer.
  std::shared_ptr<std::atomic<int>> quits_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> shows_ = std::make_shared<std::atomic<int>>(0);
  static testsupport::TempDir cdn_dir_;
};

// One folder for the whole suite; SetUp builds the game into it before each test.
testsupport::TempDir MainWindowTest::cdn_dir_;

TEST_F(MainWindowTest, PageGetsQueuedNotificationsThenTheConfigurationThenTheGameState) {
  const std::string answer = platform_->ValidAnswer();
  platform_->Answer(200, answer);
  // Sent before the window has its browser: they wait and reach the page first, in order.
  Json::Value size(Json::objectValue);
  size["ret"] = true;
  size["total"] = Json::Int64(42);
  // 1500ms deferred show, so the show caused by the load comes before it.
  Create(1500ms, [&](MainWnd* wnd) {
    wnd->NotifyWeb(MainWnd::NOTIFY_DOWNLOAD_PAUSED, Json::Value());
    wnd->NotifyWeb(MainWnd::NOTIFY_PRE_DOWNLOAD_SIZE, size);
    // An empty main-thread task queued after the two notifications, so their work there has run
    // before the window is created.
    RunOnMain([] {});
  });

  std::vector<std::string> received;
  ASSERT_TRUE(WaitUntil([&] {
    received = Received();
    return IndexOf(received, MainWnd::NOTIFY_GAME_STATE) != -1;
  })) << "the page got no game state";
  // At least the two queued notifications, the configuration and the game state.
  ASSERT_GE(received.size(), 4u);
  EXPECT_EQ(received[0], AsReceived(MainWnd::BuildNotifyText(MainWnd::NOTIFY_DOWNLOAD_PAUSED, Json::Value())));
  EXPECT_EQ(received[1], AsReceived(MainWnd::BuildNotifyText(MainWnd::NOTIFY_PRE_DOWNLOAD_SIZE, size)));
  const int config = IndexOf(received, MainWnd::NOTIFY_PAGE_CONFIG);
  ASSERT_NE(config, -1);
  EXPECT_EQ(received[config], AsReceived(MainWnd::BuildNotifyText(MainWnd::NOTIFY_PAGE_CONFIG,
                                                                   servicestest::ParseJson(answer))));
  EXPECT_LT(config, IndexOf(received, MainWnd::NOTIFY_GAME_STATE));
  // Exactly one game state, and it is the nothing-installed one.
  EXPECT_EQ(OfType(received, MainWnd::NOTIFY_GAME_STATE), std::vector<std::string>{AsReceived(NothingInstalledText())});

  // Shown once, by the load; the deferred show finds it shown.
  EXPECT_TRUE(Visible());
  // Waits past the 1500ms deferred show, so a second show would have been counted.
  std::this_thread::sleep_for(1700ms);
  EXPECT_EQ(shows_->load(), 1);
}

// Settings that cannot be saved (a folder in the file's place that cannot be moved aside either) are told to
// the page once it has loaded, and only once however many changes fail after that.
TEST_F(MainWindowTest, SettingsThatCannotBeSavedAreToldOnce) {
  const fs::path settings = Utf16ToUtf8(CacheFile::CacheFilePath());
  // The settings file becomes a non-empty folder, and its ".bad" name is taken by another
  // non-empty folder, so it can be neither written nor moved aside.
  fs::remove(settings);
  fs::create_directories(settings / "inner");
  fs::create_directories(settings.string() + ".bad/taken");
  platform_->Answer(200, platform_->ValidAnswer());
  Create(60s);
  ASSERT_TRUE(WaitUntil([&] { return IndexOf(Received(), MainWnd::NOTIFY_GAME_STATE) != -1; }))
      << "the page got no game state";
  // Two changes, and each one fails to save.
  CacheFile::WriteLanguageCache(u"en-us");
  CacheFile::WriteSpeedLimit(1);
  // The notices of the failures above are posted before this marker, which the page receives after them.
  RunOnMain([] {});
  wnd_->NotifyWeb(MainWnd::NOTIFY_DOWNLOAD_PAUSED, Json::Value());
  std::vector<std::string> received;
  // The list is kept from the last poll, the one in which the marker arrived.
  ASSERT_TRUE(WaitUntil([&] { return IndexOf(received = Received(), MainWnd::NOTIFY_DOWNLOAD_PAUSED) != -1; }));
  Json::Value path(Json::objectValue);
  path["path"] = settings.string();
  // One notice naming the settings path, though two saves failed.
  EXPECT_EQ(OfType(received, MainWnd::NOTIFY_SETTINGS_UNSAVED),
            std::vector<std::string>{AsReceived(MainWnd::BuildNotifyText(MainWnd::NOTIFY_SETTINGS_UNSAVED, path))});
  EXPECT_TRUE(fs::is_directory(settings / "inner")) << "what could not be moved aside is left as it is";
}

TEST_F(MainWindowTest, DeferredShowWhenThePageNeverLoads) {
  SilentServer silent;
  // A loopback page is loaded from this setting; the page never finishes, so only the deferred
  // show can make the window visible.
  CacheFile::WriteJsonValue(u"url", Utf8ToUtf16(silent.Url()));
  Create(300ms);
  EXPECT_FALSE(Visible());
  ASSERT_TRUE(WaitUntil([&] { return Visible(); })) << "the deferred show did not show the window";
  EXPECT_EQ(shows_->load(), 1);
}

TEST_F(MainWindowTest, RemoteUrlSettingIsIgnored) {
  CacheFile::WriteJsonValue(u"url", u"https://example.com/index.html");
  Create(60s);
  ASSERT_TRUE(WaitUntil([&] { return Visible(); }));  // the page of the data folder loaded
  EXPECT_EQ(Eval("document.title"), "launcher test page");
}

TEST_F(MainWindowTest, SecondLauncherMessageShowsTheHiddenWindow) {
  Create(60s);
  ASSERT_TRUE(WaitUntil([&] { return Visible(); }));
  browsertest::RunOnUi([this] { wnd_->ShowWindow(false); });
  EXPECT_FALSE(Visible());
  // A message other than kShowMainWindowMessage leaves the hidden window hidden.
  browsertest::RunOnUi([this] { wnd_->HandleWindowMessage(1); });
  EXPECT_FALSE(Visible());
  browsertest::RunOnUi([this] { wnd_->HandleWindowMessage(MainWnd::kShowMainWindowMessage); });
  EXPECT_TRUE(Visible());
}

TEST_F(MainWindowTest, DragAreasComeFromThePage) {
  Create(60s);
  // The caption band is draggable except for its close button; below it nothing is.
  ASSERT_TRUE(WaitUntil([&] { return browsertest::RunOnUi([this] { return wnd_->InDragArea(10, 10); }); }));
  // At (370,20) the close button sits in the caption band and is left out; (350,20) is beside it,
  // and (10,100) lies below the band.
  EXPECT_FALSE(browsertest::RunOnUi([this] { return wnd_->InDragArea(370, 20); }));
  EXPECT_TRUE(browsertest::RunOnUi([this] { return wnd_->InDragArea(350, 20); }));
  EXPECT_FALSE(browsertest::RunOnUi([this] { return wnd_->InDragArea(10, 100); }));
  // The page changes its layout: the report follows.
  Eval("document.getElementById('caption').style.height = '200px'");
  // With the caption 200px high, (10,100) falls inside it once the page reports again.
  EXPECT_TRUE(WaitUntil([&] { return browsertest::RunOnUi([this] { return wnd_->InDragArea(10, 100); }); }));
}

TEST_F(MainWindowTest, CloseQuitsAndDropsEverythingBoundToTheWindow) {
  Create(60s);
  ASSERT_TRUE(WaitUntil([&] { return Visible(); }));
  std::atomic<int> calls{0};
  auto bound = wnd_->ToWeakCallback([&calls] { ++calls; });
  // While the window lives, the bound callback runs: calls becomes 1. After the close it does
  // nothing and reports itself expired.
  bound();
  Close();
  EXPECT_EQ(quits_->load(), 1);
  bound();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(bound.Expired());
}

TEST_F(MainWindowTest, PageFunctionsAnswerFromTheFirstLoadAndAfterAReload) {
  platform_->Answer(500, "down");
  Create(60s);
  ASSERT_TRUE(WaitUntil([&] { return Visible(); }));
  // Calls the function from the page; its reply as [has_error, reply].
  auto call = [&](const std::string& name, const std::string& argument) {
    // window.reply is reset to null first, so the wait sees only this call's [error, reply] pair.
    Eval("window.reply = null, NimCefWebInstance.call('" + name + "', " + argument +
         ", (error, reply) => { window.reply = JSON.stringify([error, reply]); })");
    std::string reply;
    EXPECT_TRUE(WaitUntil([&] { return (reply = Eval("window.reply")) != "null"; })) << name;
    return reply;
  };
  EXPECT_EQ(call("SetConfigInfo", "'not json'"), R"([true,{"message":"invalid page config"}])");
  // Function names must match exactly: a lowercase name is unknown.
  EXPECT_EQ(call("setconfiginfo", "{}"), R"([true,{"message":"Function does not exist."}])");
  platform_->Answer(500, R"({"code":500})");
  // The platform's error body is handed back as the reply, with no error flag.
  EXPECT_EQ(call("RefreshPageConfig", "{}"), R"([false,{"code":500}])");

  Eval("window.oldPage = true, location.reload()");
  // The flag set before the reload is absent only on the new page, which must also have finished
  // loading.
  ASSERT_TRUE(WaitUntil([&] { return Eval("!window.oldPage && document.readyState === 'complete'") == "true"; }));
  EXPECT_EQ(call("SetConfigInfo", "'not json'"), R"([true,{"message":"invalid page config"}])");
}

TEST_F(MainWindowTest, LauncherObjectHandsAConfigurationOverUntilOneIsApplied) {
  platform_->Answer(503, "unavailable");
  Create(60s);
  std::vector<std::string> received;
  ASSERT_TRUE(WaitUntil([&] { return IndexOf(received = Received(), MainWnd::NOTIFY_PAGE_CONFIG) != -1; }));
  // A failed platform answer gives the page a configuration notice, but no game state follows.
  ASSERT_EQ(IndexOf(received, MainWnd::NOTIFY_GAME_STATE), -1);
  // A configuration whose only version points at the platform's manifest; once the page hands it
  // over, the game state follows.
  const std::string data = R"({"version":[{"version":"1.0.0","cdn":")" + platform_->ManifestUrl() + R"("}]})";
  Eval("launcher.SetConfigInfo('" + data + "')");
  ASSERT_TRUE(WaitUntil([&] { return IndexOf(received = Received(), MainWnd::NOTIFY_GAME_STATE) != -1; }))
      << "the configuration handed over by the page was not applied";
  EXPECT_EQ(OfType(received, MainWnd::NOTIFY_GAME_STATE), std::vector<std::string>{AsReceived(NothingInstalledText())});
}

}  // namespace
