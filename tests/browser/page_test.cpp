// The launcher page (web/dist) in the real engine behind the real bridge, with launcher functions that
// answer as the launcher does: it registers "NotifyWeb", shows every notification type without a
// script error, and its main button calls the function that the game state asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "browser_env.h"

namespace {

using browsertest::TestBrowser;
using browsertest::WaitFor;
using nim_comp::ReplyCallback;

std::string PageUrl() { return "file://" + std::string(QUOR_SOURCE_DIR) + "/web/dist/index.html"; }

// Answers of an installed, idle launcher, as it writes them (fixed texts and one-line objects).
const std::map<std::string, std::string>& IdleReplies() {
  static const std::map<std::string, std::string> replies = {
      {"WndClose", R"({ "message": "Success" })"},
      {"UpdateGame", "{\"game_running\":false,\"message\":\"success\"}\n"},
      {"FixGameStart", R"({ "message": "success" })"},
      {"VerifyGameStart", R"({ "message": "success" })"},
      {"GetGameInfo", "{\"game_size\":1048576,\"installation_time\":\"2026-12-01\",\"message\":\"success\",\"version\":\"1.0.2\"}\n"},
      {"WndMinimize", R"({ "message": "Success." })"},
      {"UninstallGame", "{\"game_run\":0,\"message\":\"success\"}\n"},
      {"UpdateGameCheck", "{\"message\":\"success\"}\n"},
      {"GetFixGameInfo", "{\"current_size\":10,\"eta_seconds\":0.0,\"message\":\"success\",\"speed\":0.0,\"status\":0,\"total_size\":10}\n"},
      {"GetVerifyGameInfo", "{\"current_size\":10,\"eta_seconds\":0.0,\"message\":\"success\",\"speed\":0.0,\"status\":0,\"total_size\":10}\n"},
      {"StopDownload", "{\"message\":\"success\"}\n"},
      {"RestartDownload", "{\"message\":\"success\"}\n"},
      {"DownloadVelocity", "{\"download_completed\":1,\"download_error_code\":0,\"message\":\"success\",\"need_time\":0,"
                           "\"network_download_completed\":true,\"str_cur\":0,\"str_total\":0,\"velocity\":0}\n"},
      {"DecompressVelocity", "{\"decompress_active\":false,\"download_completed\":1,\"message\":\"success\",\"need_time\":0,"
                             "\"str_cur\":0,\"str_total\":0,\"velocity\":0}\n"},
      {"GetLanguage", "{\"language\":\"en-us\",\"message\":\"success\"}\n"},
      {"SetLanguage", R"({ "message": "success" })"},
      {"GetspeedLimit", "{\"message\":\"success\",\"size\":0,\"status\":0}\n"},
      {"SetspeedLimit", R"({ "message": "success" })"},
      {"OpenInBrowser", R"({ "message": "Success." })"},
      {"GetGamePath", "{\"message\":\"success\",\"path\":\"/home/player/Ostralin\"}\n"},
      {"ManualLocate", "{\"path\":\"\",\"ret\":2}\n"},
      {"SelectFolderDialog", "{\"message\":\"success\",\"new_path\":\"/srv/Ostralin\",\"path_disk_size\":1073741824}\n"},
      {"PreDownloadStart", R"({ "message": "Success." })"},
      {"GetTurnOffPreferences", "{\"message\":\"success\",\"preference\":\"\"}\n"},
      {"SetTurnOffPreferences", R"({ "message": "success" })"},
      {"GetSelfStarting", "{\"message\":\"success\",\"status\":\"0\"}\n"},
      {"SetSelfStarting", R"({ "message": "success" })"},
      {"GetVersion", "{\"message\":\"success\",\"version\":\"1.1.0.5\"}\n"},
      {"RestartPreDownload", "{\"message\":\"success\"}\n"},
      {"StopPreDownload", "{\"message\":\"success\"}\n"},
      {"PreDownloadVelocity", "{\"download_completed\":1,\"download_error_code\":0,\"message\":\"success\",\"need_time\":0,"
                              "\"str_cur\":0,\"str_total\":0,\"velocity\":0}\n"},
      {"PreExtractVelocity", "{\"download_completed\":1,\"message\":\"success\",\"need_time\":0,\"str_cur\":0,\"str_total\":0,\"velocity\":0}\n"},
      {"OpenFolder", R"({ "message": "success" })"},
      {"GetPreDownloadInfo", R"({ "message": "Success." })"},
      {"SetConfigInfo", R"({ "message":"success"})"},
      {"RefreshPageConfig", R"({"code":0,"data":{"version":[]}})"},
      {"RestartPreDownloadInstall", "{\"message\":\"success\"}\n"},
      {"StopPreDownloadInstall", "{\"message\":\"success\"}\n"},
      {"CheckUpdateLauncher", R"({ "message":"success"})"},
      {"UpdateLauncher", R"({ "message":"success"})"},
      {"NewDownload", R"({ "message": "Success." })"},
      {"CheckGameExe", "{\"message\":\"success\",\"preference\":\"\",\"state_existence\":true}\n"},
      {"VQKReport", R"({ "message":"success"})"},
      {"GetDXVersion", "{\"message\":\"success\",\"version\":\"d3d12\"}\n"},
      {"SetDXVersion", R"({ "message": "success" })"},
  };
  return replies;
}

// The page's launcher: every function answers at once; the names called are kept in order.
class FakeLauncher {
 public:
  explicit FakeLauncher(nim_comp::CefControlBase& control) {
    for (const auto& [name, reply] : IdleReplies()) {
      control.RegisterCppFunc(Utf8ToUtf16(name), [this, name, reply](const std::string&, ReplyCallback answer) {
        bool has_error = false;
        std::string text = reply;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          calls_.push_back(name);
          if (auto it = errors_.find(name); it != errors_.end()) {
            has_error = true;
            text = it->second;
          }
        }
        answer(has_error, text);
      });
    }
  }
  void FailWith(const std::string& name, const std::string& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_[name] = reply;
  }
  bool WasCalled(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(calls_.begin(), calls_.end(), name) != calls_.end();
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;         // guarded by mutex_
  std::map<std::string, std::string> errors_;  // guarded by mutex_
};

// Loads the page and waits until it has started and registered "NotifyWeb".
void OpenPage(TestBrowser& browser) {
  browser.Load(PageUrl());
  ASSERT_TRUE(browser.WaitUntil("document.body.dataset.ready === 'true'")) << "the page did not start";
  ASSERT_EQ(browser.Eval("window.QuorNotify.registered"), "true");
}

// Sends one notification the way the launcher does and waits for the page's answer.
void Notify(TestBrowser& browser, const std::string& text) {
  std::mutex mutex;
  std::string result;  // guarded by mutex
  ASSERT_TRUE(browser.control().CallJSFunction(u"NotifyWeb", Utf8ToUtf16(text), [&](const std::string& json) {
    std::lock_guard<std::mutex> lock(mutex);
    result = json;
  }));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !result.empty();
  })) << "no answer to " << text;
}

const char kGameStateReady[] =
    "{\"data\":{\"check_status\":0,\"game_package_size\":0,\"install_drive\":1073741824,\"game_state\":3,"
    "\"pre_download_install\":2},\"type\":1}\n";

std::string Visible(const std::string& id) {
  return "(() => { const e = document.getElementById('" + id + "'); return !!e && !e.hidden; })()";
}
std::string ToastSays(const std::string& text) {
  return "[...document.querySelectorAll('#toasts .toast')].some(t => t.textContent.includes('" + text + "'))";
}

TEST(LauncherPage, ShowsEveryNotificationTypeWithoutScriptErrors) {
  struct Case {
    std::string text;   // as the launcher sends it
    std::string shown;  // a script that is true once the page shows it
  };
  const std::vector<Case> cases = {
      {kGameStateReady, "document.getElementById('btn-main-label').textContent === 'Play'"},
      {"{\"data\":null,\"type\":2}\n", "document.body.dataset.lastNotify === '2'"},
      {"{\"data\":{\"ret\":false,\"show_toast\":true},\"type\":4}\n", ToastSays("up to date")},
      {"{\"data\":null,\"type\":5}\n", "document.body.dataset.lastNotify === '5'"},
      {"{\"data\":{\"ret\":true,\"total\":7340032},\"type\":6}\n",
       Visible("btn-predownload-start") + " && document.getElementById('predownload-status').textContent.includes('7.00 MB')"},
      {"{\"data\":{\"info\":[\"Faster start\"],\"ret\":1},\"type\":7}\n",
       Visible("dlg-launcher-update") + " && document.getElementById('launcher-update-notes').textContent === 'Faster start'"},
      {"{\"data\":{\"error_code\":13},\"type\":8}\n", "document.getElementById('status-detail').textContent.includes('13')"},
      {"{\"data\":null,\"type\":8}\n", "document.body.dataset.lastNotify === '8'"},
      {"{\"data\":{\"code\":7,\"message\":\"request page config failed\",\"response\":\"\"},\"type\":9}\n",
       Visible("banner") + " && document.getElementById('banner-text').textContent.includes('7')"},
      {"{\"data\":{\"code\":0,\"data\":{\"version\":[{\"cdn\":\"http://127.0.0.1/\",\"version\":\"1.0.2\"}]}},\"type\":9}\n",
       "document.body.dataset.lastNotify === '9'"},
      {"{\"data\":{\"content\":\"Start failed /g/game/x\",\"title\":\"Notice\"},\"type\":10}\n", ToastSays("Start failed /g/game/x")},
      {"{\"data\":{\"ret\":true},\"type\":3}\n",
       "document.body.dataset.gameState === '1' && document.getElementById('btn-main-label').textContent === 'Install'"},
      {"{\"data\":{\"game_state\":8},\"type\":1}\n", "document.getElementById('btn-main-label').textContent === 'Reconnect'"},
  };
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  for (const auto& c : cases) {
    Notify(browser, c.text);
    EXPECT_TRUE(browser.WaitUntil(c.shown)) << c.text;
  }
  EXPECT_EQ(browser.Eval("JSON.stringify(window.__quorErrors)"), "[]");
}

TEST(LauncherPage, MainButtonFollowsTheGameState) {
  struct Case {
    int game_state;
    std::string label;
    std::string called;  // the launcher function the click calls; empty: the install dialog opens
  };
  const std::vector<Case> cases = {
      {1, "Install", ""},
      {2, "Update", "UpdateGame"},
      {3, "Play", "UpdateGame"},
      {4, "Resume install", "NewDownload"},
      {5, "Install update", "UpdateGame"},
      {6, "Repair", "FixGameStart"},
      {7, "Play offline", "UpdateGame"},
      {8, "Reconnect", "RefreshPageConfig"},
  };
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  for (const auto& c : cases) {
    std::string state = std::to_string(c.game_state);
    Notify(browser, "{\"data\":{\"game_package_size\":1073741824,\"game_state\":" + state +
                        ",\"install_drive\":0,\"pre_download_install\":2},\"type\":1}\n");
    ASSERT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'idle' && "
                                  "document.getElementById('btn-main-label').textContent === '" + c.label + "' && "
                                  "!document.getElementById('btn-main').disabled"))
        << "game state " << state << " shows " << browser.Eval("document.getElementById('btn-main-label').textContent");
    launcher.ClearCalls();
    browser.Eval("document.getElementById('btn-main').click()");
    if (c.called.empty()) {
      EXPECT_TRUE(browser.WaitUntil(Visible("dlg-install"))) << state;
      browser.Eval("document.getElementById('btn-install-cancel').click()");
    } else {
      EXPECT_TRUE(WaitFor([&] { return launcher.WasCalled(c.called); })) << state << " did not call " << c.called;
    }
    // Every road ends idle again with these answers (a run that has finished, a start that was refused);
    // the button stays disabled from the click until the page has taken the answer.
    ASSERT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'idle' && "
                                  "!document.getElementById('btn-main').disabled")) << state;
  }
  EXPECT_EQ(browser.Eval("JSON.stringify(window.__quorErrors)"), "[]");
}

TEST(LauncherPage, FailedCallIsShownToTheUser) {
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  launcher.FailWith("UpdateLauncher", R"({ "message":"url fail"})");
  launcher.FailWith("SetDXVersion", R"({ "message": "参数异常." })");
  OpenPage(browser);
  Notify(browser, kGameStateReady);

  Notify(browser, "{\"data\":{\"info\":[],\"ret\":1},\"type\":7}\n");
  ASSERT_TRUE(browser.WaitUntil(Visible("dlg-launcher-update")));
  browser.Eval("document.getElementById('btn-launcher-update-now').click()");
  EXPECT_TRUE(browser.WaitUntil(ToastSays("url fail")));

  // A setting the launcher refuses goes back to the stored value.
  browser.Eval("document.getElementById('btn-settings').click()");
  ASSERT_TRUE(browser.WaitUntil("document.getElementById('set-dx-d3d12').checked"));
  browser.Eval("(() => { const r = document.getElementById('set-dx-d3d11'); r.checked = true;"
               " r.dispatchEvent(new Event('change')); })()");
  EXPECT_TRUE(browser.WaitUntil(ToastSays("参数异常.") + " && document.getElementById('set-dx-d3d12').checked"));
  EXPECT_EQ(browser.Eval("JSON.stringify(window.__quorErrors)"), "[]");
}

}  // namespace
