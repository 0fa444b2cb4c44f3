// The launcher page (web/dist) in the real engine behind the real bridge, with launcher functions that
// answer as the launcher does: it registers "NotifyWeb", shows every notification type without a
// script error, and its main button calls the function that the game state asks for.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json_text.h"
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

// The pre-download poll between a pause's answer and the pause taking effect: the stop is asked for.
constexpr char kPreDownloadStopAsked[] =
    "{\"download_completed\":5,\"download_error_code\":0,\"download_error_message\":\"\",\"message\":\"success\","
    "\"need_time\":0,\"str_cur\":1048576,\"str_total\":4194304,\"velocity\":0}\n";

// The page's launcher: every function answers at once, with the idle answer unless a test set another;
// the names called are kept in order, each with its argument. The answers' state is shared with the
// registered functions, which the browser control keeps and may still call (a poll) after this object is
// gone. A pre-download's pause is told as the launcher tells it: the answer, a poll that says the stop is
// asked for, and the notification once the pause has taken effect.
class FakeLauncher {
 public:
  explicit FakeLauncher(nim_comp::CefControlBase& control) : control_(control) {
    for (const auto& [name, reply] : IdleReplies()) {
      control.RegisterCppFunc(Utf8ToUtf16(name), [state = state_, name = name, &control](const std::string& argument,
                                                                                        ReplyCallback answer) {
        bool has_error = false;
        std::string text;
        {
          std::lock_guard<std::mutex> lock(state->mutex);
          state->calls.push_back(name);
          state->arguments.emplace_back(name, argument);
          if (state->held.count(name) != 0) {
            state->waiting[name] = std::move(answer);
            return;
          }
          if (auto it = state->errors.find(name); it != state->errors.end()) {
            has_error = true;
            text = it->second;
          } else if (auto set = state->replies.find(name); set != state->replies.end()) {
            text = set->second;
          } else {
            text = IdleReplies().at(name);
          }
          if (name == "StopPreDownload" && !has_error && text.find("busy") == std::string::npos)
            state->replies["PreDownloadVelocity"] = kPreDownloadStopAsked;
        }
        answer(has_error, text);
        if (name == "StopPreDownload" && !has_error && text.find("busy") == std::string::npos)
          control.CallJSFunction(u"NotifyWeb", u"{\"data\":null,\"type\":5}\n", [](const std::string&) {});
      });
    }
  }
  // The argument of the last call of the function; none when it was not called.
  std::optional<std::string> ArgumentOf(const std::string& name) const {
    const std::vector<std::string> sent = Arguments(name);
    if (sent.empty()) return std::nullopt;
    return sent.back();
  }
  void FailWith(const std::string& name, const std::string& reply) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->errors[name] = reply;
  }
  void Answer(const std::string& name, const std::string& reply) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->replies[name] = reply;
  }
  // Calls of the function wait, as a picker waits on the user, until Release answers the last of them.
  void Hold(const std::string& name) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->held.insert(name);
  }
  // Answers the waiting call with reply (on the UI thread, where the launcher answers); false when none waits.
  // A notice is a notification sent right behind the answer, in the same step, as the launcher sends the
  // state that follows from it.
  bool Release(const std::string& name, const std::string& reply, const std::string& notice = "") {
    ReplyCallback answer;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->held.erase(name);
      auto it = state_->waiting.find(name);
      if (it == state_->waiting.end()) return false;
      answer = std::move(it->second);
      state_->waiting.erase(it);
    }
    browsertest::RunOnUi([this, &answer, &reply, &notice] {
      answer(false, reply);
      if (!notice.empty()) control_.CallJSFunction(u"NotifyWeb", Utf8ToUtf16(notice), [](const std::string&) {});
    });
    return true;
  }
  bool WasCalled(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return std::find(state_->calls.begin(), state_->calls.end(), name) != state_->calls.end();
  }
  std::string Calls() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::string all;
    for (const std::string& c : state_->calls) all += c + " ";
    return all;
  }
  // The argument text of each call of the function so far, in the order the calls came.
  std::vector<std::string> Arguments(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<std::string> found;
    for (const auto& [called, argument] : state_->arguments)
      if (called == name) found.push_back(argument);
    return found;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->calls.clear();
    state_->arguments.clear();
  }
  // Every function back at its idle answer, and no calls kept.
  void Reset() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->calls.clear();
    state_->arguments.clear();
    state_->errors.clear();
    state_->replies.clear();
    state_->held.clear();
    state_->waiting.clear();
  }

 private:
  struct State {
    std::mutex mutex;  // guards the members below
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> arguments;  // function name, argument text, per call
    std::map<std::string, std::string> errors;
    std::map<std::string, std::string> replies;
    std::set<std::string> held;
    std::map<std::string, ReplyCallback> waiting;
  };
  nim_comp::CefControlBase& control_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Loads the page in a window on screen, at the launcher's size, so what covers what is laid out as the user
// sees it, and waits until the page has started and registered "NotifyWeb".
void OpenPage(TestBrowser& browser) {
  browsertest::RunOnUi([&browser] {
    GtkWindow* window = browser.control().GetWindow();
    gtk_window_resize(window, 1280, 720);
    gtk_widget_show(GTK_WIDGET(window));
  });
  browser.Load(PageUrl());
  ASSERT_TRUE(browser.WaitUntil("innerWidth > 0 && innerHeight > 0")) << "the page has no size";
  ASSERT_TRUE(browser.WaitUntil("document.body.dataset.ready === 'true'")) << "the page did not start";
  ASSERT_EQ(browser.Eval("window.QuorNotify.registered"), "true");
}

// Sends one notification the way the launcher does and waits for the page's answer, then until the page has
// handled it: it does so in a task of its own, queued before the marker's.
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
  browser.Eval("(window.notifyHandled = false, setTimeout(() => { window.notifyHandled = true; }, 0))");
  ASSERT_TRUE(browser.WaitUntil("window.notifyHandled")) << "not handled: " << text;
}

const char kGameStateReady[] =
    "{\"data\":{\"check_status\":0,\"game_package_size\":0,\"install_drive\":1073741824,\"game_state\":3,"
    "\"pre_download_install\":2},\"type\":1}\n";

std::string GameState(int state) {
  return "{\"data\":{\"game_package_size\":1073741824,\"game_state\":" + std::to_string(state) +
         ",\"install_drive\":4294967296,\"pre_download_install\":2},\"type\":1}\n";
}
// A game state with a pre-downloaded package of version waiting, as the launcher tells it.
std::string GameStateWithPackage(int state, const std::string& version) {
  return "{\"data\":{\"game_package_size\":1073741824,\"game_state\":" + std::to_string(state) +
         ",\"install_drive\":4294967296,\"pre_download_install\":1,\"pre_download_ver\":\"" + version + "\"},\"type\":1}\n";
}
// A configuration whose current game version is version.
std::string ConfigOf(const std::string& version) {
  return "{\"data\":{\"code\":0,\"data\":{\"version\":[{\"cdn\":\"http://127.0.0.1/\",\"version\":\"" + version +
         "\"}]}},\"type\":9}\n";
}
// A pre-download poll answer of a failed run with the launcher's error code and text.
std::string FailedPreDownloadPoll(int error, const std::string& text) {
  return "{\"download_completed\":4,\"download_error_code\":" + std::to_string(error) +
         ",\"download_error_message\":\"" + text + "\",\"message\":\"success\",\"need_time\":0,\"str_cur\":1048576,"
         "\"str_total\":4194304,\"velocity\":0}\n";
}
// A download poll answer: status 2 running, 3 paused, 4 failed; total 0 while the launcher still compares.
std::string DownloadPoll(int status, uint64_t cur, uint64_t total, int error = 0, const std::string& error_text = "") {
  return "{\"download_completed\":" + std::to_string(status) + ",\"download_error_code\":" + std::to_string(error) +
         ",\"download_error_message\":\"" + error_text + "\",\"message\":\"success\",\"need_time\":5,\"network_download_completed\":false,\"str_cur\":" +
         std::to_string(cur) + ",\"str_total\":" + std::to_string(total) + ",\"velocity\":1048576}\n";
}
std::string RunPoll(int status) {  // pre-download and package install polls
  return "{\"download_completed\":" + std::to_string(status) +
         ",\"download_error_code\":0,\"message\":\"success\",\"need_time\":5,\"str_cur\":1048576,"
         "\"str_total\":4194304,\"velocity\":1048576}\n";
}
std::string RepairPoll(int status, uint64_t cur, uint64_t total, int repaired_files = 0) {
  return "{\"current_size\":" + std::to_string(cur) + ",\"eta_seconds\":3.0,\"message\":\"success\",\"repaired_files\":" +
         std::to_string(repaired_files) + ",\"speed\":1048576.0,\"status\":" + std::to_string(status) +
         ",\"total_size\":" + std::to_string(total) + "}\n";
}

std::string Visible(const std::string& id) {
  return "(() => { const e = document.getElementById('" + id + "'); return !!e && e.getClientRects().length > 0; })()";
}
std::string Text(const std::string& id) { return "document.getElementById('" + id + "').textContent"; }
std::string TextIs(const std::string& id, const std::string& text) { return Text(id) + " === '" + text + "'"; }
std::string TextHas(const std::string& id, const std::string& text) {
  return Text(id) + ".includes('" + text + "')";
}
std::string ToastSays(const std::string& text) {
  return "[...document.querySelectorAll('#toasts .toast')].some(t => t.textContent.includes('" + text + "'))";
}
std::string ToastCount(const std::string& text) {
  return "[...document.querySelectorAll('#toasts .toast')].filter(t => t.textContent.includes('" + text +
         "')).length";
}
// Everything the user can read on the page.
std::string PageSays(const std::string& text) { return "document.body.innerText.includes('" + text + "')"; }

// The control is on screen, enabled and not covered by anything, so a hand could press it.
std::string Pressable(const std::string& id) {
  return "(() => { const e = document.getElementById('" + id + "'); if (!e || e.disabled) return false;"
         " const r = e.getBoundingClientRect(); if (r.width === 0 || r.height === 0) return false;"
         " const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
         " return !!top && (top === e || e.contains(top)); })()";
}

// Presses a control as a user would: it must be on screen, uncovered and enabled first.
void Press(TestBrowser& browser, const std::string& id) {
  ASSERT_TRUE(browser.WaitUntil(Pressable(id)))
      << id << " is not there to press; page " << browser.Eval("innerWidth + 'x' + innerHeight") << ", the control at "
      << browser.Eval("JSON.stringify(document.getElementById('" + id + "').getBoundingClientRect())");
  browser.Eval("document.getElementById('" + id + "').click()");
}
// Changes a form control and tells the page, as typing or ticking does.
void Change(TestBrowser& browser, const std::string& id, const std::string& assignment) {
  ASSERT_TRUE(browser.WaitUntil(Visible(id) + " && !document.getElementById('" + id + "').disabled")) << id;
  browser.Eval("(() => { const e = document.getElementById('" + id + "'); " + assignment +
               "; e.dispatchEvent(new Event('change')); })()");
}

std::string Errors(TestBrowser& browser) { return browser.Eval("JSON.stringify(window.__quorErrors)"); }

// Real keys, as a person types them: the X server sends them to the page's window, which has the focus.
class Keyboard {
 public:
  explicit Keyboard(TestBrowser& browser) : browser_(browser) {
    const unsigned long window = browsertest::RunOnUi([&browser, presses = presses_] {
      GtkWindow* top = browser.control().GetWindow();
      gtk_widget_grab_focus(gtk_bin_get_child(GTK_BIN(top)));
      // Every press the window gets, repeats included, before the engine takes it.
      g_signal_connect_data(top, "key-press-event",
                            G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                              auto& counts = **static_cast<std::shared_ptr<Presses>*>(data);
                              std::lock_guard<std::mutex> lock(counts.mutex);
                              ++counts.by_key[event->keyval];
                              return FALSE;
                            }),
                            new std::shared_ptr<Presses>(presses),
                            +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Presses>*>(data); },
                            GConnectFlags{});
      return static_cast<unsigned long>(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(top))));
    });
    EXPECT_TRUE(Xdotool({"windowfocus", std::to_string(window)}));
    EXPECT_TRUE(browser.WaitUntil("document.hasFocus()")) << "the page's window did not take the keyboard";
    // The end of each step is marked by a key the page leaves alone; keys come in order, so the ones before
    // it have been handled once it is seen.
    browser.Eval("(() => { window.__marks = 0; addEventListener('keyup', e => { if (e.code === 'F9') ++window.__marks; }, true); })()");
  }
  // xdotool's key names: "Return", "shift+Tab", "Down"; each is pressed and let go.
  void Press(const std::string& key) { Send({"key", key}); }
  // Pressed and held; nothing waits for the page, as the key stops repeating once another is pressed.
  void Hold(const std::string& key) { ASSERT_TRUE(Xdotool({"keydown", key})) << "xdotool keydown " << key << " failed"; }
  // Waits until the held key has repeated twice more, as a held key does, and the page has taken the repeats.
  void Repeat(const std::string& key) {
    const guint keyval = gdk_keyval_from_name(key.c_str());
    const int from = PressesOf(keyval);
    ASSERT_TRUE(WaitFor([&] { return PressesOf(keyval) >= from + 2; })) << key << " does not repeat while held";
    Mark(key);
  }
  void Release(const std::string& key) { Send({"keyup", key}); }

 private:
  struct Presses {
    std::mutex mutex;  // guards by_key
    std::map<guint, int> by_key;
  };
  int PressesOf(guint keyval) const {
    std::lock_guard<std::mutex> lock(presses_->mutex);
    auto it = presses_->by_key.find(keyval);
    return it == presses_->by_key.end() ? 0 : it->second;
  }
  static bool Xdotool(std::vector<std::string> words) {
    words.insert(words.begin(), {"timeout", "20", "xdotool"});
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "timeout", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 1;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  void Send(const std::vector<std::string>& words) {
    ASSERT_TRUE(Xdotool(words)) << "xdotool " << words[0] << " " << words[1] << " failed";
    Mark(words[1]);
  }
  void Mark(const std::string& after) {
    ASSERT_TRUE(Xdotool({"key", "F9"}));
    ++marks_;
    ASSERT_TRUE(browser_.WaitUntil("window.__marks >= " + std::to_string(marks_))) << after << " never reached the page";
  }
  TestBrowser& browser_;
  std::shared_ptr<Presses> presses_ = std::make_shared<Presses>();
  int marks_ = 0;
};

// Which control has the keyboard focus and whether it is marked for the eye: its id or "body", then
// "ring" when the page draws an outline around it (the engine's own "auto" ring hardly shows on the page).
const char kFocus[] =
    "(() => { const e = document.activeElement; if (!e || e === document.body) return 'body';"
    " const s = getComputedStyle(e);"
    " const ring = s.outlineStyle !== 'none' && s.outlineStyle !== 'auto' && parseFloat(s.outlineWidth) > 0;"
    " return (e.id || e.tagName) + (ring ? ' ring' : ''); })()";

// The id of the control that has the keyboard focus, "" for the page itself.
const char kFocusedId[] = "document.activeElement && document.activeElement !== document.body ? document.activeElement.id : ''";

TEST(LauncherPage, ShowsEveryNotificationTypeWithoutScriptErrors) {
  struct Case {
    std::string text;   // as the launcher sends it
    std::string shown;  // a script that is true once the page shows it
  };
  const std::vector<Case> cases = {
      {kGameStateReady, TextIs("btn-main-label", "Play")},
      {"{\"data\":null,\"type\":2}\n", "document.body.dataset.lastNotify === '2'"},
      {"{\"data\":{\"ret\":false,\"show_toast\":true},\"type\":4}\n", ToastSays("up to date")},
      {"{\"data\":null,\"type\":5}\n", "document.body.dataset.lastNotify === '5'"},
      {"{\"data\":{\"ret\":true,\"total\":7340032},\"type\":6}\n",
       Visible("btn-predownload-start") + " && " + TextHas("predownload-status", "7.00 MB")},
      // The offer names the space the packages take; a partial download counts the bytes fetched.
      {"{\"data\":{\"disk_size\":9437184,\"ret\":true,\"total\":7340032},\"type\":6}\n",
       Visible("btn-predownload-start") + " && " + TextHas("predownload-status", "9.00 MB")},
      {"{\"data\":{\"disk_size\":9437184,\"downloaded\":1048576,\"ret\":true,\"total\":4194304},\"type\":6}\n",
       TextHas("predownload-status", "1.00 MB of 4.00 MB")},
      {"{\"data\":null,\"type\":17}\n", "!" + Visible("predownload-card")},
      {"{\"data\":{\"info\":[\"Faster start\"],\"ret\":1},\"type\":7}\n",
       Visible("dlg-launcher-update") + " && " + TextIs("launcher-update-notes", "Faster start")},
      {"{\"data\":{\"error_code\":13},\"type\":8}\n", TextHas("status-detail", "error code 13")},
      {"{\"data\":null,\"type\":8}\n", "document.body.dataset.lastNotify === '8'"},
      {"{\"data\":{\"code\":12029,\"message\":\"request page config failed\",\"response\":\"\"},\"type\":9}\n",
       Visible("banner") + " && " + TextHas("banner-text", "Check your internet connection") + " && " +
           TextHas("banner-code", "12029")},
      {"{\"data\":{\"code\":1001,\"msg\":\"参数错误\"},\"type\":9}\n",
       TextHas("banner-text", "not answering properly") + " && " + TextHas("banner-code", "1001")},
      {"{\"data\":{\"code\":0,\"data\":{\"version\":[{\"cdn\":\"http://127.0.0.1/\",\"version\":\"1.0.2\"}]}},\"type\":9}\n",
       "document.body.dataset.lastNotify === '9' && !" + Visible("banner")},
      {"{\"data\":{\"content\":\"游戏启动失败 /g/game/x\",\"title\":\"提示\"},\"type\":10}\n",
       ToastSays("The game could not be started")},
      {"{\"data\":null,\"type\":11}\n", "document.body.dataset.activity === 'running'"},
      {"{\"data\":null,\"type\":8}\n", "document.body.dataset.activity === 'idle'"},
      {"{\"data\":{\"ret\":true},\"type\":3}\n", "document.body.dataset.gameState === '1' && " + TextIs("btn-main-label", "Install")},
      {"{\"data\":{\"game_state\":8},\"type\":1}\n", TextIs("btn-main-label", "Reconnect")},
  };
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  for (const auto& c : cases) {
    Notify(browser, c.text);
    EXPECT_TRUE(browser.WaitUntil(c.shown)) << c.text;
  }
  // The launcher's own texts never reach the user as they stand.
  EXPECT_EQ(browser.Eval(PageSays("游戏启动失败") + " || " + PageSays("request page config failed")), "false");
  EXPECT_EQ(Errors(browser), "[]");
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
      {4, "Resume update", "NewDownload"},  // the idle answers have 1.0.2 installed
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
    Notify(browser, GameState(c.game_state));
    ASSERT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'idle' && " + TextIs("btn-main-label", c.label) +
                                  " && !document.getElementById('btn-main').disabled"))
        << "game state " << state << " shows " << browser.Eval(Text("btn-main-label"));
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
  EXPECT_EQ(Errors(browser), "[]");
}

// The button and the notice of a found update name what the press does: with a package of the released
// version waiting (also one pre-downloaded before a restart) it installs it, otherwise it downloads. A
// finished pre-download of the released version whose records the folder lost (its list removed or emptied)
// is named as the reason the update is downloaded instead.
TEST(LauncherPage, TheUpdateButtonAndNoticeNameWhatThePressDoes) {
  struct Row {
    const char* language;
    std::string packageVersion;  // of the waiting package; empty: none
    std::string label;
    std::string notice;       // of a check that found the update
    std::string lost = "";    // the version of a pre-download whose records the folder lost; empty: none
    std::string detail = "";  // the status detail once the update is due; empty: no word of a lost one
  };
  const std::string lostText = "its list of files is missing or empty";
  const std::vector<Row> rows = {
      {"en-us", "2.0.0", "Install update", "Press Install update to install the pre-downloaded version."},
      {"zh-cn", "2.0.0", "安装更新", "点击\"安装更新\"安装已预下载的版本。"},
      {"zh-tw", "2.0.0", "安裝更新", "請點選「安裝更新」安裝已預先下載的版本。"},
      {"en-us", "", "Update", "Press Update to get the new version."},
      {"en-us", "1.9.0", "Update", "Press Update to get the new version."},  // another version's package
      {"zh-cn", "", "更新", "点击\"更新\"获取新版本。"},
      {"en-us", "", "Update", "Press Update to get the new version.", "2.0.0",
       "The pre-downloaded update is incomplete: its list of files is missing or empty, so it cannot be installed. "
       "Press Update to download it."},
      {"zh-cn", "", "更新", "点击\"更新\"获取新版本。", "2.0.0",
       "预下载的更新不完整：其文件列表缺失或为空，无法安装。点击\"更新\"进行下载。"},
      {"zh-tw", "", "更新", "請點選「更新」取得新版本。", "2.0.0",
       "預先下載的更新不完整：其檔案清單遺失或為空，無法安裝。請點選「更新」進行下載。"},
      {"en-us", "", "Update", "Press Update to get the new version.", "1.9.0"},  // another version's, lost
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.language) + " package " + row.packageVersion + " lost " + row.lost);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer("GetLanguage", std::string("{\"language\":\"") + row.language + "\",\"message\":\"success\"}\n");
    OpenPage(browser);
    Notify(browser, ConfigOf("2.0.0"));
    const auto state = [&](int game_state) {
      std::string text =
          row.packageVersion.empty() ? GameState(game_state) : GameStateWithPackage(game_state, row.packageVersion);
      if (!row.lost.empty()) text.insert(text.find("\"game_state\""), "\"pre_download_lost\":\"" + row.lost + "\",");
      return text;
    };
    // After a restart: the launcher's state says an update is due.
    Notify(browser, state(2));
    EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", row.label))) << browser.Eval(Text("btn-main-label"));
    if (!row.detail.empty()) {
      EXPECT_TRUE(browser.WaitUntil(TextIs("status-detail", row.detail))) << browser.Eval(Text("status-detail"));
    } else {
      EXPECT_EQ(browser.Eval(TextHas("status-detail", lostText)), "false") << browser.Eval(Text("status-detail"));
    }
    // A check finds the released version.
    Notify(browser, state(3));
    Notify(browser, "{\"data\":{\"ret\":true,\"show_toast\":true},\"type\":4}\n");
    EXPECT_TRUE(browser.WaitUntil(ToastSays(row.notice) + " && " + TextIs("btn-main-label", row.label)))
        << browser.Eval("document.getElementById('toasts').innerText") << " / " << browser.Eval(Text("btn-main-label"));
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// The main button's run is told as the road the launcher says it took: an update to the configured version
// while a later version's package waits is a download, told as an update; a waiting package of that version
// is installed; and a package install that found no packages in the game folder, or records that cannot install
// the version whole, says so and offers the update.
TEST(LauncherPage, TheMainButtonsRunIsToldAsTheRoadTheLauncherTook) {
  struct Row {
    const char* name;
    const char* language;
    std::string packageVersion;  // of the waiting package
    const char* road;            // the launcher's answer: "package_install"
    std::string running;         // the main button's label while it runs
    const char* polled;          // the progress the page polls
    const char* notPolled;
    std::string packagePoll;     // PreExtractVelocity's answer, when polled
    std::string after;           // shown once it is over; empty: nothing looked at
  };
  const std::string missing =
      "{\"download_completed\":1,\"message\":\"success\",\"need_time\":0,\"package_dropped\":true,"
      "\"packages_missing\":true,\"str_cur\":0,\"str_total\":0,\"velocity\":0}\n";
  const std::string notWhole =
      "{\"download_completed\":1,\"message\":\"success\",\"need_time\":0,\"package_dropped\":true,"
      "\"records_not_whole\":true,\"str_cur\":0,\"str_total\":0,\"velocity\":0}\n";
  const std::vector<Row> rows = {
      {"an update with a later version's package waiting", "en-us", "3.0.0", "false", "Updating", "DownloadVelocity",
       "PreExtractVelocity", "", ""},
      {"the same in zh-CN", "zh-cn", "3.0.0", "false", "更新中", "DownloadVelocity", "PreExtractVelocity", "", ""},
      {"the waiting package of the configured version", "en-us", "2.0.0", "true", "Installing", "PreExtractVelocity",
       "DownloadVelocity", RunPoll(2), ""},
      {"a package install that found no packages", "en-us", "2.0.0", "true", "", "PreExtractVelocity",
       "DownloadVelocity", missing, "This game folder holds no pre-downloaded update. Press Update to download it."},
      {"the same in zh-CN", "zh-cn", "2.0.0", "true", "", "PreExtractVelocity", "DownloadVelocity", missing,
       "此游戏文件夹中没有预下载的更新。点击\"更新\"进行下载。"},
      {"the same in zh-TW", "zh-tw", "2.0.0", "true", "", "PreExtractVelocity", "DownloadVelocity", missing,
       "此遊戲資料夾中沒有預先下載的更新。請點選「更新」進行下載。"},
      {"a package install from records that are not whole", "en-us", "2.0.0", "true", "", "PreExtractVelocity",
       "DownloadVelocity", notWhole,
       "The pre-downloaded update is incomplete: its list of files was cut short or does not name every file. "
       "Nothing was installed. Press Update to download it."},
      {"the same in zh-CN", "zh-cn", "2.0.0", "true", "", "PreExtractVelocity", "DownloadVelocity", notWhole,
       "预下载的更新不完整：其文件列表被截断或未列出全部文件。未安装任何内容。点击\"更新\"进行下载。"},
      {"the same in zh-TW", "zh-tw", "2.0.0", "true", "", "PreExtractVelocity", "DownloadVelocity", notWhole,
       "預先下載的更新不完整：其檔案清單被截斷或未列出全部檔案。未安裝任何內容。請點選「更新」進行下載。"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer("GetLanguage", std::string("{\"language\":\"") + row.language + "\",\"message\":\"success\"}\n");
    launcher.Answer("UpdateGame", std::string("{\"game_running\":false,\"message\":\"success\",\"package_install\":") +
                                      row.road + "}\n");
    OpenPage(browser);
    Notify(browser, ConfigOf("2.0.0"));
    Notify(browser, GameStateWithPackage(2, row.packageVersion));
    ASSERT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'idle' && !document.getElementById('btn-main').disabled"));
    // Only now: at its start the page asks whether a run is going on.
    launcher.Answer("DownloadVelocity", DownloadPoll(2, 1048576, 4194304));
    if (!row.packagePoll.empty()) launcher.Answer("PreExtractVelocity", row.packagePoll);
    launcher.ClearCalls();
    Press(browser, "btn-main");
    EXPECT_TRUE(WaitFor([&] { return launcher.WasCalled(row.polled); })) << launcher.Calls();
    if (!row.running.empty()) {
      EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", row.running))) << browser.Eval(Text("btn-main-label"));
    }
    if (!row.after.empty()) {
      Notify(browser, GameState(2));
      EXPECT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'idle' && " + TextHas("status-detail", row.after)))
          << browser.Eval(Text("status-detail"));
    }
    EXPECT_FALSE(launcher.WasCalled(row.notPolled)) << launcher.Calls();
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// The end of an uninstall says what it left in the folder because it is not the game's, in the user's language;
// nothing when it left nothing.
TEST(LauncherPage, AnUninstallSaysWhatItLeftInTheFolder) {
  struct Row {
    std::string data;  // of notification 3
    std::string said;  // the toast's text; empty: the title alone
  };
  const std::string kept = R"(,"left_folder":"/home/u/Desktop","ret":true)";
  const std::vector<std::pair<const char*, std::vector<Row>>> languages = {
      {"en-us",
       {{R"({"game_files_known":true,"left_items":0)" + kept + "}", ""},
        {R"({"game_files_known":true,"left_items":2)" + kept + "}",
         "2 items that are not part of the game were left in /home/u/Desktop."},
        {R"({"game_files_known":true,"left_items":1)" + kept + "}",
         "1 item that is not part of the game was left in /home/u/Desktop."},
        {R"({"game_files_known":false,"left_items":7)" + kept + "}",
         "The game's files could not be told apart from the other files in /home/u/Desktop; only the launcher's "
         "records were removed."},
        // A failure says why nothing went, or how much did.
        {R"({"game_files_known":false,"left_folder":"/home/u/Desktop","ret":false})",
         "Nothing was removed: the list of the game's files could not be read, so they cannot be told apart from "
         "the other files in /home/u/Desktop. Press Uninstall again once the game's server can be reached."},
        {R"({"files_removed":1200,"files_total":100001,"left_folder":"/home/u/Desktop","ret":false})",
         "1,200 of 100,001 game files were removed; the others could not be and stay in /home/u/Desktop."},
        {R"({"ret":false})", "Some files could not be removed."}}},
      {"zh-cn",
       {{R"({"game_files_known":true,"left_items":2)" + kept + "}", "/home/u/Desktop 中有 2 个不属于游戏的项目，已保留。"},
        {R"({"files_removed":3,"files_total":9,"left_folder":"/g","ret":false})",
         "已删除 9 个游戏文件中的 3 个；其余文件未能删除，仍在 /g 中。"}}},
      {"zh-tw", {{R"({"game_files_known":true,"left_items":2)" + kept + "}", "/home/u/Desktop 中有 2 個不屬於遊戲的項目，已保留。"}}},
  };
  for (const auto& [language, rows] : languages) {
    SCOPED_TRACE(language);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer("GetLanguage", std::string("{\"language\":\"") + language + "\",\"message\":\"success\"}\n");
    OpenPage(browser);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.data);
      browser.Eval("document.getElementById('toasts').textContent = ''");
      Notify(browser, kGameStateReady);
      Notify(browser, "{\"data\":" + row.data + ",\"type\":3}\n");
      const std::string toast = "[...document.querySelectorAll('#toasts .toast .toast-text')].map(t => t.textContent).join('|')";
      ASSERT_TRUE(browser.WaitUntil("document.querySelectorAll('#toasts .toast').length === 1"))
          << browser.Eval("document.getElementById('toasts').innerText");
      EXPECT_EQ(browser.Eval(toast), row.said);
    }
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// Each control of the page, pressed in a state where it is enabled, calls the launcher function it stands for.
using Setup = std::function<void(TestBrowser&, FakeLauncher&)>;
struct ControlRow {
  const char* state;
  Setup setup;
  std::string control;   // pressed, or changed with `change`
  std::string change;    // an assignment to the control (`e`) for form controls; empty: a press
  std::string expected;  // the launcher function the control calls
};

std::vector<ControlRow> ControlRows() {
  const Setup ready = [](TestBrowser& b, FakeLauncher&) { Notify(b, GameState(3)); };
  const Setup fresh = [](TestBrowser& b, FakeLauncher&) { Notify(b, GameState(1)); };
  const Setup install_dialog = [](TestBrowser& b, FakeLauncher&) {
    Notify(b, GameState(1));
    Press(b, "btn-main");
  };
  const auto download = [](int status) {
    return Setup([status](TestBrowser& b, FakeLauncher& l) {
      l.Answer("DownloadVelocity", DownloadPoll(status, 1048576, 4194304, status == 4 ? 2 : 0));
      Notify(b, GameState(1));
      Press(b, "btn-main");
      Press(b, "btn-install-confirm");
    });
  };
  const auto package = [](int status) {
    return Setup([status](TestBrowser& b, FakeLauncher& l) {
      l.Answer("PreExtractVelocity", RunPoll(status));
      Notify(b, GameState(5));
      Press(b, "btn-main");
    });
  };
  const auto predownload = [](int status) {
    return Setup([status](TestBrowser& b, FakeLauncher& l) {
      l.Answer("PreDownloadVelocity", RunPoll(status));
      Notify(b, GameState(3));
      Notify(b, "{\"data\":{\"ret\":true,\"total\":4194304},\"type\":6}\n");
      if (status != 0) Press(b, "btn-predownload-start");
    });
  };
  const Setup partial = [](TestBrowser& b, FakeLauncher&) {
    Notify(b, GameState(3));
    Notify(b, "{\"data\":{\"downloaded\":1048576,\"ret\":true,\"total\":4194304},\"type\":6}\n");
  };
  const auto then = [](Setup first, std::vector<std::string> presses) {
    return Setup([first, presses](TestBrowser& b, FakeLauncher& l) {
      first(b, l);
      for (const std::string& id : presses) Press(b, id);
    });
  };
  const Setup settings = then(ready, {"btn-settings"});
  // A resumed install that fails: files of it are on disk.
  const Setup failed_on_disk = [](TestBrowser& b, FakeLauncher& l) {
    l.Answer("DownloadVelocity", DownloadPoll(4, 1048576, 4194304, 1));
    Notify(b, GameState(4));
    Press(b, "btn-main");
  };
  const Setup offline = [](TestBrowser& b, FakeLauncher&) {
    Notify(b, "{\"data\":{\"code\":12029,\"message\":\"request page config failed\",\"response\":\"\"},\"type\":9}\n");
  };
  const Setup launcher_update = [](TestBrowser& b, FakeLauncher&) {
    Notify(b, GameState(3));
    Notify(b, "{\"data\":{\"info\":[],\"ret\":1},\"type\":7}\n");
  };
  return {
      {"ready", then(ready, {"btn-menu"}), "menu-check-update", "", "UpdateGameCheck"},
      {"ready", then(ready, {"btn-menu"}), "menu-verify", "", "VerifyGameStart"},
      {"ready", then(ready, {"btn-menu"}), "menu-repair", "", "FixGameStart"},
      {"ready", then(ready, {"btn-menu"}), "menu-predownload", "", "GetPreDownloadInfo"},
      {"ready", then(ready, {"btn-menu"}), "menu-open-folder", "", "OpenFolder"},
      {"ready", then(ready, {"btn-menu"}), "menu-locate", "", "ManualLocate"},
      {"uninstall dialog", then(ready, {"btn-menu", "menu-uninstall"}), "btn-uninstall-confirm", "", "UninstallGame"},
      {"ready", ready, "btn-minimize", "", "WndMinimize"},
      {"ready", ready, "btn-close", "", "WndClose"},
      {"not installed", fresh, "btn-settings", "", "GetspeedLimit"},
      {"install dialog", install_dialog, "btn-install-confirm", "", "NewDownload"},
      {"install dialog", install_dialog, "btn-install-change", "", "SelectFolderDialog"},
      {"install dialog", install_dialog, "btn-install-locate", "", "ManualLocate"},
      {"downloading", download(2), "btn-pause", "", "StopDownload"},
      {"download paused", download(3), "btn-resume", "", "RestartDownload"},
      {"download paused", download(3), "btn-main", "", "RestartDownload"},
      {"download failed", download(4), "btn-retry", "", "RestartDownload"},
      {"download failed", download(4), "btn-main", "", "RestartDownload"},
      {"download failed", then(download(4), {"btn-menu"}), "menu-locate", "", "ManualLocate"},
      {"download failed", then(download(4), {"btn-settings"}), "btn-settings-change-folder", "", "SelectFolderDialog"},
      {"download failed", then(download(4), {"btn-settings"}), "btn-settings-locate", "", "ManualLocate"},
      {"download failed, files on disk", then(failed_on_disk, {"btn-menu", "menu-uninstall"}), "btn-uninstall-confirm", "",
       "UninstallGame"},
      {"first install failed", then(download(4), {"btn-menu", "menu-uninstall"}), "btn-uninstall-confirm", "",
       "UninstallGame"},
      {"first install failed", then(download(4), {"btn-menu"}), "menu-open-folder", "", "OpenFolder"},
      {"package installing", package(2), "btn-pause", "", "StopPreDownloadInstall"},
      {"package paused", package(3), "btn-resume", "", "RestartPreDownloadInstall"},
      {"package paused", package(3), "btn-main", "", "RestartPreDownloadInstall"},
      {"package failed", package(4), "btn-main", "", "UpdateGame"},
      {"package failed", then(package(4), {"btn-menu"}), "menu-check-update", "", "UpdateGameCheck"},
      {"package failed", then(package(4), {"btn-menu"}), "menu-verify", "", "VerifyGameStart"},
      {"package failed", then(package(4), {"btn-menu"}), "menu-repair", "", "FixGameStart"},
      {"package failed", then(package(4), {"btn-menu"}), "menu-locate", "", "ManualLocate"},
      {"package failed", then(package(4), {"btn-settings", "btn-settings-change-folder"}), "btn-folder-confirm", "",
       "SelectFolderDialog"},
      {"package failed", then(package(4), {"btn-settings"}), "btn-settings-locate", "", "ManualLocate"},
      {"pre-download offered", predownload(0), "btn-predownload-start", "", "PreDownloadStart"},
      {"pre-downloading", predownload(2), "btn-predownload-pause", "", "StopPreDownload"},
      {"pre-download paused", predownload(3), "btn-predownload-resume", "", "RestartPreDownload"},
      {"pre-download failed", predownload(4), "btn-predownload-resume", "", "RestartPreDownload"},
      {"pre-download partly on disk", partial, "btn-predownload-resume", "", "PreDownloadStart"},
      {"settings", settings, "btn-settings-open-folder", "", "OpenFolder"},
      {"settings", settings, "btn-settings-locate", "", "ManualLocate"},
      {"settings", settings, "btn-check-launcher", "", "CheckUpdateLauncher"},
      {"settings, folder dialog", then(settings, {"btn-settings-change-folder"}), "btn-folder-confirm", "",
       "SelectFolderDialog"},
      {"settings", settings, "set-language", "e.value = 'zh-cn'", "SetLanguage"},
      {"settings", settings, "set-speed-enabled", "e.checked = true", "SetspeedLimit"},
      {"settings", settings, "set-close-tray", "e.checked = true", "SetTurnOffPreferences"},
      {"settings", settings, "set-autostart", "e.checked = true", "SetSelfStarting"},
      {"settings", settings, "set-dx-d3d11", "e.checked = true", "SetDXVersion"},
      {"launcher update", launcher_update, "btn-launcher-update-now", "", "UpdateLauncher"},
      {"server not reached", offline, "btn-banner-retry", "", "RefreshPageConfig"},
      {"server not reached", offline, "btn-main", "", "RefreshPageConfig"},
  };
}

// The table is cut into shards that run as separate cases, side by side; each shard opens one browser and
// loads the page afresh for every row, with the launcher's answers back at idle.
constexpr int kControlShards = 4;
class EveryControl : public ::testing::TestWithParam<int> {};

TEST_P(EveryControl, CallsItsLauncherFunction) {
  const std::vector<ControlRow> rows = ControlRows();
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  for (size_t i = GetParam(); i < rows.size(); i += kControlShards) {
    const ControlRow& row = rows[i];
    SCOPED_TRACE(std::string(row.state) + ": " + row.control);
    launcher.Reset();
    OpenPage(browser);
    row.setup(browser, launcher);
    if (HasFailure()) return;
    // Wait for the page to settle into the state before pressing (the first poll of a run has come back).
    // A switch's box has no size of its own: its drawn track stands for it.
    if (row.change.empty()) {
      ASSERT_TRUE(browser.WaitUntil(Pressable(row.control)));
    }
    launcher.ClearCalls();
    if (row.change.empty()) Press(browser, row.control);
    else Change(browser, row.control, row.change);
    EXPECT_TRUE(WaitFor([&] { return launcher.WasCalled(row.expected); }))
        << "called " << launcher.Calls() << "instead of " << row.expected;
    EXPECT_EQ(Errors(browser), "[]");
  }
}
INSTANTIATE_TEST_SUITE_P(LauncherPage, EveryControl, ::testing::Range(0, kControlShards));

// Failures come in the page's language with what the user can do; the launcher's raw texts never show.
TEST(LauncherPage, FailuresAreToldInThePageLanguage) {
  struct Row {
    const char* name;
    std::string language;
    std::string function;  // fails with `reply`
    std::string reply;
    std::vector<std::string> presses;  // after a ready game state
    std::string shown;                 // in a toast
  };
  const std::vector<Row> rows = {
      {"launcher update without a location", "en-us", "UpdateLauncher", R"({ "message":"url fail"})", {},
       "cannot be downloaded right now"},
      {"folder not saved", "en-us", "SelectFolderDialog", R"({ "message": "保存新路径失败" })",
       {"btn-settings", "btn-settings-change-folder", "btn-folder-confirm"}, "Choose a folder you may write to"},
      {"folder not saved, Chinese", "zh-cn", "SelectFolderDialog", R"({ "message": "保存新路径失败" })",
       {"btn-settings", "btn-settings-change-folder", "btn-folder-confirm"}, "无法保存新目录"},
      {"setting refused", "en-us", "SetDXVersion", R"({ "message": "参数异常." })", {"btn-settings"},
       "did not accept this value"},
      {"unknown function", "en-us", "VerifyGameStart", R"({ "message": "Function does not exist." })",
       {"btn-menu", "menu-verify"}, "Update the launcher"},
      {"reconnect still failing", "en-us", "RefreshPageConfig",
       "{\"code\":12002,\"message\":\"request page config failed\",\"response\":\"timeout\"}\n", {},
       "did not answer in time"},
      {"no program opens folders", "en-us", "OpenFolder",
       "{\"message\":\"no folder opener\",\"path\":\"/home/player/Ostralin\"}\n", {"btn-menu", "menu-open-folder"},
       "Open the folder yourself: /home/player/Ostralin"},
      {"folder missing, Chinese", "zh-cn", "OpenFolder",
       "{\"message\":\"not an existing folder\",\"path\":\"/home/player/Ostralin\"}\n",
       {"btn-settings", "btn-settings-open-folder"}, "该目录不存在：/home/player/Ostralin"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer("GetLanguage", "{\"language\":\"" + row.language + "\",\"message\":\"success\"}\n");
    launcher.FailWith(row.function, row.reply);
    OpenPage(browser);
    if (row.function == "UpdateLauncher") {
      Notify(browser, "{\"data\":{\"info\":[],\"ret\":1},\"type\":7}\n");
      Press(browser, "btn-launcher-update-now");
    } else if (row.function == "RefreshPageConfig") {
      Notify(browser, GameState(8));
      Press(browser, "btn-main");
    } else {
      Notify(browser, GameState(3));
      for (const std::string& id : row.presses) Press(browser, id);
      if (row.function == "SetDXVersion") Change(browser, "set-dx-d3d11", "e.checked = true");
    }
    EXPECT_TRUE(browser.WaitUntil(ToastSays(row.shown))) << browser.Eval("document.getElementById('toasts').innerText");
    EXPECT_EQ(browser.Eval(PageSays("保存新路径失败") + " || " + PageSays("参数异常") + " || " + PageSays("url fail") +
                           " || " + PageSays("request page config failed") + " || " + PageSays("Function does not") +
                           " || " + PageSays("folder opener") + " || " + PageSays("not an existing folder")),
              "false");
    if (row.function == "SetDXVersion") {
      EXPECT_TRUE(browser.WaitUntil("document.getElementById('set-dx-d3d12').checked")) << "the stored value stays";
    }
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// Without a configuration the page never stays on "Checking game files": the main button asks again, and
// the offline states of the connectivity probe follow.
TEST(LauncherPage, AFailedConfigurationOffersRetryAtOnce) {
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  launcher.Answer("RefreshPageConfig", "{\"code\":0,\"data\":{\"version\":[]}}");
  OpenPage(browser);
  ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Please wait")));
  Notify(browser, "{\"data\":{\"code\":12029,\"message\":\"request page config failed\",\"response\":\"\"},\"type\":9}\n");
  EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Retry") + " && !document.getElementById('btn-main').disabled && " +
                                TextIs("status-text", "Could not reach the game server")));
  launcher.ClearCalls();
  Press(browser, "btn-main");
  EXPECT_TRUE(WaitFor([&] { return launcher.WasCalled("RefreshPageConfig"); }));
  // The configuration came: the launcher checks the files and sends the state.
  EXPECT_TRUE(browser.WaitUntil(TextIs("status-text", "Checking game files…")));
  Notify(browser, "{\"data\":{\"code\":12029,\"message\":\"request page config failed\",\"response\":\"\"},\"type\":9}\n");
  Notify(browser, "{\"data\":{\"game_state\":7},\"type\":1}\n");
  EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Play offline")));
  Notify(browser, "{\"data\":{\"game_state\":8},\"type\":1}\n");
  EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Reconnect")));
  EXPECT_EQ(Errors(browser), "[]");
}

// The platform answered but the download server did not: the page names the server and its state, never the
// user's connection or offline; its Retry and the menu's check ask again, and the main button offers what the
// files allow (Play when they are whole by the installed list, Repair when not).
TEST(LauncherPage, ADownloadServerThatCannotBeReadIsToldAsSuchWithAWayOn) {
  struct Row {
    const char* name;
    int game_state;
    const char* server;
    std::string label;
    std::string status;  // the status line says
    std::string banner;
  };
  const Row rows[] = {
      {"whole files, the server answered with an error", 7, "error", "Play",
       "The download server answered with an error", "The download server answered with an error. Your connection works"},
      {"whole files, the server not reached", 7, "unreachable", "Play", "The download server can’t be reached",
       "The download server could not be reached"},
      {"files missing, the server not reached", 6, "unreachable", "Repair", "Some game files are missing or damaged",
       "The download server could not be reached"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer("RefreshPageConfig", "{\"code\":0,\"data\":{\"version\":[]}}");
    OpenPage(browser);
    Notify(browser, "{\"data\":{\"download_server\":\"" + std::string(row.server) + "\",\"game_state\":" +
                        std::to_string(row.game_state) + ",\"install_drive\":4294967296,\"pre_download_install\":2},\"type\":1}\n");
    ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", row.label) + " && " + TextHas("status-text", row.status) +
                                  " && " + Visible("banner") + " && " + TextHas("banner-text", row.banner)))
        << browser.Eval("document.body.innerText");
    EXPECT_EQ(browser.Eval(PageSays("offline")), "false") << browser.Eval("document.body.innerText");
    EXPECT_EQ(browser.Eval(PageSays("Offline")), "false") << browser.Eval("document.body.innerText");
    EXPECT_EQ(browser.Eval(PageSays("Check your connection")), "false");
    EXPECT_EQ(browser.Eval("document.getElementById('menu-check-update').disabled"), "false");
    // Retry asks the launcher to read the configuration again, which then checks the game again.
    launcher.ClearCalls();
    Press(browser, "btn-banner-retry");
    EXPECT_TRUE(WaitFor([&] { return launcher.WasCalled("RefreshPageConfig"); }));
    // The check found the server back: the notice goes.
    Notify(browser, GameState(3));
    EXPECT_TRUE(browser.WaitUntil("!(" + Visible("banner") + ") && " + TextIs("btn-main-label", "Play")));
    EXPECT_EQ(Errors(browser), "[]");
  }
  // Offline is still offline.
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  Notify(browser, "{\"data\":{\"game_state\":7},\"type\":1}\n");
  EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Play offline") + " && " + TextHas("banner-text", "You are offline")));
  EXPECT_EQ(browser.Eval("document.getElementById('menu-check-update').disabled"), "true");
}

// Play offline that the launcher did not start because files of the installed list are missing or of another
// size (or the list is damaged): the page leaves the start, says what was found (the count, as missing or
// damaged, as online) and that the repair needs the connection, in the page's language, and the main button
// asks for the connection again.
TEST(LauncherPage, AnOfflineStartWithFilesMissingSaysHowManyAndAsksForTheConnection) {
  struct Row {
    const char* name;
    std::string language;
    std::string found;   // the members the launcher's game state 8 carries
    std::string status;  // the status line says
  };
  const Row rows[] = {
      {"two files", "en-us", "\"missing_files\":2",
       "Offline — 2 game files are missing or damaged, and their repair needs a connection"},
      {"one file", "en-us", "\"missing_files\":1",
       "Offline — 1 game file is missing or damaged, and its repair needs a connection"},
      {"the list damaged", "en-us", "\"installed_list_damaged\":true",
       "Offline — the list of installed game files is damaged, and its repair needs a connection"},
      {"two files, Simplified Chinese", "zh-cn", "\"missing_files\":2",
       "离线状态：有 2 个游戏文件缺失或损坏，修复需要网络连接"},
      {"two files, Traditional Chinese", "zh-tw", "\"missing_files\":2",
       "離線狀態：有 2 個遊戲檔案遺失或損壞，修復需要網路連線"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer("GetLanguage", "{\"language\":\"" + row.language + "\",\"message\":\"success\"}\n");
    launcher.Answer("UpdateGame", "{\"game_running\":true,\"message\":\"success\"}\n");
    OpenPage(browser);
    Notify(browser, "{\"data\":{\"game_state\":7},\"type\":1}\n");
    Press(browser, "btn-main");
    ASSERT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'starting'"));
    Notify(browser, "{\"data\":{" + row.found + ",\"game_state\":8},\"type\":1}\n");
    EXPECT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'idle' && " + TextIs("status-text", row.status) +
                                  " && document.getElementById('btn-main').dataset.action === 'retry-config'"))
        << browser.Eval(Text("status-text")) << " / " << browser.Eval("document.body.dataset.activity");
    launcher.ClearCalls();
    Press(browser, "btn-main");
    EXPECT_TRUE(WaitFor([&] { return launcher.WasCalled("RefreshPageConfig"); }));
    EXPECT_EQ(Errors(browser), "[]");
  }
}

TEST(LauncherPage, DownloadErrorsAndStartFailuresSayWhatToDo) {
  struct Row {
    int error;
    std::string text;  // the launcher's text of the error
    std::string detail;
    std::string never;  // what must not be said
    uint64_t total = 4194304;  // 0: failed before it had anything to count; the progress line says only that
    std::string main = "Retry";  // the main button's offer
  };
  const std::vector<Row> rows = {
      {1, "", "Check the free space", "network"},
      {1, "打开文件失败，系统打开文件数或内存已达上限", "The system ran out of open files or memory", "free space"},
      {2, "网络不稳定，请检测电脑网络", "Check your connection", "server"},
      {2, "网络不稳定，请检测电脑网络", "Check your connection", "server", 0},
      {2, "下载地址不可用，请稍后重试", "The download server answered with an error. Try again later", "connection"},
      {3, "", "download them again", "network"},
      // An update that ended with files other than its version's: only the repair restores them.
      {3, "the files are not all of the version after the update: the repair restores them", "Press Repair", "Retry",
       4194304, "Repair"},
      {9, "", "error code 9", "network"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.detail + (row.total == 0 ? " before counting" : ""));
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer("DownloadVelocity", DownloadPoll(4, row.total == 0 ? 0 : 1048576, row.total, row.error, row.text));
    OpenPage(browser);
    Notify(browser, GameState(4));
    EXPECT_TRUE(browser.WaitUntil(TextHas("status-detail", row.detail) + " && " + TextIs("btn-main-label", row.main)))
        << browser.Eval(Text("status-detail") + " + '|' + " + Text("btn-main-label"));
    EXPECT_EQ(browser.Eval(TextHas("status-detail", row.never)), "false") << browser.Eval(Text("status-detail"));
    const std::string bytes = row.total == 0 ? "The download had not begun." : "1.00 MB of 4.00 MB";
    EXPECT_TRUE(browser.WaitUntil(TextIs("progress-phase", "Stopped") + " && " + TextHas("progress-bytes", bytes)))
        << browser.Eval(Text("progress-bytes"));
    if (row.main == "Repair") {
      Press(browser, "btn-main");
      EXPECT_TRUE(WaitFor([&] { return launcher.WasCalled("FixGameStart"); })) << launcher.Calls();
      EXPECT_FALSE(launcher.WasCalled("RestartDownload")) << launcher.Calls();
    }
  }
  // A failed pre-download: the card blames the same way, in the page's language, and offers Retry.
  struct PreRow {
    const char* language;
    int error;
    std::string text;
    std::string detail, retry;
  };
  const std::vector<PreRow> preRows = {
      {"en-us", 2, "下载地址不可用，请稍后重试", "the download server answered with an error", "Retry"},
      {"en-us", 2, "网络不稳定，请检测电脑网络", "because of a network problem", "Retry"},
      {"en-us", 1, "", "Check the free space", "Retry"},
      {"en-us", 0, "", "could not continue", "Retry"},
      {"zh-cn", 2, "下载地址不可用，请稍后重试", "下载服务器返回了错误", "重试"},
      {"zh-tw", 2, "网络不稳定，请检测电脑网络", "網路問題導致預先下載中斷", "重試"},
      {"en-us", 1, "写入文件失败，磁盘空间已满", "the disk is full", "Retry"},
      {"zh-tw", 1, "写入文件失败，磁盘空间已满", "磁碟已滿", "重試"},
      // Refused for a file of the user's at one of the records it writes: the file is named.
      {"en-us", 1, "a file of yours is named like a record of the launcher, move it: /home/u/Ostralin/preversion.txt",
       "your file /home/u/Ostralin/preversion.txt has the name", "Retry"},
      {"zh-cn", 1, "a file of yours is named like a record of the launcher, move it: /home/u/Ostralin/preversion.txt",
       "您的文件 /home/u/Ostralin/preversion.txt 与启动器", "重试"},
  };
  for (const PreRow& row : preRows) {
    SCOPED_TRACE(std::string(row.language) + " " + row.detail);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer("GetLanguage", std::string("{\"language\":\"") + row.language + "\",\"message\":\"success\"}\n");
    launcher.Answer("PreDownloadVelocity", FailedPreDownloadPoll(row.error, row.text));
    OpenPage(browser);
    Notify(browser, GameState(3));
    Notify(browser, "{\"data\":{\"ret\":true,\"total\":4194304},\"type\":6}\n");
    Press(browser, "btn-predownload-start");
    EXPECT_TRUE(browser.WaitUntil(TextHas("predownload-status", row.detail) + " && " +
                                  TextIs("btn-predownload-resume", row.retry) + " && " + Visible("btn-predownload-resume")))
        << browser.Eval(Text("predownload-status"));
    EXPECT_EQ(browser.Eval("document.getElementById('toasts').children.length"), "0") << "a failure told as done";
    EXPECT_EQ(Errors(browser), "[]");
  }

  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  launcher.Answer("UpdateGame", "{\"game_running\":true,\"message\":\"success\"}\n");
  OpenPage(browser);
  Notify(browser, GameState(3));
  Press(browser, "btn-main");
  ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Starting")));
  Notify(browser, "{\"data\":{\"content\":\"游戏启动失败 /g/game/x\",\"title\":\"提示\"},\"type\":10}\n");
  Notify(browser, "{\"data\":{\"error_code\":2},\"type\":8}\n");
  EXPECT_TRUE(browser.WaitUntil(TextHas("status-detail", "missing. Repair the game") + " && " +
                                TextIs("btn-main-label", "Play")));
  EXPECT_TRUE(browser.WaitUntil(ToastCount("could not be started") + " === 1"));
  EXPECT_EQ(browser.Eval(PageSays("游戏启动失败")), "false");
}

// A failure is told as what it is, in the page's language: a check for a game update that reached no server
// says so and that the user may try again, never that the game is up to date; a launcher update whose
// updater cannot start says that the launcher was not updated, neither that it is updating nor that the game
// failed. The game stays as it was.
TEST(LauncherPage, FailuresAreToldAsWhatTheyAre) {
  struct Row {
    const char* name;
    const char* language;
    std::function<void(TestBrowser&, FakeLauncher&)> fail;
    std::string title, text;  // the one notice shown
  };
  const auto checkUnanswered = [](TestBrowser& b, FakeLauncher& l) {
    Press(b, "btn-menu");
    Press(b, "menu-check-update");
    ASSERT_TRUE(WaitFor([&] { return l.WasCalled("UpdateGameCheck"); })) << l.Calls();
    Notify(b, "{\"data\":{\"error_code\":12002,\"ret\":false,\"show_toast\":true},\"type\":4}\n");
  };
  const auto updaterMissing = [](TestBrowser& b, FakeLauncher& l) {
    Notify(b, "{\"data\":{\"info\":[],\"ret\":1},\"type\":7}\n");
    Press(b, "btn-launcher-update-now");
    ASSERT_TRUE(WaitFor([&] { return l.WasCalled("UpdateLauncher"); })) << l.Calls();
    Notify(b, "{\"data\":{\"about\":\"launcher_update\",\"content\":\"更新程序启动失败： /opt/quor/Updater\","
              "\"title\":\"提示\"},\"type\":10}\n");
  };
  const std::vector<Row> rows = {
      {"update check without an answer", "en-us", checkUnanswered, "Could not check for a game update",
       "The update server could not be reached. Check your connection, then try again"},
      {"update check without an answer", "zh-cn", checkUnanswered, "无法检查游戏更新", "无法连接更新服务器"},
      {"update check without an answer", "zh-tw", checkUnanswered, "無法檢查遊戲更新", "無法連線至更新伺服器"},
      {"updater that cannot start", "en-us", updaterMissing, "The launcher could not be updated",
       "The updater could not be started"},
      {"updater that cannot start", "zh-cn", updaterMissing, "启动器更新失败", "无法启动更新程序"},
      {"updater that cannot start", "zh-tw", updaterMissing, "啟動器更新失敗", "無法啟動更新程式"},
  };
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + ", " + row.language);
    launcher.Reset();
    launcher.Answer("GetLanguage", std::string("{\"language\":\"") + row.language + "\",\"message\":\"success\"}\n");
    OpenPage(browser);
    Notify(browser, GameState(3));
    row.fail(browser, launcher);
    if (HasFatalFailure()) return;
    const std::string toasts = "document.getElementById('toasts').innerText";
    EXPECT_TRUE(browser.WaitUntil(ToastSays(row.title) + " && " + ToastSays(row.text) + " && " +
                                  "document.querySelectorAll('#toasts .toast').length === 1"))
        << browser.Eval(toasts);
    // The user may go on: play, or ask again.
    EXPECT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'idle' && "
                                  "document.getElementById('btn-main').dataset.action === 'play' && " +
                                  Pressable("btn-main") + " && !document.getElementById('menu-check-update').disabled"))
        << browser.Eval("document.body.dataset.activity");
    EXPECT_EQ(browser.Eval(Text("status-detail")), "") << "blames something";
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// A verification that finds damage says so, and names the repair while it runs.
TEST(LauncherPage, VerifyAndRepairSayWhatTheyFoundAndDid) {
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  // Before the launcher knows the total, a speed would be an earlier run's; a time left it tells is the whole
  // run's.
  launcher.Answer("GetVerifyGameInfo", RepairPoll(2, 0, 0));
  OpenPage(browser);
  Notify(browser, GameState(3));
  Press(browser, "btn-menu");
  Press(browser, "menu-verify");
  // The page says it prepares before the first answer comes in; the time left follows with that answer.
  const std::string speedAndEta = Text("progress-speed") + " + '|' + " + Text("progress-eta");
  EXPECT_TRUE(browser.WaitUntil(TextIs("progress-bytes", "Preparing…") + " && " + speedAndEta + " === '|3 s left'"))
      << browser.Eval(Text("progress-bytes") + " + '|' + " + speedAndEta);
  launcher.Answer("GetVerifyGameInfo", RepairPoll(2, 1048576, 8388608));
  ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Verifying") + " && " + TextIs("status-text", "Verifying game files")));
  launcher.Answer("GetVerifyGameInfo", RepairPoll(3, 0, 1048576));
  EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Repairing") + " && " + TextHas("status-text", "damaged files found")));
  launcher.Answer("GetVerifyGameInfo", RepairPoll(0, 1048576, 1048576, 1));
  EXPECT_TRUE(browser.WaitUntil(ToastSays("Damaged game files were found and repaired") + " && " +
                                ToastSays("1 file repaired") + " && " + ToastSays("1.00 MB")));
  EXPECT_EQ(browser.Eval(ToastSays("All game files are intact")), "false");
  EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Play")));

  // A verification that found nothing says so.
  launcher.Answer("GetVerifyGameInfo", RepairPoll(2, 1048576, 8388608));
  Press(browser, "btn-menu");
  Press(browser, "menu-verify");
  ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Verifying")));
  launcher.Answer("GetVerifyGameInfo", RepairPoll(0, 8388608, 8388608));
  EXPECT_TRUE(browser.WaitUntil(ToastSays("All game files are intact") + " && !" + ToastSays("were found and repaired")));

  // A repair from the damaged state ends on Play.
  launcher.Answer("GetFixGameInfo", RepairPoll(3, 0, 1048576));
  Notify(browser, GameState(6));
  ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Repair")));
  Press(browser, "btn-main");
  ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Repairing") + " && " + TextHas("status-text", "downloading damaged")));
  launcher.Answer("GetFixGameInfo", RepairPoll(0, 1048576, 1048576, 3));
  EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Play") + " && " + TextIs("status-text", "Ready to play") +
                                " && " + ToastSays("Repair complete") + " && " + ToastSays("3 files repaired")));
  EXPECT_EQ(Errors(browser), "[]");
}

// A repair or verification of a folder that held another version than the configured one says, in the page's
// language, that it makes the folder that version, and once done that the folder is that version now: none of
// its files is told as damage found or repaired.
TEST(LauncherPage, ARepairOrVerificationOfAnotherVersionSaysWhichVersionItMadeTheFolder) {
  struct Row {
    const char* language;
    const char* menu;  // the menu's control that starts it
    const char* poll;
    std::string status;  // while it fetches
    std::string toast;   // once done
  };
  const Row rows[] = {
      {"en-us", "menu-verify", "GetVerifyGameInfo", "Verify: the folder holds another version, making it version 2.0.0",
       "The game folder is now version 2.0.0"},
      {"zh-cn", "menu-repair", "GetFixGameInfo", "修复：该目录为其他版本，正在将其变为 2.0.0 版本", "游戏目录现为 2.0.0 版本"},
      {"zh-tw", "menu-verify", "GetVerifyGameInfo", "驗證：該資料夾為其他版本，正在將其變為 2.0.0 版本",
       "遊戲資料夾現為 2.0.0 版本"},
  };
  const auto poll = [](int status, uint64_t done, int repaired) {
    std::string answer = RepairPoll(status, done, 1048576, repaired);
    return answer.insert(answer.find("\"message\""), "\"makes_version\":\"2.0.0\",");
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer("GetLanguage", std::string("{\"language\":\"") + row.language + "\",\"message\":\"success\"}\n");
    launcher.Answer(row.poll, poll(3, 0, 0));
    OpenPage(browser);
    Notify(browser, GameState(2));
    Press(browser, "btn-menu");
    Press(browser, row.menu);
    EXPECT_TRUE(browser.WaitUntil(TextIs("status-text", row.status))) << browser.Eval(Text("status-text"));
    launcher.Answer(row.poll, poll(0, 1048576, 3));
    EXPECT_TRUE(browser.WaitUntil(ToastSays(row.toast))) << browser.Eval("document.getElementById('toasts').textContent");
    for (const char* damage : {"Damaged game files", "files repaired", "发现损坏", "已修复", "發現損壞", "已修復"})
      EXPECT_EQ(browser.Eval(ToastSays(damage)), "false") << damage;
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// A repair or verification that failed says why: a link below the game folder that leads out of it stopped
// it (named, and no connection blamed), or files that could not be fetched.
TEST(LauncherPage, AFailedRepairOrVerificationIsToldByItsCause) {
  const std::string link = "/home/u/Ostralin/game/data";
  const std::string linkPoll = "{\"current_size\":0,\"eta_seconds\":0.0,\"link_out\":\"" + link +
                               "\",\"message\":\"success\",\"repaired_files\":0,\"speed\":0.0,\"status\":1,"
                               "\"total_size\":0}\n";
  const std::string linkSays = "A link in the game folder leads outside it: " + link;
  const std::string connectionSays = "Check your connection";
  // A failure with what the download gave up on, in the launcher's own words.
  const auto gaveUp = [](int code, const std::string& message) {
    return "{\"current_size\":0,\"download_error_code\":" + std::to_string(code) + ",\"download_error_message\":\"" +
           message + "\",\"eta_seconds\":0.0,\"message\":\"success\",\"repaired_files\":0,\"speed\":0.0,"
           "\"status\":1,\"total_size\":1048576}\n";
  };
  const std::string serverAnswered = gaveUp(2, "下载地址不可用，请稍后重试");
  const std::string serverSays = "the download server answered with an error";
  const std::string diskSays = "the disk is full";
  struct Row {
    const char* name;
    const char* item;
    const char* poll;
    std::string answer;
    std::string says;
    std::string never;
  };
  const Row rows[] = {
      {"repair stopped by a link", "menu-repair", "GetFixGameInfo", linkPoll, linkSays, connectionSays},
      {"verification stopped by a link", "menu-verify", "GetVerifyGameInfo", linkPoll, linkSays, connectionSays},
      {"repair whose files could not be fetched", "menu-repair", "GetFixGameInfo", RepairPoll(1, 0, 1048576),
       connectionSays, "leads outside"},
      {"repair the download server refused", "menu-repair", "GetFixGameInfo", serverAnswered, serverSays,
       connectionSays},
      {"verification the download server refused", "menu-verify", "GetVerifyGameInfo", serverAnswered, serverSays,
       connectionSays},
      {"repair onto a full disk", "menu-repair", "GetFixGameInfo", gaveUp(1, "写入文件失败，磁盘空间已满"), diskSays,
       connectionSays},
      // Its manifest could not be read: nothing was fetched, and the server, not the connection, is named.
      {"repair whose download server answered with an error", "menu-repair", "GetFixGameInfo",
       "{\"current_size\":0,\"download_server\":\"error\",\"eta_seconds\":0.0,\"message\":\"success\","
       "\"repaired_files\":0,\"speed\":0.0,\"status\":1,\"total_size\":0}\n",
       "Nothing could be downloaded: the download server answered with an error", connectionSays},
      {"verification whose download server could not be reached", "menu-verify", "GetVerifyGameInfo",
       "{\"current_size\":0,\"download_server\":\"unreachable\",\"eta_seconds\":0.0,\"message\":\"success\","
       "\"repaired_files\":0,\"speed\":0.0,\"status\":1,\"total_size\":0}\n",
       "Nothing could be downloaded: the download server could not be reached", connectionSays},
      {"repair refused for a file of the user's at the installed list", "menu-repair", "GetFixGameInfo",
       gaveUp(1, "a file of yours is named like the installed list, move it: /home/u/Ostralin/version.txt"),
       "your file /home/u/Ostralin/version.txt has the name", connectionSays},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer(row.poll, row.answer);
    OpenPage(browser);
    Notify(browser, GameState(3));
    Press(browser, "btn-menu");
    Press(browser, row.item);
    EXPECT_TRUE(browser.WaitUntil(TextHas("status-detail", row.says) + " && " + ToastSays(row.says) +
                                  " && document.body.dataset.activity === 'idle'"))
        << browser.Eval("document.body.innerText");
    EXPECT_EQ(browser.Eval(PageSays(row.never)), "false") << browser.Eval("document.body.innerText");
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// A cause is told once, in the words every run uses for it: an install whose download server refused its
// connection names that server (as the notice above does), never the user's connection, and not a second
// time on the bar; a pre-download whose list the server answered with an error says so rather than that none
// is offered; a verification that could not read its list but found every file whole by the installed list
// says the files are whole and that updates could not be checked; Change… says what the new folder holds.
TEST(LauncherPage, ACauseIsToldOnceInTheWordsOfEveryRun) {
  struct Row {
    const char* name;
    std::function<void(TestBrowser&, FakeLauncher&)> run;
    std::string shown;  // a script true once the page says what happened
    std::string once;   // said once only, on the status and the bar; none: not looked at
    std::vector<std::string> never;
  };
  const std::string unreachable = "The download server could not be reached. Try again later";
  const auto failedInstall = [](TestBrowser& b, FakeLauncher& l) {
    l.Answer("DownloadVelocity",
             "{\"download_completed\":4,\"download_error_code\":2,\"download_error_message\":\"the CDN manifest could "
             "not be read\",\"download_server\":\"unreachable\",\"message\":\"success\",\"need_time\":0,"
             "\"network_download_completed\":false,\"run_need_time\":-1,\"str_cur\":0,\"str_total\":0,\"velocity\":0}\n");
    Notify(b, "{\"data\":{\"download_server\":\"unreachable\",\"game_state\":1,\"install_drive\":4294967296,"
              "\"pre_download_install\":2},\"type\":1}\n");
    Press(b, "btn-main");
    Press(b, "btn-install-confirm");
  };
  const auto wholeVerified = [](const std::string& server) {
    return [server](TestBrowser& b, FakeLauncher& l) {
      l.Answer("GetVerifyGameInfo", "{\"current_size\":0,\"damaged_files\":0,\"download_server\":\"" + server +
                                        "\",\"eta_seconds\":0.0,\"message\":\"success\",\"repaired_files\":0,"
                                        "\"speed\":0.0,\"status\":1,\"total_size\":0}\n");
      Notify(b, GameState(3));
      Press(b, "btn-menu");
      Press(b, "menu-verify");
    };
  };
  const auto changedTo = [](int state) {
    return [state](TestBrowser& b, FakeLauncher&) {
      Notify(b, GameState(3));
      Press(b, "btn-settings");
      Press(b, "btn-settings-change-folder");
      // Before the folder is chosen, nothing is claimed of what it holds.
      ASSERT_TRUE(b.WaitUntil(Visible("dlg-folder") + " && " +
                              TextHas("folder-text", "already holds the game is used as it is")));
      Press(b, "btn-folder-confirm");
      ASSERT_TRUE(b.WaitUntil(TextIs("set-game-path", "/srv/Ostralin")));
      Notify(b, GameState(state));
    };
  };
  const Row rows[] = {
      {"an install whose download server refused its connection", failedInstall,
       TextHas("status-detail", unreachable) + " && " + TextIs("progress-bytes", "The download had not begun.") +
           " && " + TextHas("banner-text", "The download server could not be reached"),
       "could not be reached", {"Check your connection", "network problem"}},
      {"a pre-download whose list the server answered with an error",
       [](TestBrowser& b, FakeLauncher&) {
         Notify(b, GameState(3));
         Notify(b, "{\"data\":{\"download_server\":\"error\",\"ret\":false,\"total\":0},\"type\":6}\n");
       },
       TextIs("predownload-status",
              "The next version could not be checked: the download server answered with an error. Try again later."),
       "", {"No pre-download is available"}},
      {"a verification of a whole game whose list the server answered with an error", wholeVerified("error"),
       ToastSays("All game files are intact") +
           " && " + ToastSays("Updates could not be checked: the download server answered with an error") + " && " +
           TextIs("status-text", "Ready to play") + " && " + TextIs("status-detail", ""),
       "", {"Verification failed", "Nothing could be downloaded"}},
      {"a verification of a whole game whose download server was not reached", wholeVerified("unreachable"),
       ToastSays("All game files are intact") +
           " && " + ToastSays("Updates could not be checked: the download server could not be reached"),
       "", {"Verification failed", "Nothing could be downloaded"}},
      {"Change… to a folder that holds the game", changedTo(3),
       ToastSays("Game folder changed") + " && " + ToastSays("The new folder holds the game: Ready to play."), "",
       {"downloads it"}},
      {"Change… to a folder without the game", changedTo(1),
       ToastSays("The new folder holds no game: Install downloads it (1.00 GB)."), "", {"holds the game:"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    OpenPage(browser);
    row.run(browser, launcher);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(browser.WaitUntil(row.shown)) << browser.Eval("document.body.innerText");
    for (const std::string& never : row.never) {
      EXPECT_EQ(browser.Eval(PageSays(never)), "false") << browser.Eval("document.body.innerText");
    }
    if (!row.once.empty()) {
      const std::string said = "(" + Text("status-text") + " + ' ' + " + Text("status-detail") + " + ' ' + " +
                               Text("progress-phase") + " + ' ' + " + Text("progress-bytes") + ").split('" + row.once +
                               "').length - 1";
      EXPECT_EQ(browser.Eval(said), "1") << browser.Eval("document.body.innerText");
    }
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// A failed package install says so and offers Retry; one refused for a file of the user's bearing the name of
// a record it needs names that file, which the user moves; one stopped by a full disk says so, as every run.
TEST(LauncherPage, AFailedPackageInstallSaysWhatStoodInItsWay) {
  const std::string failed =
      "{\"count_done\":0,\"count_total\":0,\"download_completed\":4,\"message\":\"success\",\"need_time\":0,"
      "\"phase\":\"idle\",\"run_need_time\":-1,\"str_cur\":0,\"str_total\":0,\"velocity\":0";
  struct Row {
    const char* name;
    std::string poll;
    std::string says;
    std::string never;
  };
  const Row rows[] = {
      {"a failed install", failed + "}\n", "The update package could not be installed", "your file"},
      {"an install refused for a file of the user's",
       failed + ",\"users_file\":\"/home/u/Ostralin/prodownloadinfo.txt\"}\n",
       "your file /home/u/Ostralin/prodownloadinfo.txt has the name", "could not be installed"},
      {"an install stopped by a full disk",
       failed + ",\"download_error_code\":1,\"download_error_message\":\"写入文件失败，磁盘空间已满\"}\n",
       "the disk is full", "The update package could not be installed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer("PreExtractVelocity", row.poll);
    OpenPage(browser);
    Notify(browser, ConfigOf("2.0.0"));
    Notify(browser, GameStateWithPackage(5, "2.0.0"));
    ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Install update")));
    Press(browser, "btn-main");
    EXPECT_TRUE(browser.WaitUntil(TextHas("status-detail", row.says))) << browser.Eval("document.body.innerText");
    EXPECT_EQ(browser.Eval(PageSays(row.never)), "false") << browser.Eval("document.body.innerText");
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// A run refused for files of the user's in its way was not started: its heading says so, and its reason, which
// names every such file, stands on the page once (the bar says only that nothing changed).
TEST(LauncherPage, ARefusalNamesEveryFileInItsWayOnceUnderAHeadingThatItWasNotStarted) {
  const std::string root = "/home/u/Ostralin/";
  const std::string packageFailed =
      "{\"count_done\":0,\"count_total\":0,\"download_completed\":4,\"message\":\"success\",\"need_time\":0,"
      "\"phase\":\"idle\",\"run_need_time\":-1,\"str_cur\":0,\"str_total\":0,\"velocity\":0,\"users_file\":\"";
  struct Row {
    const char* name;
    const char* poll;  // the page function that tells the refusal
    std::string reply;
    std::string heading;            // in the status line; empty: the pre-download's card tells it alone
    std::vector<std::string> says;  // each once on the page
  };
  const Row rows[] = {
      {"a first install", "DownloadVelocity",
       DownloadPoll(4, 0, 0, 1, "a file of yours is named like the installed list, move it: " + root + "version.txt"),
       "The install was not started", {"Your file " + root + "version.txt has the name"}},
      {"a package install", "PreExtractVelocity",
       packageFailed + root + "prodownloadinfo.txt\\n" + root + "preversion.txt\\n" + root + "version.txt\"}\n",
       "Installing the update was not started",
       {"your files " + root + "prodownloadinfo.txt, " + root + "preversion.txt, " + root + "version.txt have the names"}},
      {"a pre-download", "PreDownloadVelocity",
       FailedPreDownloadPoll(1, "a file of yours is named like a record of the launcher, move it: " + root +
                                    "predownloadplan.txt\\n" + root + "prodownloadinfo.txt\\n" + root + "preversion.txt"),
       "",
       {"The pre-download was not started: your files " + root + "predownloadplan.txt, " + root +
        "prodownloadinfo.txt, " + root + "preversion.txt have the names"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer(row.poll, row.reply);
    OpenPage(browser);
    const std::string poll = row.poll;
    if (poll == "DownloadVelocity") {
      Notify(browser, GameState(4));
    } else if (poll == "PreExtractVelocity") {
      Notify(browser, ConfigOf("2.0.0"));
      Notify(browser, GameStateWithPackage(5, "2.0.0"));
      ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Install update")));
      Press(browser, "btn-main");
    } else {
      Notify(browser, GameState(3));
      Notify(browser, "{\"data\":{\"ret\":true,\"total\":4194304},\"type\":6}\n");
      Press(browser, "btn-predownload-start");
    }
    for (const std::string& text : row.says) {
      EXPECT_TRUE(browser.WaitUntil(PageSays(text))) << browser.Eval("document.body.innerText");
      EXPECT_EQ(browser.Eval("document.body.innerText.split('" + text + "').length - 1"), "1")
          << browser.Eval("document.body.innerText");
    }
    if (!row.heading.empty()) {
      EXPECT_TRUE(browser.WaitUntil(TextIs("status-text", row.heading) + " && " + TextIs("btn-main-label", "Retry")))
          << browser.Eval("document.body.innerText");
    }
    EXPECT_EQ(browser.Eval(PageSays("failed")), "false") << browser.Eval("document.body.innerText");
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// Every phase that lasts long on a game of 100,000 small files names what it does and counts what moves:
// entries read and files compared before a check (also the one behind Play), files checked, packages checked
// and removed, files removed, files updated; the time left is the whole run's.
// The table is cut into shards that run as separate cases, side by side; each row opens a browser of its own.
constexpr int kLongPhaseShards = 4;
class LongPhases : public ::testing::TestWithParam<int> {};

TEST_P(LongPhases, NameWhatTheyDoAndCountWhatMoves) {
  const auto repair = [](const std::string& counts, const std::string& eta = "3.0") {
    return "{" + counts + "\"current_size\":1048576,\"eta_seconds\":" + eta +
           ",\"message\":\"success\",\"repaired_files\":0,\"speed\":1048576.0,\"status\":2,\"total_size\":8388608}\n";
  };
  // Before the check counts files: the lists read, then compared with the disk. The time left, once known, is
  // the whole run's.
  const auto preparing = [](const std::string& step, int done, int total, const std::string& eta = "0.0") {
    return "{\"current_size\":0,\"eta_seconds\":" + eta + ",\"message\":\"success\",\"prep_done\":" + std::to_string(done) +
           ",\"prep_step\":\"" + step + "\",\"prep_total\":" + std::to_string(total) +
           ",\"repaired_files\":0,\"speed\":0.0,\"status\":2,\"total_size\":0}\n";
  };
  const auto startCheck = [](const std::string& phase, int done, int total) {
    return "{\"data\":{\"count_done\":" + std::to_string(done) + ",\"count_total\":" + std::to_string(total) +
           ",\"phase\":\"" + phase + "\"},\"type\":15}\n";
  };
  // The time left is the whole run's: unpacking and removing the packages still to come included.
  const auto package = [](const std::string& phase, int done, int total, int runSeconds = -1) {
    return "{\"count_done\":" + std::to_string(done) + ",\"count_total\":" + std::to_string(total) +
           ",\"download_completed\":2,\"message\":\"success\",\"need_time\":0,\"phase\":\"" + phase +
           "\",\"run_need_time\":" + std::to_string(runSeconds) +
           ",\"str_cur\":4194304,\"str_total\":4194304,\"velocity\":0}\n";
  };
  // The uninstall's progress comes as a notification, not as the answer of a poll.
  const auto uninstall = [](const std::string& phase, int done, int total, int secondsLeft = -1) {
    return "{\"data\":{\"count_done\":" + std::to_string(done) + ",\"count_total\":" + std::to_string(total) +
           ",\"phase\":\"" + phase + "\"" +
           (secondsLeft >= 0 ? ",\"time_left\":" + std::to_string(secondsLeft) : std::string()) + "},\"type\":14}\n";
  };
  // Every patch downloaded, the files being patched: the bytes hardly move, the files do.
  const std::string patchesDownloaded =
      "{\"download_completed\":2,\"download_error_code\":0,\"download_error_message\":\"\",\"message\":\"success\","
      "\"need_time\":0,\"network_download_completed\":true,\"run_need_time\":151,\"str_cur\":1897922,"
      "\"str_total\":1897922,\"velocity\":0}\n";
  const std::string patching =
      "{\"count_done\":2500,\"count_need_time\":140,\"count_total\":10500,\"decompress_active\":true,"
      "\"download_completed\":2,\"message\":\"success\",\"need_time\":71,\"run_need_time\":151,\"str_cur\":223232,"
      "\"str_total\":1897922,\"velocity\":11878}\n";
  // The update's download at 18 %: its own bytes take 6 s more, the patching that follows a minute.
  const std::string updateDownloading =
      "{\"download_completed\":2,\"download_error_code\":0,\"download_error_message\":\"\",\"message\":\"success\","
      "\"need_time\":6,\"network_download_completed\":false,\"run_need_time\":62,\"str_cur\":341626,"
      "\"str_total\":1897922,\"velocity\":262144}\n";
  // An install with every byte in, its last files still being unpacked and recorded.
  const std::string installBytesIn =
      "{\"download_completed\":2,\"download_error_code\":0,\"download_error_message\":\"\",\"message\":\"success\","
      "\"need_time\":0,\"network_download_completed\":true,\"run_need_time\":4,\"str_cur\":116391936,"
      "\"str_total\":116391936,\"velocity\":0}\n";
  const std::string installFilesLeft =
      "{\"count_done\":91500,\"count_need_time\":4,\"count_total\":100002,\"decompress_active\":false,"
      "\"download_completed\":2,\"message\":\"success\",\"need_time\":0,\"run_need_time\":4,\"str_cur\":116391936,"
      "\"str_total\":116391936,\"velocity\":0}\n";
  // Every file ready, the install recording them and counting the game's size: the time left goes on.
  const std::string installFilesRecorded =
      "{\"count_done\":100002,\"count_need_time\":0,\"count_total\":100002,\"decompress_active\":false,"
      "\"download_completed\":2,\"message\":\"success\",\"need_time\":0,\"run_need_time\":4,\"str_cur\":116391936,"
      "\"str_total\":116391936,\"velocity\":0}\n";
  const std::string patchingStarts =
      "{\"count_done\":0,\"count_need_time\":0,\"count_total\":10500,\"decompress_active\":true,"
      "\"download_completed\":2,\"message\":\"success\",\"need_time\":0,\"run_need_time\":62,\"str_cur\":0,"
      "\"str_total\":1897922,\"velocity\":0}\n";

  // How the run is started from the page.
  using Begin = std::function<void(TestBrowser&, FakeLauncher&)>;
  const Begin verify = [](TestBrowser& b, FakeLauncher&) {
    Notify(b, GameState(3));
    Press(b, "btn-menu");
    Press(b, "menu-verify");
  };
  const Begin installPackage = [](TestBrowser& b, FakeLauncher&) {
    Notify(b, ConfigOf("2.0.0"));
    Notify(b, GameStateWithPackage(5, "2.0.0"));
    ASSERT_TRUE(b.WaitUntil(TextIs("btn-main-label", "Install update")));
    Press(b, "btn-main");
  };
  const Begin uninstallGame = [](TestBrowser& b, FakeLauncher&) {
    Notify(b, GameState(3));
    Press(b, "btn-menu");
    Press(b, "menu-uninstall");
    Press(b, "btn-uninstall-confirm");
    // Progress that comes before the page knows the uninstall started is not its own.
    ASSERT_TRUE(b.WaitUntil("document.body.dataset.activity === 'uninstall'"));
  };
  const Begin install = [](TestBrowser& b, FakeLauncher&) {
    Notify(b, GameState(1));
    Press(b, "btn-main");
    Press(b, "btn-install-confirm");
  };
  const Begin update = [](TestBrowser& b, FakeLauncher&) {
    Notify(b, GameState(2));
    ASSERT_TRUE(b.WaitUntil(TextIs("btn-main-label", "Update")));
    Press(b, "btn-main");
  };
  const Begin play = [](TestBrowser& b, FakeLauncher& l) {
    l.Answer("UpdateGame", "{\"game_running\":true,\"message\":\"success\"}\n");
    Notify(b, GameState(3));
    ASSERT_TRUE(b.WaitUntil(TextIs("btn-main-label", "Play")));
    Press(b, "btn-main");
    // Progress that comes before the page knows the start is under way is not its own.
    ASSERT_TRUE(b.WaitUntil("document.body.dataset.activity === 'starting'"));
  };

  struct Row {
    const char* name;
    // The poll of the running phase and its answer; without a poll, the notification the launcher sends.
    std::string function, reply;
    Begin start;
    std::string phase, figure, timeLeft;
    std::string speed = "";  // a count shows none; bytes show theirs
  };
  const Row rows[] = {
      {"verify before anything is read", "GetVerifyGameInfo",
       "{\"current_size\":0,\"eta_seconds\":0.0,\"message\":\"success\",\"repaired_files\":0,\"speed\":0.0,"
       "\"status\":2,\"total_size\":0}\n",
       verify, "Reading the list of game files", "Preparing…", ""},
      {"verify before anything is read, the last verification's time to come", "GetVerifyGameInfo",
       RepairPoll(2, 0, 0), verify, "Reading the list of game files", "Preparing…", "3 s left"},
      {"verify reading the file lists", "GetVerifyGameInfo", preparing("reading", 54321, 0), verify,
       "Reading the list of game files", "54,321 entries read", ""},
      {"verify reading the file lists, the whole run's time to come", "GetVerifyGameInfo",
       preparing("reading", 54321, 0, "4.0"), verify, "Reading the list of game files", "54,321 entries read",
       "4 s left"},
      {"verify comparing the lists with the disk", "GetVerifyGameInfo", preparing("comparing", 40000, 200004), verify,
       "Comparing with the files on disk", "40,000 of 200,004 files compared", ""},
      {"verify comparing the lists with the disk, the check to come", "GetVerifyGameInfo",
       preparing("comparing", 40000, 200004, "2.0"), verify, "Comparing with the files on disk",
       "40,000 of 200,004 files compared", "2 s left"},
      {"the check behind Play reading the file lists", "", startCheck("reading", 154321, 0), play,
       "Reading the list of game files", "154,321 entries read", ""},
      {"the check behind Play comparing the lists with the disk", "", startCheck("comparing", 120000, 200004), play,
       "Comparing with the files on disk", "120,000 of 200,004 files compared", ""},
      {"verify checking", "GetVerifyGameInfo", repair("\"count_done\":12345,\"count_total\":100002,"), verify,
       "Checking files", "12,345 of 100,002 files checked", "3 s left"},
      // A second begun counts whole: no "0 s left" while the check goes on.
      {"verify checking, under a second to come", "GetVerifyGameInfo",
       repair("\"count_done\":99000,\"count_total\":100002,", "0.4"), verify, "Checking files",
       "99,000 of 100,002 files checked", "1 s left"},
      {"verify checking, a minute begun", "GetVerifyGameInfo",
       repair("\"count_done\":12345,\"count_total\":100002,", "59.2"), verify, "Checking files",
       "12,345 of 100,002 files checked", "1 min 00 s left"},
      {"package install start", "PreExtractVelocity", package("checking", 40000, 99007), installPackage,
       "Checking the downloaded update", "40,000 of 99,007 packages checked", ""},
      {"package install reading its list", "PreExtractVelocity", package("preparing", 0, 0), installPackage,
       "Reading the list of downloaded packages", "Preparing…", ""},
      {"package install checking its list's entries", "PreExtractVelocity", package("preparing", 40000, 100001),
       installPackage, "Reading the list of downloaded packages", "40,000 of 100,001 packages listed", ""},
      {"package install end", "PreExtractVelocity", package("removing", 5000, 99007), installPackage,
       "Removing the installed update packages", "5,000 of 99,007 packages removed", ""},
      {"package install checking, the whole install still to come", "PreExtractVelocity",
       package("checking", 40000, 99007, 75), installPackage, "Checking the downloaded update",
       "40,000 of 99,007 packages checked", "1 min 15 s left"},
      {"uninstall counting", "", uninstall("counting", 0, 0), uninstallGame,
       "Counting the game files", "Preparing…", ""},
      {"uninstall reading the game's lists", "", uninstall("reading", 54321, 0), uninstallGame,
       "Reading the list of game files", "54,321 entries read", ""},
      {"uninstall counting, files found", "", uninstall("counting", 41234, 0), uninstallGame,
       "Counting the game files", "41,234 files found", ""},
      {"uninstall removing", "", uninstall("removing", 30000, 100002), uninstallGame,
       "Removing game files", "30,000 of 100,002 files removed", ""},
      {"uninstall removing, its pace known", "", uninstall("removing", 30000, 100002, 75), uninstallGame,
       "Removing game files", "30,000 of 100,002 files removed", "1 min 15 s left"},
      {"update patching", "DecompressVelocity", patching, update,
       "Updating game files", "2,500 of 10,500 files updated", "2 min 31 s left"},
      {"install with every byte in, its last files still unpacked", "DecompressVelocity", installFilesLeft, install,
       "Unpacking", "91,500 of 100,002 files ready", "4 s left"},
      {"install with every file ready, still recording them", "DecompressVelocity", installFilesRecorded, install,
       "Downloading", "111 MB of 111 MB downloaded", "4 s left"},
      {"package install with every package removed, its sizes still counted", "PreExtractVelocity",
       package("removing", 99007, 99007, 2), installPackage, "Removing the installed update packages",
       "99,007 of 99,007 packages removed", "2 s left"},
      {"update downloading, the patching to come counted", "DownloadVelocity", updateDownloading, update,
       "Downloading the update", "334 KB of 1.81 MB downloaded", "1 min 02 s left", "256 KB/s"},
      // An hour and more: the hours, and the minutes of the hour begun.
      {"package install checking, an hour to come", "PreExtractVelocity", package("checking", 40000, 99007, 3600),
       installPackage, "Checking the downloaded update", "40,000 of 99,007 packages checked", "1 h 00 min left"},
      {"package install checking, an hour and a minute to come", "PreExtractVelocity",
       package("checking", 40000, 99007, 3661), installPackage, "Checking the downloaded update",
       "40,000 of 99,007 packages checked", "1 h 01 min left"},
      {"package install checking, an hour and 65 minutes to come", "PreExtractVelocity",
       package("checking", 40000, 99007, 3600 + 65 * 60), installPackage, "Checking the downloaded update",
       "40,000 of 99,007 packages checked", "2 h 05 min left"},
      {"package install checking, ten hours to come", "PreExtractVelocity", package("checking", 40000, 99007, 36000),
       installPackage, "Checking the downloaded update", "40,000 of 99,007 packages checked", "10 h 00 min left"},
  };
  for (size_t i = GetParam(); i < std::size(rows); i += kLongPhaseShards) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    OpenPage(browser);
    row.start(browser, launcher);
    // Once the run is the page's own: a download answered as running at start would be taken for an install.
    if (row.function.empty())
      Notify(browser, row.reply);
    else
      launcher.Answer(row.function, row.reply);
    if (row.function == "DecompressVelocity")
      launcher.Answer("DownloadVelocity",
                      row.reply == installFilesLeft || row.reply == installFilesRecorded ? installBytesIn : patchesDownloaded);
    if (row.function == "DownloadVelocity") launcher.Answer("DecompressVelocity", patchingStarts);
    const std::string shown = Text("progress-phase") + " + ' | ' + " + Text("progress-bytes") + " + ' | ' + " +
                              Text("progress-eta");
    const std::string want = row.phase + " | " + row.figure + " | " + row.timeLeft;
    EXPECT_TRUE(browser.WaitUntil(shown + " === '" + want + "' && " + Visible("progress-panel")))
        << browser.Eval(shown);
    EXPECT_EQ(browser.Eval(Text("progress-speed")), row.speed);
    EXPECT_EQ(Errors(browser), "[]");
  }
}
INSTANTIATE_TEST_SUITE_P(LauncherPage, LongPhases, ::testing::Range(0, kLongPhaseShards));

// The waits that read the lists of game files before anything else moves count what they have read: the menu's
// check for an update (as the check behind Play does), and a package install before its list's length is known.
TEST(LauncherPage, WaitsReadingTheListsCountWhatTheyRead) {
  struct Row {
    const char* name;
    bool package;       // a package install's poll; otherwise the menu's check, told by notification
    std::string reply;
    std::string phase, figure;
  };
  const Row rows[] = {
      {"the menu's update check reading the file lists", false,
       "{\"data\":{\"count_done\":154321,\"count_total\":0,\"phase\":\"reading\"},\"type\":15}\n",
       "Reading the list of game files", "154,321 entries read"},
      // The server's list arrives slowly: its bytes move while the entries read stand.
      {"the menu's update check while the server's list arrives", false,
       "{\"data\":{\"count_done\":86,\"count_total\":0,\"list_bytes\":3072,\"phase\":\"reading\"},\"type\":15}\n",
       "Reading the list of game files", "3.00 KB of the list of game files received"},
      {"the menu's update check comparing the lists with the disk", false,
       "{\"data\":{\"count_done\":120000,\"count_total\":200004,\"phase\":\"comparing\"},\"type\":15}\n",
       "Comparing with the files on disk", "120,000 of 200,004 files compared"},
      {"package install reading its lists, entries read so far", true,
       "{\"count_done\":154321,\"count_total\":0,\"download_completed\":2,\"message\":\"success\",\"need_time\":0,"
       "\"phase\":\"preparing\",\"run_need_time\":-1,\"str_cur\":4194304,\"str_total\":4194304,\"velocity\":0}\n",
       "Reading the list of downloaded packages", "154,321 entries read"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    OpenPage(browser);
    if (row.package) {
      Notify(browser, ConfigOf("2.0.0"));
      Notify(browser, GameStateWithPackage(5, "2.0.0"));
      ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Install update")));
      Press(browser, "btn-main");
      launcher.Answer("PreExtractVelocity", row.reply);
    } else {
      Notify(browser, GameState(3));
      Press(browser, "btn-menu");
      Press(browser, "menu-check-update");
      ASSERT_TRUE(WaitFor([&] { return launcher.WasCalled("UpdateGameCheck"); })) << launcher.Calls();
      ASSERT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'check'"));
      Notify(browser, row.reply);
    }
    const std::string shown = Text("progress-phase") + " + ' | ' + " + Text("progress-bytes");
    EXPECT_TRUE(browser.WaitUntil(shown + " === '" + row.phase + " | " + row.figure + "' && " + Visible("progress-panel")))
        << browser.Eval(shown);
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// Moving an installed game's folder asks first; afterwards the page waits for the new folder's state.
// The whole run's percent, from its steps in order ({done, total, weight}): each step counts by its share
// done, weighed against the others; a step whose total is not known counts nothing.
TEST(LauncherPage, TheWholeRunsPercentWeighsItsSteps) {
  TestBrowser browser;
  OpenPage(browser);
  struct Row {
    const char* name;
    std::string steps;
    std::string percent;
  };
  const Row rows[] = {
      {"no step", "[]", "0"},
      {"one step half done", "[{done: 5, total: 10, weight: 1}]", "50"},
      {"the first of two done, the second not begun", "[{done: 1, total: 1, weight: 1}, {done: 0, total: 1, weight: 3}]",
       "25"},
      {"bytes all in, files still coming", "[{done: 98, total: 100, weight: 1}, {done: 80, total: 100, weight: 1}]",
       "89"},
      {"a step whose total is not known yet", "[{done: 50, total: 100, weight: 1}, {done: 7, total: 0, weight: 1}]",
       "25"},
      {"a count past its total counts whole", "[{done: 12, total: 10, weight: 1}]", "100"},
      {"a weightless step", "[{done: 0, total: 10, weight: 0}, {done: 10, total: 10, weight: 2}]", "100"},
      {"counts as texts", "[{done: '3', total: '4', weight: '1'}]", "75"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(browser.Eval("Math.round(Quor.progress.runPercent(" + row.steps + "))"), row.percent);
  }
}

// Through a run the bar and its percent never go back, whatever step the run is in and whatever that step
// counts; a package install's end, with its installer idle again, is told as its last step, not as the
// install at its start.
TEST(LauncherPage, TheBarOfARunNeverGoesBack) {
  const auto downloading = [](uint64_t cur, uint64_t total, bool bytesIn) {
    return "{\"download_completed\":2,\"download_error_code\":0,\"download_error_message\":\"\",\"message\":\"success\","
           "\"need_time\":3,\"network_download_completed\":" + std::string(bytesIn ? "true" : "false") +
           ",\"run_need_time\":9,\"str_cur\":" + std::to_string(cur) + ",\"str_total\":" + std::to_string(total) +
           ",\"velocity\":1048576}\n";
  };
  const auto unpacking = [](uint64_t files, uint64_t total) {
    return "{\"count_done\":" + std::to_string(files) + ",\"count_need_time\":4,\"count_total\":" + std::to_string(total) +
           ",\"decompress_active\":true,\"download_completed\":2,\"message\":\"success\",\"need_time\":0,"
           "\"run_need_time\":9,\"str_cur\":100000,\"str_total\":100000,\"velocity\":0}\n";
  };
  // runLeft -1: the launcher cannot tell the time left yet, and the steps' weights make the bar.
  const auto package = [](const std::string& phase, int done, int total, int bytes, int runLeft = 5) {
    return "{\"count_done\":" + std::to_string(done) + ",\"count_total\":" + std::to_string(total) +
           ",\"download_completed\":2,\"message\":\"success\",\"need_time\":0,\"phase\":\"" + phase +
           "\",\"run_need_time\":" + std::to_string(runLeft) + ",\"str_cur\":" + std::to_string(bytes) +
           ",\"str_total\":4000,\"velocity\":0}\n";
  };
  const auto checking = [](const std::string& counts) {
    return "{" + counts + "\"current_size\":0,\"eta_seconds\":3.0,\"message\":\"success\",\"repaired_files\":0,"
           "\"speed\":0.0,\"status\":2,\"total_size\":0}\n";
  };
  const auto preparing = [](const std::string& step, int done, int total) {
    return "{\"current_size\":0,\"eta_seconds\":4.0,\"message\":\"success\",\"prep_done\":" + std::to_string(done) +
           ",\"prep_step\":\"" + step + "\",\"prep_total\":" + std::to_string(total) +
           ",\"repaired_files\":0,\"speed\":0.0,\"status\":2,\"total_size\":0}\n";
  };
  const auto fetching = [](uint64_t cur, uint64_t total, int left) {
    return "{\"current_size\":" + std::to_string(cur) + ",\"eta_seconds\":" + std::to_string(left) +
           ",\"message\":\"success\","
           "\"repaired_files\":0,\"speed\":1048576.0,\"status\":3,\"total_size\":" + std::to_string(total) + "}\n";
  };
  struct Poll {
    std::string function, reply;
    std::string figure;  // what the count says once the page has taken the answer
    std::string phase = "";  // the phase named, where it matters
    std::string percent = "";  // the percent shown, where it matters
  };
  struct Row {
    const char* name;
    std::function<void(TestBrowser&)> start;
    std::vector<Poll> polls;
  };
  const Row rows[] = {
      {"an install from its bytes to its files, once every byte is in",
       [](TestBrowser& b) {
         Notify(b, GameState(1));
         Press(b, "btn-main");
         Press(b, "btn-install-confirm");
       },
       {{"DownloadVelocity", downloading(50000, 100000, false), "48.8 KB of 97.7 KB downloaded"},
        {"DecompressVelocity", unpacking(400, 1000), "48.8 KB of 97.7 KB downloaded"},
        {"DownloadVelocity", downloading(98000, 100000, false), "95.7 KB of 97.7 KB downloaded"},
        {"DownloadVelocity", downloading(100000, 100000, true), "400 of 1,000 files ready", "Unpacking"},
        // The launcher learns of more files to come: their share falls, the bar stands.
        {"DecompressVelocity", unpacking(500, 2000), "500 of 2,000 files ready", "Unpacking"},
        {"DecompressVelocity", unpacking(1900, 2000), "1,900 of 2,000 files ready", "Unpacking"}}},
      {"a package install through its steps and its end",
       [](TestBrowser& b) {
         Notify(b, ConfigOf("2.0.0"));
         Notify(b, GameStateWithPackage(5, "2.0.0"));
         ASSERT_TRUE(b.WaitUntil(TextIs("btn-main-label", "Install update")));
         Press(b, "btn-main");
       },
       {{"PreExtractVelocity", package("preparing", 900, 1000, 0), "900 of 1,000 packages listed"},
        {"PreExtractVelocity", package("checking", 100, 1000, 0), "100 of 1,000 packages checked"},
        {"PreExtractVelocity", package("unpacking", 0, 0, 1000), "1000 B of 3.91 KB"},
        {"PreExtractVelocity", package("removing", 910, 1000, 4000), "910 of 1,000 packages removed"},
        // The installer idle while the install's end records it: its last step is done.
        {"PreExtractVelocity", package("idle", 0, 0, 4000), "1,000 of 1,000 packages removed",
         "Removing the installed update packages"}}},
      {"a package install that fails in a step keeps the count it failed at",
       [](TestBrowser& b) {
         Notify(b, ConfigOf("2.0.0"));
         Notify(b, GameStateWithPackage(5, "2.0.0"));
         ASSERT_TRUE(b.WaitUntil(TextIs("btn-main-label", "Install update")));
         Press(b, "btn-main");
       },
       {{"PreExtractVelocity", package("checking", 300, 1000, 0, -1), "300 of 1,000 packages checked"},
        {"PreExtractVelocity",
         "{\"count_done\":0,\"count_total\":0,\"download_completed\":4,\"message\":\"success\",\"need_time\":0,"
         "\"phase\":\"idle\",\"run_need_time\":-1,\"str_cur\":0,\"str_total\":4000,\"velocity\":0}\n",
         "300 of 1,000 packages checked", "Stopped"}}},
      {"a verification from its comparison to its check's end",
       [](TestBrowser& b) {
         Notify(b, GameState(3));
         Press(b, "btn-menu");
         Press(b, "menu-verify");
       },
       {{"GetVerifyGameInfo", preparing("reading", 5000, 0), "5,000 entries read"},
        {"GetVerifyGameInfo", preparing("comparing", 1900, 2000), "1,900 of 2,000 files compared"},
        {"GetVerifyGameInfo", checking("\"count_done\":0,\"count_total\":1000,"), "0 of 1,000 files checked"},
        {"GetVerifyGameInfo", checking("\"count_done\":500,\"count_total\":1000,"), "500 of 1,000 files checked"},
        // Its counts fill nine tenths of the bar: what follows them (its result, or the download of what it
        // found) is still to come.
        {"GetVerifyGameInfo", checking("\"count_done\":1000,\"count_total\":1000,"), "1,000 of 1,000 files checked", "",
         "90%"}}},
      // The download of the damage it found, told no time left yet, fills what its check left by its bytes.
      {"a repair from its check through its download",
       [](TestBrowser& b) {
         Notify(b, GameState(3));
         Press(b, "btn-menu");
         Press(b, "menu-repair");
       },
       {{"GetFixGameInfo", checking("\"count_done\":500,\"count_total\":1000,"), "500 of 1,000 files checked", "", "77%"},
        {"GetFixGameInfo", checking("\"count_done\":1000,\"count_total\":1000,"), "1,000 of 1,000 files checked", "",
         "90%"},
        {"GetFixGameInfo", fetching(524288, 1048576, 0), "512 KB of 1.00 MB downloaded", "", "95%"},
        {"GetFixGameInfo", fetching(1048576, 1048576, 0), "1.00 MB of 1.00 MB downloaded", "", "100%"}}},
      // A verification's download goes on in the bar its check began.
      {"a verification through the download of the damage it found",
       [](TestBrowser& b) {
         Notify(b, GameState(3));
         Press(b, "btn-menu");
         Press(b, "menu-verify");
       },
       {{"GetVerifyGameInfo", checking("\"count_done\":1000,\"count_total\":1000,"), "1,000 of 1,000 files checked", "",
         "90%"},
        {"GetVerifyGameInfo", fetching(262144, 1048576, 3), "256 KB of 1.00 MB downloaded"},
        {"GetVerifyGameInfo", fetching(786432, 1048576, 1), "768 KB of 1.00 MB downloaded"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    OpenPage(browser);
    launcher.Answer("DecompressVelocity",
                    "{\"count_done\":0,\"count_total\":0,\"decompress_active\":false,\"download_completed\":2,"
                    "\"message\":\"success\",\"need_time\":0,\"str_cur\":0,\"str_total\":0,\"velocity\":0}\n");
    row.start(browser);
    int highest = 0;
    for (const Poll& poll : row.polls) {
      SCOPED_TRACE(poll.reply);
      launcher.Answer(poll.function, poll.reply);
      // With the phase too where it matters: a figure that stands from the poll before proves nothing taken.
      const std::string taken = TextIs("progress-bytes", poll.figure) +
                                (poll.phase.empty() ? "" : " && " + TextIs("progress-phase", poll.phase));
      ASSERT_TRUE(browser.WaitUntil(taken)) << browser.Eval(Text("progress-bytes")) << " "
                                            << browser.Eval(Text("progress-phase"));
      const std::string shown = browser.Eval(Text("progress-percent"));
      const int percent = shown.empty() ? 0 : std::stoi(shown);
      if (!poll.percent.empty()) {
        EXPECT_EQ(shown, poll.percent);
      }
      EXPECT_GE(percent, highest) << "the bar went back to " << shown;
      EXPECT_EQ(browser.Eval("parseFloat(document.getElementById('progress-bar').style.width) >= " +
                             std::to_string(percent)),
                "true");
      highest = std::max(highest, percent);
    }
    EXPECT_GT(highest, 0);
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// The whole run's percent weighs each step by its share of the run's time, as the launcher's time left of the
// whole run tells it: a check before the transfer that took a second is a second's share of the bar, and in
// the transfer (or the unpacking of packages) the bar and the bytes beside it agree within a few points. A run
// the page meets part way (resumed, after a reload, quicker than the first poll) starts from its figures. A
// check's bar goes by its own counts, a second comparison after the first goes on from where it stood, and a
// download that follows goes on from where the check stood by the download's time. The bar never falls, a run
// whose figures are all counted stands full, and a run that ends shows its end full for a moment on the page's
// clock. The page's clock is the test's: each poll below comes the poll's seconds after the one before.
TEST(LauncherPage, ARunsPercentSaysWhatItsBytesSay) {
  struct Poll {
    std::string function;  // the poll answered; none: reply is a notification sent
    std::string reply;
    std::string figure;  // what the count says once the page has taken the answer; empty: the bar has none
    double near = -1;    // where the bar must stand, within a few points; -1: anywhere not below the poll before
    int secondsToNext = 1;
    bool ends = false;  // the run ends with this answer: its end shows full with the figure, then its panel closes
  };
  struct Row {
    const char* name;
    std::function<void(TestBrowser&, FakeLauncher&)> start;
    std::string files;        // the update's files, as the unpacking tells them throughout
    std::vector<Poll> polls;
  };
  const auto update = [](uint64_t cur, uint64_t total, int runLeft) {
    return "{\"download_completed\":2,\"download_error_code\":0,\"download_error_message\":\"\",\"message\":\"success\","
           "\"need_time\":" + std::to_string(runLeft) + ",\"network_download_completed\":false,\"run_need_time\":" +
           std::to_string(runLeft) + ",\"str_cur\":" + std::to_string(cur) + ",\"str_total\":" + std::to_string(total) +
           ",\"velocity\":22528}\n";
  };
  const auto package = [](const std::string& phase, int done, int total, int bytes, int runLeft) {
    return "{\"count_done\":" + std::to_string(done) + ",\"count_total\":" + std::to_string(total) +
           ",\"download_completed\":2,\"message\":\"success\",\"need_time\":0,\"phase\":\"" + phase +
           "\",\"run_need_time\":" + std::to_string(runLeft) + ",\"str_cur\":" + std::to_string(bytes) +
           ",\"str_total\":4000,\"velocity\":0}\n";
  };
  const std::string packageEnded =
      "{\"count_done\":0,\"count_total\":0,\"download_completed\":1,\"message\":\"success\",\"need_time\":0,"
      "\"phase\":\"idle\",\"run_need_time\":-1,\"str_cur\":4000,\"str_total\":4000,\"velocity\":0}\n";
  // A repair's or verification's poll: its check (the whole check's time left), its download (the download's).
  const auto checked = [](int done, int left, int total = 1000) {
    return "{\"count_done\":" + std::to_string(done) + ",\"count_total\":" + std::to_string(total) +
           ",\"current_size\":0,\"eta_seconds\":" + std::to_string(left) +
           ",\"message\":\"success\",\"repaired_files\":0,\"speed\":0.0,\"status\":2,\"total_size\":0}\n";
  };
  const auto prepared = [](const std::string& step, int done, int total) {
    return "{\"current_size\":0,\"eta_seconds\":40.0,\"message\":\"success\",\"prep_done\":" + std::to_string(done) +
           ",\"prep_step\":\"" + step + "\",\"prep_total\":" + std::to_string(total) +
           ",\"repaired_files\":0,\"speed\":0.0,\"status\":2,\"total_size\":0}\n";
  };
  // ... reading its lists, their bytes read of all.
  const auto preparedRead = [](int entries, int bytes, int total) {
    return "{\"current_size\":0,\"eta_seconds\":40.0,\"message\":\"success\",\"prep_done\":" +
           std::to_string(entries) + ",\"prep_read_bytes\":" + std::to_string(bytes) +
           ",\"prep_read_total\":" + std::to_string(total) +
           ",\"prep_step\":\"reading\",\"prep_total\":0,\"repaired_files\":0,\"speed\":0.0,\"status\":2,"
           "\"total_size\":0}\n";
  };
  const auto fetched = [](uint64_t cur, int left) {
    return "{\"current_size\":" + std::to_string(cur) + ",\"eta_seconds\":" + std::to_string(left) +
           ",\"message\":\"success\",\"repaired_files\":0,\"speed\":23091.0,\"status\":3,\"total_size\":461824}\n";
  };
  const std::string repairedNothing =
      "{\"current_size\":0,\"eta_seconds\":0,\"message\":\"success\",\"repaired_files\":0,\"speed\":0.0,\"status\":0,"
      "\"total_size\":0}\n";
  // The check behind Play, comparing the lists with the disk.
  const auto compared = [](const std::string& phase, int done, int total) {
    return "{\"data\":{\"count_done\":" + std::to_string(done) + ",\"count_total\":" + std::to_string(total) +
           ",\"phase\":\"" + phase + "\"},\"type\":15}\n";
  };
  // The check reading its lists: entries taken in, the lists' bytes read of all and, while the server's list
  // arrives, its bytes received.
  const auto readLists = [](int entries, int bytes, int total, int arrived = -1) {
    return "{\"data\":{\"count_done\":" + std::to_string(entries) + ",\"count_total\":0," +
           (arrived < 0 ? std::string() : "\"list_bytes\":" + std::to_string(arrived) + ",") +
           "\"phase\":\"reading\",\"read_bytes\":" + std::to_string(bytes) + ",\"read_total\":" +
           std::to_string(total) + "},\"type\":15}\n";
  };
  const std::string upToDate = "{\"data\":{\"ret\":false,\"show_toast\":true},\"type\":4}\n";
  // A download paused: the launcher still tells the whole run's time left.
  const auto paused = [](uint64_t cur, uint64_t total, int runLeft) {
    return "{\"download_completed\":3,\"download_error_code\":0,\"download_error_message\":\"\",\"message\":"
           "\"success\",\"need_time\":0,\"network_download_completed\":false,\"run_need_time\":" +
           std::to_string(runLeft) + ",\"str_cur\":" + std::to_string(cur) + ",\"str_total\":" +
           std::to_string(total) + ",\"velocity\":0}\n";
  };
  const std::string noFiles =
      "{\"count_done\":0,\"count_total\":0,\"decompress_active\":false,\"download_completed\":2,"
      "\"message\":\"success\",\"need_time\":0,\"str_cur\":0,\"str_total\":0,\"velocity\":0}\n";
  // The files of a download resumed at 59 %: those of its finished bytes are unpacked.
  const std::string resumedFiles =
      "{\"count_done\":0,\"count_total\":0,\"decompress_active\":true,\"download_completed\":2,"
      "\"message\":\"success\",\"need_time\":0,\"str_cur\":590000,\"str_total\":1000000,\"velocity\":0}\n";
  const auto menu = [](const char* item) {
    return [item](TestBrowser& b, FakeLauncher&) {
      Notify(b, GameState(3));
      Press(b, "btn-menu");
      Press(b, item);
    };
  };
  const auto pressUpdate = [](TestBrowser& b, FakeLauncher&) {
    Notify(b, GameState(2));
    ASSERT_TRUE(b.WaitUntil(TextIs("btn-main-label", "Update")));
    Press(b, "btn-main");
  };
  const auto pressResume = [](TestBrowser& b, FakeLauncher&) {
    Notify(b, GameState(4));
    ASSERT_TRUE(b.WaitUntil("document.getElementById('btn-main').dataset.action === 'resume'"));
    Press(b, "btn-main");
  };
  // The page is loaded again while the download runs: it picks the run up from the launcher.
  const auto reload = [](TestBrowser& b, FakeLauncher&) { OpenPage(b); };
  // An install, to its end, in the same page before the update.
  const auto installThenUpdate = [&](TestBrowser& b, FakeLauncher& l) {
    Notify(b, GameState(1));
    Press(b, "btn-main");
    Press(b, "btn-install-confirm");
    l.Answer("DownloadVelocity", update(500000, 1000000, 30));
    ASSERT_TRUE(b.WaitUntil(TextIs("progress-bytes", "488 KB of 977 KB downloaded")));
    b.Eval("(window.testNow += 30000, true)");
    l.Answer("DownloadVelocity", update(1000000, 1000000, 1));
    ASSERT_TRUE(b.WaitUntil(TextIs("progress-bytes", "977 KB of 977 KB downloaded")));
    b.Eval("(window.testNow += 1000, true)");
    l.Answer("DownloadVelocity", DownloadPoll(1, 1000000, 1000000));
    l.Answer("DecompressVelocity", IdleReplies().at("DecompressVelocity"));
    ASSERT_TRUE(b.WaitUntil(ToastSays("Installation complete")));
    l.Answer("DecompressVelocity", noFiles);
    l.Answer("DownloadVelocity", update(0, 0, -1));
    pressUpdate(b, l);
  };
  const auto packageReady = [](TestBrowser& b, FakeLauncher&) {
    Notify(b, ConfigOf("2.0.0"));
    Notify(b, GameStateWithPackage(5, "2.0.0"));
    ASSERT_TRUE(b.WaitUntil(TextIs("btn-main-label", "Install update")));
    Press(b, "btn-main");
  };
  // A check for updates to its end, then a second one in the same page.
  const auto checkTwice = [&](TestBrowser& b, FakeLauncher& l) {
    menu("menu-check-update")(b, l);
    Notify(b, compared("comparing", 198504, 198504));
    ASSERT_TRUE(b.WaitUntil(TextIs("progress-bytes", "198,504 of 198,504 files compared") + " && " +
                            TextIs("progress-percent", "70%")));
    Notify(b, upToDate);
    ASSERT_TRUE(b.WaitUntil(ToastSays("up to date")));
    b.Eval("(window.testNow += 2000, true)");
    ASSERT_TRUE(b.WaitUntil("!" + Visible("progress-panel")));
    Press(b, "btn-menu");
    Press(b, "menu-check-update");
  };
  const auto play = [](TestBrowser& b, FakeLauncher& l) {
    l.Answer("UpdateGame", "{\"game_running\":true,\"message\":\"success\"}\n");
    Notify(b, GameState(3));
    Press(b, "btn-main");
    ASSERT_TRUE(b.WaitUntil(TextIs("btn-main-label", "Starting")));
  };
  // A second's check (its counts at 65 % of the bar), then 451 KB fetched in 20 s: 22.5 KB a second, from
  // where the check stood.
  const auto checkThenFetch = [&](const char* function) {
    return std::vector<Poll>{{function, checked(0, 1), "0 of 1,000 files checked", 65},
                             {function, fetched(23091, 19), "22.5 KB of 451 KB downloaded", 66.7, 9},
                             {function, fetched(230912, 10), "226 KB of 451 KB downloaded", 82.5, 9},
                             {function, fetched(438733, 1), "428 KB of 451 KB downloaded", 98.2}};
  };
  const Row rows[] = {
      // Half of the update's files are patched as soon as their few bytes are in; its check took a second.
      {"an update", pressUpdate,
       "{\"count_done\":550,\"count_total\":1000,\"decompress_active\":true,\"download_completed\":2,"
       "\"message\":\"success\",\"need_time\":0,\"str_cur\":0,\"str_total\":0,\"velocity\":0}\n",
       {{"DownloadVelocity", update(0, 0, -1), ""},
        {"DownloadVelocity", update(22528, 460800, 19), "22.0 KB of 450 KB downloaded", 100.0 * 22528 / 460800}}},
      // The time of the install before it is no part of the update's.
      {"an update after an install in the same page", installThenUpdate, noFiles,
       {{"DownloadVelocity", update(0, 0, -1), ""},
        {"DownloadVelocity", update(22528, 460800, 19), "22.0 KB of 450 KB downloaded", 100.0 * 22528 / 460800}}},
      // Ten minutes paused are no time of the run: after them the bar goes on from where it stood.
      {"a download resumed after a long pause", pressResume, resumedFiles,
       {{"DownloadVelocity", update(600000, 1000000, 40), "586 KB of 977 KB downloaded", 60, 10},
        {"DownloadVelocity", paused(700000, 1000000, 30), "684 KB of 977 KB downloaded", 70, 600},
        {"DownloadVelocity", update(710000, 1000000, 30), "693 KB of 977 KB downloaded", 70, 10},
        {"DownloadVelocity", update(800000, 1000000, 20), "781 KB of 977 KB downloaded", 80}}},
      // Resumed at 60 %, its bytes go on to 84 % as its time passes.
      {"a download resumed after a restart", pressResume, resumedFiles,
       {{"DownloadVelocity", update(600000, 1000000, 40), "586 KB of 977 KB downloaded", 60, 10},
        {"DownloadVelocity", update(700000, 1000000, 30), "684 KB of 977 KB downloaded", 70, 14},
        {"DownloadVelocity", update(840000, 1000000, 16), "820 KB of 977 KB downloaded", 84}}},
      {"a download the page was loaded again into", reload, resumedFiles,
       {{"DownloadVelocity", update(600000, 1000000, 40), "586 KB of 977 KB downloaded", 60, 10},
        {"DownloadVelocity", update(700000, 1000000, 30), "684 KB of 977 KB downloaded", 70, 14},
        {"DownloadVelocity", update(840000, 1000000, 16), "820 KB of 977 KB downloaded", 84}}},
      // Its packages read and checked in the second after its start, a tenth of the install.
      {"a package install", packageReady, noFiles,
       {{"PreExtractVelocity", package("preparing", 0, 0, 0, 10), "Preparing…"},
        {"PreExtractVelocity", package("unpacking", 0, 0, 400, 9), "400 B of 3.91 KB", 10.0}}},
      // Quicker than the first poll: already unpacked when the page first looks, its last step and its end.
      {"a package install met part way", packageReady, noFiles,
       {{"PreExtractVelocity", package("unpacking", 0, 0, 4000, 2), "3.91 KB of 3.91 KB", 84.2},
        {"PreExtractVelocity", package("removing", 93, 93, 4000, 1), "93 of 93 packages removed", 100},
        {"PreExtractVelocity", packageEnded, "93 of 93 packages removed", 100, 1, true}}},
      {"a repair", menu("menu-repair"), noFiles, checkThenFetch("GetFixGameInfo")},
      {"a verification that found damage", menu("menu-verify"), noFiles, checkThenFetch("GetVerifyGameInfo")},
      {"a repair whose check found nothing",
       menu("menu-repair"),
       noFiles,
       {{"GetFixGameInfo", checked(500, 1), "500 of 1,000 files checked"},
        {"GetFixGameInfo", checked(1000, 0), "1,000 of 1,000 files checked", 90},
        {"GetFixGameInfo", repairedNothing, "1,000 of 1,000 files checked", 100, 1, true}}},
      // 100,000 files whole: their lists read and compared, then checked, each by its own count.
      {"a verification of an intact game",
       menu("menu-verify"),
       noFiles,
       {{"GetVerifyGameInfo", prepared("reading", 150000, 0), "150,000 entries read", 0},
        {"GetVerifyGameInfo", prepared("comparing", 200004, 200004), "200,004 of 200,004 files compared", 65},
        {"GetVerifyGameInfo", checked(74328, 9, 100002), "74,328 of 100,002 files checked", 83.6},
        {"GetVerifyGameInfo", repairedNothing, "100,002 of 100,002 files checked", 100, 1, true}}},
      // The check for updates reads its lists by their bytes (a reading is about three times a comparison),
      // then compares them with the disk: four fifths of its bar, the update's own list being still to come.
      {"a check for updates reading its lists",
       menu("menu-check-update"),
       noFiles,
       {{"", readLists(20000, 1000000, 5000000), "20,000 entries read", 10.8},
        {"", readLists(100000, 4000000, 5000000), "100,000 entries read", 43.1},
        {"", compared("comparing", 19850, 198504), "19,850 of 198,504 files compared", 55.5},
        {"", upToDate, "198,504 of 198,504 files compared", 100, 1, true}}},
      // The server's list arrives slowly: its bytes move the bar while the count of entries stands.
      {"a check for updates whose list arrives slowly",
       menu("menu-check-update"),
       noFiles,
       {{"", readLists(100, 19456, 43520, 2048), "2.00 KB of the list of game files received", 24.1},
        {"", readLists(100, 23552, 43520, 6144), "6.00 KB of the list of game files received", 29.1}}},
      // The second check has a bar of its own, from nothing.
      {"a second check for updates in the same page", checkTwice, noFiles,
       {{"", readLists(20000, 1000000, 5000000), "20,000 entries read", 10.8}}},
      // A verification's reading moves by its lists' bytes too, before its comparison and its check.
      {"a verification reading its lists",
       menu("menu-verify"),
       noFiles,
       {{"GetVerifyGameInfo", preparedRead(150000, 4000000, 5000000), "150,000 entries read", 40}}},
      // Play finds the pre-downloaded version: the installed list and the manifest compared, then the update's
      // own list; the game starts.
      {"the check behind Play that compares twice",
       play,
       noFiles,
       {{"", compared("comparing", 198504, 198504), "198,504 of 198,504 files compared", 90},
        {"", compared("reading", 11751, 0), "11,751 entries read", 90},
        {"", compared("comparing", 104808, 111003), "104,808 of 111,003 files compared", 98.9},
        {"", "{\"data\":null,\"type\":11}\n", "111,003 of 111,003 files compared", 100, 1, true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    OpenPage(browser);
    browser.Eval("(window.testNow = 1000000, Quor.progress.clock.now = () => window.testNow, true)");
    launcher.Answer("DecompressVelocity", row.files);
    if (!row.polls.front().function.empty()) launcher.Answer(row.polls.front().function, row.polls.front().reply);
    row.start(browser, launcher);
    if (HasFatalFailure()) return;
    // A page loaded again has a clock of its own, which goes on from the real one.
    browser.Eval("(window.testNow = window.testNow || Date.now(), Quor.progress.clock.now = () => window.testNow,"
                 " true)");
    double highest = 0;
    for (const Poll& poll : row.polls) {
      SCOPED_TRACE(poll.reply);
      if (poll.function.empty()) {
        Notify(browser, poll.reply);
      } else {
        launcher.Answer(poll.function, poll.reply);
      }
      // Polls that come meanwhile, of this answer or the one before, take no time: the clock stands.
      if (!poll.figure.empty()) {
        // An end is taken once the run's activity has given way.
        const std::string ended = " && " + TextIs("progress-percent", "100%") +
                                  " && !['download', 'package', 'repair', 'verify', 'starting', 'check']"
                                  ".includes(document.body.dataset.activity)";
        ASSERT_TRUE(browser.WaitUntil(TextIs("progress-bytes", poll.figure) + " && " + Visible("progress-panel") +
                                      (poll.ends ? ended : "")))
            << browser.Eval(Text("progress-bytes")) << " " << browser.Eval(Text("progress-percent"));
      } else {
        launcher.ClearCalls();
        ASSERT_TRUE(WaitFor([&] { return launcher.WasCalled(poll.function); }));
      }
      // The bar's width, which the percent beside it floors.
      const double bar = std::stod(browser.Eval("parseFloat(document.getElementById('progress-bar').style.width) || 0"));
      EXPECT_GE(bar, highest) << "the bar went back";
      highest = std::max(highest, bar);
      if (poll.near >= 0) {
        EXPECT_NEAR(bar, poll.near, 5) << "the bar says " << browser.Eval(Text("progress-percent"));
      }
      browser.Eval("(window.testNow += " + std::to_string(1000 * poll.secondsToNext) + ", true)");
      if (poll.ends) {
        // Its moment passed, the end gives way.
        browser.Eval("(window.testNow += 2000, true)");
        EXPECT_TRUE(browser.WaitUntil("!" + Visible("progress-panel")));
      }
    }
    EXPECT_EQ(Errors(browser), "[]");
  }
}

TEST(LauncherPage, ChangingTheFolderOfAnInstalledGameAsksFirst) {
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  Notify(browser, GameState(3));
  Press(browser, "btn-settings");
  launcher.ClearCalls();
  Press(browser, "btn-settings-change-folder");
  ASSERT_TRUE(browser.WaitUntil(Visible("dlg-folder") + " && " + TextHas("folder-text", "downloaded again") + " && " +
                                TextIs("folder-current", "/home/player/Ostralin")));
  Press(browser, "btn-folder-cancel");
  ASSERT_TRUE(browser.WaitUntil("!" + Visible("dlg-folder")));
  EXPECT_FALSE(launcher.WasCalled("SelectFolderDialog")) << "cancel changed the folder";

  Press(browser, "btn-settings-change-folder");
  Press(browser, "btn-folder-confirm");
  ASSERT_TRUE(WaitFor([&] { return launcher.WasCalled("SelectFolderDialog"); }));
  EXPECT_TRUE(browser.WaitUntil(TextIs("set-game-path", "/srv/Ostralin") + " && " +
                                TextIs("status-text", "Checking game files…") + " && document.getElementById('btn-main').disabled"));
  Notify(browser, GameState(1));
  EXPECT_TRUE(browser.WaitUntil(TextIs("status-text", "Not installed") + " && " + TextIs("btn-main-label", "Install")));

  // Without an installed game the folder changes at once.
  launcher.ClearCalls();
  Press(browser, "btn-settings-change-folder");
  EXPECT_TRUE(WaitFor([&] { return launcher.WasCalled("SelectFolderDialog"); }));
  EXPECT_EQ(browser.Eval(Visible("dlg-folder")), "false");
  EXPECT_EQ(Errors(browser), "[]");
}

// The launcher checks the folder it was given right after its answer: the new folder's state, sent straight
// behind the answer, is what the page shows, not the "checking" the answer leaves until a state comes.
TEST(LauncherPage, TheStateOfTheNewFolderSentRightBehindTheAnswerStands) {
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  Notify(browser, GameState(3));
  ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Play")));
  Press(browser, "btn-settings");
  launcher.Hold("SelectFolderDialog");
  Press(browser, "btn-settings-change-folder");
  Press(browser, "btn-folder-confirm");
  ASSERT_TRUE(WaitFor([&] { return launcher.WasCalled("SelectFolderDialog"); }));
  ASSERT_TRUE(launcher.Release("SelectFolderDialog", IdleReplies().at("SelectFolderDialog"), GameState(1)));
  EXPECT_TRUE(browser.WaitUntil(TextIs("set-game-path", "/srv/Ostralin") + " && " + TextIs("status-text", "Not installed") +
                                " && " + TextIs("btn-main-label", "Install")))
      << browser.Eval(Text("status-text")) << " / " << browser.Eval(Text("btn-main-label"));
  EXPECT_EQ(Errors(browser), "[]");
}

// An open dialog stays where it opened while notices come and go under it: a press aimed at one of its controls
// lands there, whenever a notice goes or comes meanwhile (on a busy machine a notice went while the pointer was
// on its way to Change…, which moved from under it: the folder picker never opened).
TEST(LauncherPage, AnOpenDialogStaysWhereItOpenedWhileNoticesComeAndGo) {
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  launcher.FailWith("OpenFolder", "{\"message\":\"no folder opener\",\"path\":\"/home/player/Ostralin\"}\n");
  Notify(browser, GameState(3));
  Press(browser, "btn-menu");
  Press(browser, "menu-open-folder");
  ASSERT_TRUE(browser.WaitUntil(ToastSays("Open the folder yourself")));
  Press(browser, "btn-settings");
  ASSERT_TRUE(browser.WaitUntil(Pressable("btn-settings-change-folder")));
  const std::string at = "JSON.stringify(document.getElementById('btn-settings-change-folder').getBoundingClientRect())";
  const std::string opened = browser.Eval(at);
  browser.Eval("document.querySelectorAll('#toasts .toast').forEach(e => e.remove())");  // its time is up
  ASSERT_TRUE(browser.WaitUntil("document.querySelectorAll('#toasts .toast').length === 0"));
  EXPECT_EQ(browser.Eval(at), opened) << "moved as the notice went";
  Change(browser, "set-autostart", "e.checked = true");
  ASSERT_TRUE(browser.WaitUntil(ToastSays("Setting saved")));
  EXPECT_EQ(browser.Eval(at), opened) << "moved as a notice came";
  EXPECT_EQ(browser.Eval(Pressable("btn-settings-change-folder")), "true");
  EXPECT_EQ(Errors(browser), "[]");
}

// Notices that stop being true give way: a check's "Checking…" to its result, an offer of an update to the
// update, a closed game to what follows, and saved settings do not pile up.
TEST(LauncherPage, NoticesThatStopBeingTrueGoAway) {
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  Notify(browser, GameState(3));

  Press(browser, "btn-menu");
  Press(browser, "menu-check-update");
  ASSERT_TRUE(browser.WaitUntil(ToastSays("Checking for a game update")));
  Notify(browser, "{\"data\":{\"ret\":true,\"show_toast\":true},\"type\":4}\n");
  EXPECT_TRUE(browser.WaitUntil(ToastSays("Game update available") + " && !" + ToastSays("Checking for a game update")));
  ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Update")));
  launcher.Answer("DownloadVelocity", DownloadPoll(2, 0, 4194304));
  Press(browser, "btn-main");
  EXPECT_TRUE(browser.WaitUntil("!" + ToastSays("Game update available")));

  // The launcher check: its result replaces "Checking…".
  Press(browser, "btn-settings");
  Press(browser, "btn-check-launcher");
  ASSERT_TRUE(browser.WaitUntil(ToastSays("Checking for a launcher update")));
  Notify(browser, "{\"data\":{\"info\":[],\"ret\":2},\"type\":7}\n");
  EXPECT_TRUE(browser.WaitUntil(ToastSays("launcher is up to date") + " && !" + ToastSays("Checking for a launcher update")));

  // One "Setting saved" at a time.
  Change(browser, "set-autostart", "e.checked = true");
  ASSERT_TRUE(browser.WaitUntil(ToastSays("Setting saved")));
  Change(browser, "set-autostart", "e.checked = false");
  Change(browser, "set-close-tray", "e.checked = true");
  ASSERT_TRUE(WaitFor([&] { return launcher.WasCalled("SetTurnOffPreferences"); }));
  EXPECT_TRUE(browser.WaitUntil(ToastCount("Setting saved") + " === 1"));
  Press(browser, "btn-settings-close");

  // "The game has closed" stays only until something newer is said.
  launcher.Answer("DownloadVelocity", IdleReplies().at("DownloadVelocity"));
  Notify(browser, GameState(3));
  ASSERT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'idle' && " + TextIs("btn-main-label", "Play")));
  launcher.Answer("UpdateGame", "{\"game_running\":true,\"message\":\"success\"}\n");
  Press(browser, "btn-main");
  ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Starting")));
  Notify(browser, "{\"data\":null,\"type\":11}\n");
  Notify(browser, "{\"data\":null,\"type\":8}\n");
  ASSERT_TRUE(browser.WaitUntil(TextIs("status-detail", "The game has closed.")));
  Notify(browser, "{\"data\":{\"ret\":true,\"show_toast\":false},\"type\":4}\n");
  EXPECT_TRUE(browser.WaitUntil(TextIs("status-detail", "") + " && " + TextIs("btn-main-label", "Update")));
  EXPECT_EQ(Errors(browser), "[]");
}

// Labels say what happens: an update is an update, sizes are named, a run without a total prepares, a
// stopped run continues from the main button, and a start ends when the game runs.
TEST(LauncherPage, LabelsMatchWhatHappens) {
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  launcher.Answer("GetGameInfo", "{\"game_size\":0,\"installation_time\":\"2026-12-13\",\"message\":\"success\",\"version\":\"00.00.001\"}\n");
  OpenPage(browser);
  Notify(browser, GameState(1));
  Press(browser, "btn-main");
  ASSERT_TRUE(browser.WaitUntil(Visible("dlg-install") + " && " + PageSays("Size on disk") + " && " +
                                TextIs("install-size", "1.00 GB")));
  launcher.Answer("DownloadVelocity", DownloadPoll(2, 0, 0));
  Press(browser, "btn-install-confirm");
  EXPECT_TRUE(browser.WaitUntil(TextIs("progress-bytes", "Preparing…")));
  EXPECT_EQ(browser.Eval(PageSays("0 B of")), "false");
  launcher.Answer("GetGameInfo", "{\"game_size\":0,\"installation_time\":\"2026-12-13\",\"message\":\"success\",\"version\":\"1.0.2\"}\n");
  launcher.Answer("DownloadVelocity", DownloadPoll(2, 1048576, 4194304));
  EXPECT_TRUE(browser.WaitUntil(TextIs("progress-bytes", "1.00 MB of 4.00 MB downloaded")));
  Notify(browser, GameState(2));  // a state that counts as installed while the first download still runs
  EXPECT_EQ(browser.Eval(Visible("chip-installed")), "false") << "an install date before the first install ended";

  // Paused: the main button resumes; failed: it retries.
  launcher.Answer("DownloadVelocity", DownloadPoll(3, 1048576, 4194304));
  EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Resume") + " && !document.getElementById('btn-main').disabled"));
  launcher.Answer("DownloadVelocity", DownloadPoll(4, 1048576, 4194304, 2));
  EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Retry") + " && !document.getElementById('btn-main').disabled"));
  EXPECT_EQ(browser.Eval(TextIs("btn-main-label", "Paused") + " || " + TextIs("btn-main-label", "Stopped")), "false");

  // Retried, the first install ends.
  launcher.Answer("DownloadVelocity", DownloadPoll(2, 2097152, 4194304));
  Press(browser, "btn-main");
  ASSERT_TRUE(browser.WaitUntil(TextIs("progress-bytes", "2.00 MB of 4.00 MB downloaded")));
  launcher.Answer("DownloadVelocity", IdleReplies().at("DownloadVelocity"));
  EXPECT_TRUE(browser.WaitUntil(ToastSays("Installation complete")));
  Notify(browser, GameState(3));
  EXPECT_TRUE(browser.WaitUntil(Visible("chip-installed") + " && " + TextIs("info-installed", "2026-12-13")));

  // An update says so from start to end.
  // The entry offered for pre-download is the version after the one the update installs.
  Notify(browser, "{\"data\":{\"code\":0,\"data\":{\"version\":[{\"cdn\":\"http://127.0.0.1/\",\"version\":\"2.5.0\"},"
                  "{\"cdn\":\"http://127.0.0.1/\",\"preStatus\":1,\"version\":\"2.6.0\"}]}},\"type\":9}\n");
  Notify(browser, GameState(2));
  launcher.Answer("DownloadVelocity", DownloadPoll(2, 1048576, 4194304));
  Press(browser, "btn-main");
  EXPECT_TRUE(browser.WaitUntil(TextIs("status-text", "Updating to 2.5.0") + " && " + TextIs("btn-main-label", "Updating")));
  launcher.Answer("DownloadVelocity", IdleReplies().at("DownloadVelocity"));
  EXPECT_TRUE(browser.WaitUntil(ToastSays("Update complete") + " && !" + ToastSays("Installation complete")));

  // "Starting" lasts until the launcher says the game runs.
  Notify(browser, GameState(3));
  launcher.Answer("UpdateGame", "{\"game_running\":true,\"message\":\"success\"}\n");
  Press(browser, "btn-main");
  ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Starting")));
  Notify(browser, "{\"data\":null,\"type\":11}\n");
  EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Playing") + " && " + TextIs("status-text", "The game is running")));

  // After an uninstall the page says the game is not installed.
  Notify(browser, "{\"data\":null,\"type\":8}\n");
  Press(browser, "btn-menu");
  Press(browser, "menu-uninstall");
  Press(browser, "btn-uninstall-confirm");
  ASSERT_TRUE(browser.WaitUntil(TextIs("status-text", "Uninstalling…")));
  Notify(browser, "{\"data\":{\"ret\":true},\"type\":3}\n");
  EXPECT_TRUE(browser.WaitUntil(TextIs("status-text", "Not installed") + " && !" + Visible("game-info")));
  EXPECT_EQ(Errors(browser), "[]");
}

// After a failed download the page is not a trap: a folder chosen in the settings ends the run on the page,
// which offers the install again; a failed run that the launcher ended is not told as a finished install.
TEST(LauncherPage, AFailedDownloadLetsTheUserChooseAnotherFolder) {
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  launcher.Answer("DownloadVelocity", DownloadPoll(4, 0, 4194304, 1));
  Notify(browser, GameState(1));
  Press(browser, "btn-main");
  Press(browser, "btn-install-confirm");
  ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Retry")));
  Press(browser, "btn-settings");
  Press(browser, "btn-settings-change-folder");
  EXPECT_TRUE(browser.WaitUntil(TextIs("set-game-path", "/srv/Ostralin") + " && " + TextIs("btn-main-label", "Install") +
                                " && " + TextIs("status-text", "Not installed") + " && !" + Visible("btn-retry") +
                                " && !document.getElementById('btn-main').disabled"))
      << browser.Eval(Text("btn-main-label"));
  Press(browser, "btn-settings-close");

  // Failed again; the launcher ends the run (a located install), and its polls answer idle.
  Press(browser, "btn-main");
  Press(browser, "btn-install-confirm");
  ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Retry")));
  launcher.Answer("DownloadVelocity", IdleReplies().at("DownloadVelocity"));
  EXPECT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'idle' && " + TextIs("btn-main-label", "Install")));
  EXPECT_EQ(browser.Eval(ToastSays("Installation complete")), "false");
  EXPECT_EQ(Errors(browser), "[]");
}

// A finished pre-download is installed from the main button once a check finds its version: the page says
// so, shows the install's own figures, and the card goes once the version is installed.
TEST(LauncherPage, AFinishedPreDownloadIsInstalledAsAPackage) {
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  // An earlier update's figures, which the package install must not show.
  launcher.Answer("DownloadVelocity", DownloadPoll(2, 0, 202752));
  launcher.Answer("PreDownloadVelocity", RunPoll(2));
  Notify(browser, "{\"data\":{\"code\":0,\"data\":{\"version\":[{\"cdn\":\"http://127.0.0.1/\",\"version\":\"1.0.0\"},"
                  "{\"cdn\":\"http://127.0.0.1/\",\"preStatus\":1,\"version\":\"2.0.0\"}]}},\"type\":9}\n");
  Notify(browser, GameState(3));
  Notify(browser, "{\"data\":{\"ret\":true,\"total\":4194304},\"type\":6}\n");
  Press(browser, "btn-predownload-start");
  ASSERT_TRUE(browser.WaitUntil(TextIs("predownload-speed", "1.00 MB/s")));
  launcher.Answer("PreDownloadVelocity", IdleReplies().at("PreDownloadVelocity"));
  ASSERT_TRUE(browser.WaitUntil(TextHas("predownload-status", "The next version is downloaded")));

  // The version is released; the launcher's check tells the page its configuration, then the result.
  Notify(browser, "{\"data\":{\"code\":0,\"data\":{\"version\":[{\"cdn\":\"http://127.0.0.1/\",\"version\":\"2.0.0\"}]}},\"type\":9}\n");
  Notify(browser, "{\"data\":{\"ret\":true,\"show_toast\":false},\"type\":4}\n");
  EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Install update") + " && " +
                                TextIs("status-text", "The pre-downloaded update is ready to install")))
      << browser.Eval(Text("btn-main-label"));
  launcher.Answer("PreExtractVelocity", RunPoll(2));
  Press(browser, "btn-main");
  EXPECT_TRUE(browser.WaitUntil(TextIs("progress-bytes", "1.00 MB of 4.00 MB") + " && !" + PageSays("198")))
      << browser.Eval(Text("progress-bytes"));
  EXPECT_EQ(browser.Eval(PageSays("Updating to")), "false");
  launcher.Answer("PreExtractVelocity", IdleReplies().at("PreExtractVelocity"));
  EXPECT_TRUE(browser.WaitUntil(ToastSays("Update installed") + " && " + TextIs("btn-main-label", "Play")));
  EXPECT_TRUE(browser.WaitUntil("!" + Visible("predownload-card")));
  EXPECT_EQ(Errors(browser), "[]");
}

// The card and the busy hint show only what can happen now: a paused pre-download's card goes once its version
// is installed by an update, or the game is uninstalled; the hint that names a run goes once that run has paused
// or ended, or an uninstall ran after it.
TEST(LauncherPage, TheCardAndTheBusyHintFollowTheRunsTheyName) {
  const std::string offer = "{\"data\":{\"code\":0,\"data\":{\"version\":[{\"cdn\":\"http://127.0.0.1/\",\"version\":\"1.0.2\"},"
                            "{\"cdn\":\"http://127.0.0.1/\",\"preStatus\":1,\"version\":\"2.0.0\"}]}},\"type\":9}\n";
  const std::string hint = "It is pre-downloading the next version";
  struct Row {
    const char* name;
    std::function<void(TestBrowser&, FakeLauncher&)> then;  // after the card was paused and a start refused
    bool cardStays;
  };
  const Row rows[] = {
      {"the pre-download paused", [](TestBrowser&, FakeLauncher&) {}, true},
      {"an update to the pre-downloaded version",
       [](TestBrowser& b, FakeLauncher& l) {
         l.Answer("GetGameInfo",
                  "{\"game_size\":1048576,\"installation_time\":\"2026-12-01\",\"message\":\"success\",\"version\":\"2.0.0\"}\n");
         Notify(b, GameState(3));
       },
       false},
      {"an uninstall",
       [](TestBrowser& b, FakeLauncher&) {
         Notify(b, "{\"data\":{\"game_files_known\":true,\"left_folder\":\"/g\",\"left_items\":0,\"ret\":true},\"type\":3}\n");
       },
       false},
      // The update brings the version now: the card offers nothing more for it.
      {"the pre-downloaded version released", [](TestBrowser& b, FakeLauncher&) { Notify(b, ConfigOf("2.0.0")); },
       false},
      // Another folder without a game: the launcher ended the card's pre-download, and none is offered there.
      {"a change of folder",
       [](TestBrowser& b, FakeLauncher&) {
         Notify(b, "{\"data\":null,\"type\":17}\n");
         Notify(b, GameState(1));
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    OpenPage(browser);
    Notify(browser, offer);
    Notify(browser, GameState(3));
    Notify(browser, "{\"data\":{\"ret\":true,\"total\":4194304},\"type\":6}\n");
    launcher.Answer("PreDownloadVelocity", RunPoll(2));
    Press(browser, "btn-predownload-start");
    ASSERT_TRUE(browser.WaitUntil(Visible("btn-predownload-pause")));
    // A check refused while the pre-download runs names it under the status line.
    Notify(browser, "{\"data\":{\"busy\":\"pre_download\",\"start\":\"update_check\"},\"type\":13}\n");
    ASSERT_TRUE(browser.WaitUntil(TextHas("status-detail", hint))) << browser.Eval(Text("status-detail"));
    // The launcher tells the pause by its notification; its poll still says the stop is asked for.
    Press(browser, "btn-predownload-pause");
    ASSERT_TRUE(browser.WaitUntil(Visible("btn-predownload-resume"))) << browser.Eval(Text("predownload-status"));
    EXPECT_TRUE(browser.WaitUntil("!" + TextHas("status-detail", hint))) << "the hint outlived the pause";
    // The hint names the pre-download again, as a start refused before the pause would have.
    Notify(browser, "{\"data\":{\"busy\":\"pre_download\",\"start\":\"update_check\"},\"type\":13}\n");
    ASSERT_TRUE(browser.WaitUntil(TextHas("status-detail", hint)));
    row.then(browser, launcher);
    if (row.cardStays) {
      EXPECT_TRUE(browser.WaitUntil(Visible("btn-predownload-resume")));
    } else {
      EXPECT_TRUE(browser.WaitUntil("!" + Visible("predownload-card"))) << browser.Eval(Text("predownload-status"));
    }
    if (std::string(row.name) == "an uninstall") {
      EXPECT_TRUE(browser.WaitUntil("!" + TextHas("status-detail", hint))) << "the hint outlived the uninstall";
    }
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// A run that removed the card's packages (an update to another version, a package install) ends the card's
// offer: the card asks again what a pre-download of the version still offered needs and offers Start. So
// does a Resume or Start the launcher had nothing to go on with.
TEST(LauncherPage, TheCardAsksAgainOnceItsPreDownloadEndedUnderIt) {
  const std::string offer = "{\"data\":{\"code\":0,\"data\":{\"version\":[{\"cdn\":\"http://127.0.0.1/\",\"version\":\"1.0.2\"},"
                            "{\"cdn\":\"http://127.0.0.1/\",\"preStatus\":1,\"version\":\"3.0.0\"}]}},\"type\":9}\n";
  struct Row {
    const char* name;
    std::string card;  // the card's phase before
    std::function<void(TestBrowser&, FakeLauncher&)> end;
  };
  const auto endedThenReady = [](TestBrowser& b, FakeLauncher&) {
    Notify(b, "{\"data\":null,\"type\":17}\n");
    Notify(b, GameState(3));
  };
  const auto pressFound = [](const char* button, const char* function) {
    return [button, function](TestBrowser& b, FakeLauncher& l) {
      l.FailWith(function, "{\"message\":\"fail\"}\n");
      Press(b, button);
    };
  };
  const Row rows[] = {
      {"paused, then a run ended it", "paused", endedThenReady},
      {"partly downloaded, then a run ended it", "partial", endedThenReady},
      {"paused, and Resume finds nothing to go on with", "paused", pressFound("btn-predownload-resume", "RestartPreDownload")},
      {"partly downloaded, and Resume finds nothing to go on with", "partial",
       pressFound("btn-predownload-resume", "PreDownloadStart")},
      {"sized, and Start finds nothing to go on with", "ready", pressFound("btn-predownload-start", "PreDownloadStart")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    OpenPage(browser);
    Notify(browser, offer);
    Notify(browser, GameState(3));
    if (row.card == "partial") {
      Notify(browser, "{\"data\":{\"downloaded\":1048576,\"ret\":true,\"total\":4194304},\"type\":6}\n");
    } else {
      Notify(browser, "{\"data\":{\"ret\":true,\"total\":4194304},\"type\":6}\n");
    }
    if (row.card == "paused") {
      launcher.Answer("PreDownloadVelocity", RunPoll(2));
      Press(browser, "btn-predownload-start");
      Press(browser, "btn-predownload-pause");
    }
    ASSERT_TRUE(browser.WaitUntil("document.getElementById('predownload-card').dataset.phase === '" + row.card + "'"))
        << browser.Eval(Text("predownload-status"));
    launcher.ClearCalls();
    row.end(browser, launcher);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitFor([&] { return launcher.WasCalled("GetPreDownloadInfo"); })) << "the card never asked again: "
                                                                                    << launcher.Calls();
    EXPECT_EQ(browser.Eval(Visible("btn-predownload-resume")), "false") << browser.Eval(Text("predownload-status"));
    Notify(browser, "{\"data\":{\"ret\":true,\"total\":5242880},\"type\":6}\n");
    EXPECT_TRUE(browser.WaitUntil(Visible("btn-predownload-start") + " && " + TextHas("predownload-status", "5.00 MB")))
        << browser.Eval(Text("predownload-status"));
    EXPECT_EQ(browser.Eval("document.querySelectorAll('#toasts .toast.error').length"), "0")
        << browser.Eval(Text("toasts"));
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// A card paused (or ready to go on) while another run uses the game folder offers no Resume, Start or Pause
// that could reach that run: it says what it waits for, and offers Resume again once that run has ended.
TEST(LauncherPage, TheCardWaitsForTheRunThatUsesTheGameFolder) {
  const std::string offer = "{\"data\":{\"code\":0,\"data\":{\"version\":[{\"cdn\":\"http://127.0.0.1/\",\"version\":\"1.0.2\"},"
                            "{\"cdn\":\"http://127.0.0.1/\",\"preStatus\":1,\"version\":\"2.0.0\"}]}},\"type\":9}\n";
  using Step = std::function<void(TestBrowser&, FakeLauncher&)>;
  struct Row {
    const char* run;
    Step begin;          // the run starts from the page, its poll running
    const char* waits;   // the card's words meanwhile
    Step end;            // the run ends
  };
  const Row rows[] = {
      {"a repair",
       [](TestBrowser& b, FakeLauncher& l) {
         l.Answer("GetFixGameInfo", RepairPoll(2, 0, 1048576));
         Press(b, "btn-menu");
         Press(b, "menu-repair");
       },
       "once the repair has finished",
       [](TestBrowser&, FakeLauncher& l) { l.Answer("GetFixGameInfo", RepairPoll(0, 1048576, 1048576)); }},
      {"a verification",
       [](TestBrowser& b, FakeLauncher& l) {
         l.Answer("GetVerifyGameInfo", RepairPoll(2, 0, 1048576));
         Press(b, "btn-menu");
         Press(b, "menu-verify");
       },
       "once the verification has finished",
       [](TestBrowser&, FakeLauncher& l) { l.Answer("GetVerifyGameInfo", RepairPoll(0, 1048576, 1048576)); }},
      {"an update",
       [](TestBrowser& b, FakeLauncher& l) {
         l.Answer("DownloadVelocity", DownloadPoll(2, 1048576, 4194304));
         Notify(b, GameState(2));
         ASSERT_TRUE(b.WaitUntil(TextIs("btn-main-label", "Update")));
         Press(b, "btn-main");
       },
       "once the update has finished",
       [](TestBrowser& b, FakeLauncher& l) {
         l.Answer("DownloadVelocity", IdleReplies().at("DownloadVelocity"));
         ASSERT_TRUE(b.WaitUntil(ToastSays("Update complete")));
         Notify(b, GameState(3));
       }},
      {"an install",
       [](TestBrowser& b, FakeLauncher& l) {
         l.Answer("DownloadVelocity", DownloadPoll(2, 1048576, 4194304));
         Notify(b, GameState(1));
         Press(b, "btn-main");
         Press(b, "btn-install-confirm");
       },
       "once the download has finished",
       [](TestBrowser& b, FakeLauncher& l) {
         l.Answer("DownloadVelocity", IdleReplies().at("DownloadVelocity"));
         ASSERT_TRUE(b.WaitUntil(ToastSays("Installation complete")));
         Notify(b, GameState(3));
       }},
      {"a package install",
       [](TestBrowser& b, FakeLauncher& l) {
         l.Answer("PreExtractVelocity", RunPoll(2));
         Notify(b, GameState(5));
         Press(b, "btn-main");
       },
       "once the update has been installed",
       [](TestBrowser& b, FakeLauncher& l) {
         l.Answer("PreExtractVelocity", IdleReplies().at("PreExtractVelocity"));
         Notify(b, GameState(3));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.run);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    OpenPage(browser);
    Notify(browser, offer);
    Notify(browser, GameState(3));
    Notify(browser, "{\"data\":{\"ret\":true,\"total\":4194304},\"type\":6}\n");
    launcher.Answer("PreDownloadVelocity", RunPoll(2));
    Press(browser, "btn-predownload-start");
    Press(browser, "btn-predownload-pause");
    ASSERT_TRUE(browser.WaitUntil(Visible("btn-predownload-resume"))) << browser.Eval(Text("predownload-status"));

    row.begin(browser, launcher);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(browser.WaitUntil(Visible("predownload-card") + " && " + TextHas("predownload-status", row.waits)))
        << browser.Eval(Text("predownload-status"));
    for (const char* button : {"btn-predownload-resume", "btn-predownload-pause", "btn-predownload-start"}) {
      EXPECT_EQ(browser.Eval(Visible(button)), "false") << button << " offered while " << row.run << " runs";
    }
    row.end(browser, launcher);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(browser.WaitUntil(Visible("btn-predownload-resume") + " && " + TextIs("predownload-status", "Pre-download paused.")))
        << browser.Eval(Text("predownload-status"));
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// A press the launcher refuses as busy (another run has become the current one) changes nothing on the card:
// the user hears what holds the folder, and the card stays where it was.
TEST(LauncherPage, ACardPressRefusedAsBusyLeavesTheCardAsItWas) {
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  Notify(browser, GameState(3));
  Notify(browser, "{\"data\":{\"ret\":true,\"total\":4194304},\"type\":6}\n");
  launcher.Answer("PreDownloadVelocity", RunPoll(2));
  Press(browser, "btn-predownload-start");
  ASSERT_TRUE(browser.WaitUntil(Visible("btn-predownload-pause")));
  launcher.Answer("StopPreDownload", "{\"busy\":\"repair\",\"message\":\"busy\"}\n");
  Press(browser, "btn-predownload-pause");
  EXPECT_TRUE(browser.WaitUntil(TextHas("status-detail", "It is repairing the game"))) << browser.Eval(Text("status-detail"));
  EXPECT_TRUE(browser.WaitUntil(TextIs("predownload-status", "Pre-downloading the next version…")))
      << browser.Eval(Text("predownload-status"));

  launcher.Answer("StopPreDownload", IdleReplies().at("StopPreDownload"));
  Press(browser, "btn-predownload-pause");
  ASSERT_TRUE(browser.WaitUntil(Visible("btn-predownload-resume")));
  launcher.Answer("RestartPreDownload", "{\"busy\":\"verify\",\"message\":\"busy\"}\n");
  launcher.ClearCalls();
  Press(browser, "btn-predownload-resume");
  EXPECT_TRUE(browser.WaitUntil(TextHas("status-detail", "It is verifying the game files"))) << browser.Eval(Text("status-detail"));
  EXPECT_EQ(launcher.ArgumentOf("RestartPreDownload"), std::optional<std::string>("{}"));
  EXPECT_TRUE(browser.WaitUntil(Visible("btn-predownload-resume") + " && " + TextIs("predownload-status", "Pre-download paused.")))
      << browser.Eval(Text("predownload-status"));
  EXPECT_EQ(browser.Eval(TextHas("predownload-status", "Pre-downloading")), "false");
  EXPECT_EQ(Errors(browser), "[]");
}

// A failed package install is tried again from the main button alone, and the ways out stay open; a
// package the launcher gave up (it failed its own check) ends the install for the update, which the main
// button then downloads, and is never told as installed.
// The launcher's answer to the check at start: a check whose run could not even start is a failure the
// user may try again, never a pre-download that is not offered.
TEST(LauncherPage, ThePreDownloadCardTellsACheckThatCouldNotStartFromNoneOffered) {
  struct Row {
    const char* name;
    std::string size;  // the size notification's data
    std::string says, never;
    bool retry;
  };
  const Row rows[] = {
      {"none offered", R"({"ret":false,"total":0})", "No pre-download is available right now",
       "could not continue", false},
      {"the run could not start", R"({"failed":true,"ret":false,"total":0})", "The pre-download could not continue",
       "No pre-download is available", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    OpenPage(browser);
    Notify(browser, GameState(3));
    Notify(browser, "{\"data\":" + row.size + ",\"type\":6}\n");
    ASSERT_TRUE(browser.WaitUntil(Visible("predownload-card") + " && " + TextHas("predownload-status", row.says)))
        << browser.Eval(Text("predownload-status"));
    EXPECT_EQ(browser.Eval(TextHas("predownload-status", row.never)), "false") << browser.Eval(Text("predownload-status"));
    if (row.retry) {
      EXPECT_EQ(browser.Eval(Pressable("btn-predownload-resume") + " && " + TextIs("btn-predownload-resume", "Retry")),
                "true");
    } else {
      EXPECT_EQ(browser.Eval(Visible("btn-predownload-resume")), "false");
    }
    EXPECT_EQ(Errors(browser), "[]");
  }
}

TEST(LauncherPage, AFailedPackageInstallShowsOneRetryAndAGivenUpPackageOffersTheUpdate) {
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  launcher.Answer("PreExtractVelocity", RunPoll(4));
  Notify(browser, GameState(5));
  Press(browser, "btn-main");
  ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Retry") + " && " +
                                TextIs("status-text", "Installing the update failed")));
  EXPECT_EQ(browser.Eval(Visible("btn-retry")), "false") << "a second Retry beside the main button";
  EXPECT_EQ(browser.Eval("['menu-check-update', 'menu-verify', 'menu-repair', 'menu-locate', 'menu-uninstall',"
                         " 'btn-settings-change-folder', 'btn-settings-locate']"
                         ".filter(id => document.getElementById(id).disabled).join(' ')"),
            "");

  launcher.Answer("PreExtractVelocity",
                  "{\"download_completed\":1,\"message\":\"success\",\"need_time\":0,\"package_dropped\":true,"
                  "\"str_cur\":0,\"str_total\":0,\"velocity\":0}\n");
  Press(browser, "btn-main");
  Notify(browser, GameState(2));
  EXPECT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'idle' && " + TextIs("btn-main-label", "Update") +
                                " && " + TextHas("status-detail", "damaged and has been removed")))
      << browser.Eval(Text("status-detail"));
  EXPECT_EQ(browser.Eval(ToastSays("Update installed")), "false");
  launcher.ClearCalls();
  launcher.Answer("DownloadVelocity", DownloadPoll(2, 1048576, 4194304));
  Press(browser, "btn-main");
  EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Updating"))) << browser.Eval(Text("btn-main-label"));
  EXPECT_TRUE(launcher.WasCalled("UpdateGame") && !launcher.WasCalled("PreExtractVelocity")) << launcher.Calls();
  EXPECT_EQ(Errors(browser), "[]");
}

// The settings show the close preference the launcher keeps: none kept is the default, which quits.
TEST(LauncherPage, TheSettingsShowTheClosePreferenceKept) {
  struct Row {
    const char* name;
    std::string kept;
    bool quits;
  };
  const Row rows[] = {{"none kept", "", true}, {"quit", "quit", true}, {"the tray", "tray", false}};
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  Notify(browser, GameState(3));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    launcher.Answer("GetTurnOffPreferences", "{\"message\":\"success\",\"preference\":\"" + row.kept + "\"}\n");
    launcher.ClearCalls();
    // Neither chosen: what shows next is what the page read.
    browser.Eval("(['set-close-quit', 'set-close-tray'].forEach(id => { document.getElementById(id).checked = false; }),"
                 " true)");
    Press(browser, "btn-settings");
    const std::string quit = row.quits ? "true" : "false", tray = row.quits ? "false" : "true";
    EXPECT_TRUE(browser.WaitUntil("document.getElementById('set-close-quit').checked === " + quit +
                                  " && document.getElementById('set-close-tray').checked === " + tray));
    Press(browser, "btn-settings-close");
    ASSERT_TRUE(browser.WaitUntil("!" + Visible("dlg-settings")));
  }
  EXPECT_EQ(Errors(browser), "[]");
}

TEST(LauncherPage, SpeedLimitOutsideItsRangeIsRefusedWithAMessage) {
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  Notify(browser, GameState(3));
  Press(browser, "btn-settings");
  ASSERT_TRUE(browser.WaitUntil(TextIs("set-speed-hint", "From 1 to 10000 MB/s (1 MB = 1,048,576 bytes)")));
  Change(browser, "set-speed-enabled", "e.checked = true");
  ASSERT_TRUE(WaitFor([&] { return launcher.WasCalled("SetspeedLimit"); }));
  for (const std::string typed : {"0", "20000", "2.5", ""}) {
    SCOPED_TRACE(typed);
    launcher.ClearCalls();
    Change(browser, "set-speed-value", "e.value = '" + typed + "'");
    EXPECT_TRUE(browser.WaitUntil(TextHas("set-speed-hint", "Enter a whole number from 1 to 10000") + " && " +
                                  "document.getElementById('set-speed-value').value === '" + typed + "'"));
    EXPECT_FALSE(launcher.WasCalled("SetspeedLimit"));
  }
  Change(browser, "set-speed-value", "e.value = '50'");
  EXPECT_TRUE(WaitFor([&] { return launcher.WasCalled("SetspeedLimit"); }));
  EXPECT_TRUE(browser.WaitUntil(TextIs("set-speed-hint", "From 1 to 10000 MB/s (1 MB = 1,048,576 bytes)")));
  // Each language names the unit the same way.
  Change(browser, "set-language", "e.value = 'zh-cn'");
  EXPECT_TRUE(browser.WaitUntil(TextHas("set-speed-hint", "1 MB = 1,048,576 字节")));
  Change(browser, "set-language", "e.value = 'zh-tw'");
  EXPECT_TRUE(browser.WaitUntil(TextHas("set-speed-hint", "1 MB = 1,048,576 位元組")));
  EXPECT_EQ(Errors(browser), "[]");
}

// The launcher takes the limit in bytes a second; the field is in MB/s of 1,048,576 bytes.
TEST(LauncherPage, SpeedLimitIsSentInBytesOfWholeMegabytes) {
  struct Row {
    const char* name;
    const char* control;
    std::string assignment;
    int status;
    int64_t size;
  } rows[] = {
      {"ticked with the field at its first 10", "set-speed-enabled", "e.checked = true", 1, 10 * 1048576LL},
      {"the least", "set-speed-value", "e.value = '1'", 1, 1048576},
      {"a common one", "set-speed-value", "e.value = '50'", 1, 50 * 1048576LL},
      {"the most, beyond 32 bits", "set-speed-value", "e.value = '10000'", 1, 10000 * 1048576LL},
      {"unticked keeps the size", "set-speed-enabled", "e.checked = false", 0, 10000 * 1048576LL},
  };
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  Notify(browser, GameState(3));
  Press(browser, "btn-settings");
  ASSERT_TRUE(browser.WaitUntil(TextIs("set-speed-hint", "From 1 to 10000 MB/s (1 MB = 1,048,576 bytes)")));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    launcher.ClearCalls();
    Change(browser, row.control, row.assignment);
    ASSERT_TRUE(WaitFor([&] { return !launcher.Arguments("SetspeedLimit").empty(); })) << launcher.Calls();
    const std::vector<std::string> sent = launcher.Arguments("SetspeedLimit");
    ASSERT_EQ(sent.size(), 1u);
    Json::Value argument;
    ASSERT_TRUE(ParseJsonText(sent[0], &argument)) << sent[0];
    EXPECT_TRUE(argument["status"].isInt() && argument["status"].asInt() == row.status) << sent[0];
    EXPECT_TRUE(argument["size"].isInt64() && argument["size"].asInt64() == row.size) << sent[0];
  }
  EXPECT_EQ(Errors(browser), "[]");
}

// Nothing of a closed dialog stays over the page: the next click reaches the control under it.
TEST(LauncherPage, ClosedDialogsLeaveNothingOnTop) {
  struct Row {
    std::string notify;               // the state the dialog is opened in
    std::vector<std::string> open;    // presses that open it
    std::string close;
  };
  const std::vector<Row> rows = {
      {GameState(3), {"btn-settings"}, "btn-settings-close"},
      {GameState(3), {"btn-menu", "menu-uninstall"}, "btn-uninstall-cancel"},
      {GameState(1), {"btn-main"}, "btn-install-cancel"},
      {"{\"data\":{\"info\":[],\"ret\":1},\"type\":7}\n", {}, "btn-launcher-update-later"},
  };
  const std::string main_on_top =
      "(() => { const r = document.getElementById('btn-main').getBoundingClientRect();"
      " const e = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
      " return !!e && !!e.closest('#btn-main'); })()";
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.close);
    Notify(browser, row.notify);
    for (const std::string& id : row.open) Press(browser, id);
    ASSERT_TRUE(browser.WaitUntil(Visible(row.close)));
    // Closed and hit-tested in one turn of the page: no time for a fade to end.
    EXPECT_EQ(browser.Eval("(() => { document.getElementById('" + row.close + "').click(); return " + main_on_top + "; })()"),
              "true");
  }
  EXPECT_EQ(Errors(browser), "[]");
}

// Quitting in the middle of a run asks first and names the run, whatever its kind, and what the next start
// makes of it (an uninstall is offered again, not continued); once that run has ended the open question no
// longer says it stops it. Closing to the tray or while idle does not ask.
TEST(LauncherPage, QuittingDuringARunAsksFirst) {
  struct Row {
    const char* name;
    std::string state;                                // the game state the run is started from
    std::vector<std::string> presses;                 // what starts it
    std::map<std::string, std::string> running;       // the launcher's answers while it runs
    std::string quit;                                 // what the question says
    std::string hint;                                 // what it says of the next start
    std::function<void(TestBrowser&, FakeLauncher&)> end;  // the run ends while the question is open
  };
  const auto idle = [](TestBrowser&, FakeLauncher& launcher) { launcher.Reset(); };
  const std::string checking = RepairPoll(2, 0, 0);
  const Row rows[] = {
      {"install", GameState(1), {"btn-main", "btn-install-confirm"}, {{"DownloadVelocity", DownloadPoll(2, 1048576, 4194304)}},
       "The game is still being downloaded. Quitting stops the download.",
       "It continues from where it stopped the next time you start the launcher.", idle},
      {"update", GameState(2), {"btn-main"}, {{"DownloadVelocity", DownloadPoll(2, 1048576, 4194304)}},
       "The game is still being updated. Quitting stops the update.",
       "It continues from where it stopped the next time you start the launcher.", idle},
      {"repair", GameState(6), {"btn-main"}, {{"GetFixGameInfo", checking}},
       "The game is still being repaired. Quitting stops the repair.",
       "It continues from where it stopped the next time you start the launcher.", idle},
      {"verify", GameState(3), {"btn-menu", "menu-verify"}, {{"GetVerifyGameInfo", checking}},
       "The game files are still being verified. Quitting stops the verification.",
       "It continues from where it stopped the next time you start the launcher.", idle},
      {"pre-download", GameState(3), {"btn-menu", "menu-predownload"},
       {{"GetPreDownloadInfo", "{\"message\":\"正在下载，不要重复调用\"}\n"}, {"PreDownloadVelocity", RunPoll(2)}},
       "The next version is still being pre-downloaded. Quitting stops it.",
       "It continues from where it stopped the next time you start the launcher.", idle},
      {"package install", GameStateWithPackage(5, "1.0.3"), {"btn-main"}, {{"PreExtractVelocity", RunPoll(2)}},
       "The update is still being installed. Quitting stops it.",
       "It continues from where it stopped the next time you start the launcher.", idle},
      {"uninstall", GameState(3), {"btn-menu", "menu-uninstall", "btn-uninstall-confirm"}, {},
       "The game is still being uninstalled. Quitting stops the uninstall.",
       "What is left of the game is offered for uninstalling the next time you start the launcher.",
       [](TestBrowser& browser, FakeLauncher&) { Notify(browser, "{\"data\":{\"ret\":true},\"type\":3}\n"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    OpenPage(browser);
    Notify(browser, ConfigOf("1.0.3"));
    Notify(browser, row.state);
    // Answered from now on: a page that starts finds no run going on.
    for (const auto& [name, reply] : row.running) launcher.Answer(name, reply);
    for (const std::string& id : row.presses) Press(browser, id);
    ASSERT_TRUE(browser.WaitUntil("document.body.dataset.activity !== 'idle' || Quor.predownload.running()"));
    Press(browser, "btn-close");
    ASSERT_TRUE(browser.WaitUntil(Visible("dlg-quit") + " && " + TextIs("quit-text", row.quit)))
        << browser.Eval(Text("quit-text"));
    EXPECT_EQ(browser.Eval(Visible("quit-hint") + " && " + Text("quit-hint")), row.hint);
    Press(browser, "btn-quit-cancel");
    ASSERT_TRUE(browser.WaitUntil("!" + Visible("dlg-quit")));
    EXPECT_FALSE(launcher.WasCalled("WndClose")) << "Cancel closed the launcher";
    Press(browser, "btn-close");
    ASSERT_TRUE(browser.WaitUntil(Visible("dlg-quit")));
    row.end(browser, launcher);
    EXPECT_TRUE(browser.WaitUntil(TextIs("quit-text", "Nothing is running any more: quitting stops nothing.") + " && !" +
                                  Visible("quit-hint")))
        << browser.Eval(Text("quit-text"));
    Press(browser, "btn-quit-confirm");
    EXPECT_TRUE(WaitFor([&] { return launcher.WasCalled("WndClose"); }));
    EXPECT_EQ(Errors(browser), "[]");
  }

  // Closing to the tray keeps the run going: no question.
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  launcher.Answer("DownloadVelocity", DownloadPoll(2, 1048576, 4194304));
  OpenPage(browser);
  Notify(browser, GameState(4));
  ASSERT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'download'"));
  launcher.Answer("GetTurnOffPreferences", "{\"message\":\"success\",\"preference\":\"tray\"}\n");
  Press(browser, "btn-close");
  EXPECT_TRUE(WaitFor([&] { return launcher.WasCalled("WndClose"); }));
  EXPECT_EQ(browser.Eval(Visible("dlg-quit")), "false");
  EXPECT_EQ(Errors(browser), "[]");
}

// A half-downloaded game lies in its folder as an installed one does: moving the folder asks first too.
TEST(LauncherPage, ChangingTheFolderOfAHalfDownloadedGameAsksFirst) {
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  launcher.Answer("GetGameInfo", "{\"game_size\":0,\"installation_time\":\"\",\"message\":\"success\",\"version\":\"00.00.001\"}\n");
  OpenPage(browser);
  Notify(browser, GameState(4));
  ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Resume install")));
  Press(browser, "btn-settings");
  launcher.ClearCalls();
  Press(browser, "btn-settings-change-folder");
  ASSERT_TRUE(browser.WaitUntil(Visible("dlg-folder") + " && " + TextHas("folder-text", "downloaded again (1.00 GB)")));
  EXPECT_FALSE(launcher.WasCalled("SelectFolderDialog")) << "the folder changed before the user said so";
  Press(browser, "btn-folder-cancel");
  ASSERT_TRUE(browser.WaitUntil("!" + Visible("dlg-folder")));
  EXPECT_FALSE(launcher.WasCalled("SelectFolderDialog")) << "cancel changed the folder";
  EXPECT_EQ(Errors(browser), "[]");
}

// Resuming an interrupted download says what it continues: the first install, or the update of an
// installed game, from its start to its end.
TEST(LauncherPage, AResumedDownloadSaysWhetherItInstallsOrUpdates) {
  struct Row {
    const char* name;
    std::string version;  // as "GetGameInfo" answers; "00.00.001" while no version is installed
    std::string resume, interrupted;  // the main button and the status before the download resumes
    bool chips;                       // the installed version's chips show
    std::string status, label, quit, done;
    std::string otherStatus, otherDone;  // what the other kind of run says
  };
  const Row rows[] = {
      {"the first install", "00.00.001", "Resume install", "The installation was interrupted", false,
       "Downloading game files", "Downloading", "Quitting stops the download", "Installation complete", "Updating",
       "Update complete"},
      {"an update", "1.0.2", "Resume update", "The update was interrupted", true, "Updating the game", "Updating",
       "Quitting stops the update", "Update complete", "Downloading game files", "Installation complete"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer("GetGameInfo", "{\"game_size\":1048576,\"installation_time\":\"2026-12-01\",\"message\":\"success\","
                                   "\"version\":\"" + row.version + "\"}\n");
    OpenPage(browser);
    Notify(browser, GameState(4));
    // The page has read what is installed.
    ASSERT_TRUE(browser.WaitUntil("Quor.game.state.installedVersion === '" +
                                  (row.version == "00.00.001" ? std::string() : row.version) + "'"));
    EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", row.resume) + " && " + TextHas("status-text", row.interrupted) +
                                  " && " + (row.chips ? "" : "!") + Visible("game-info")))
        << browser.Eval(Text("btn-main-label") + " + ' / ' + " + Text("status-text"));
    if (row.chips) {
      EXPECT_EQ(browser.Eval(Text("info-version")), row.version);
    }
    launcher.Answer("DownloadVelocity", DownloadPoll(2, 1048576, 4194304));
    Press(browser, "btn-main");
    ASSERT_TRUE(browser.WaitUntil(TextIs("status-text", row.status) + " && " + TextIs("btn-main-label", row.label) + " && " +
                                  TextIs("progress-bytes", "1.00 MB of 4.00 MB downloaded")));
    EXPECT_EQ(browser.Eval(PageSays(row.otherStatus)), "false");
    Press(browser, "btn-close");
    EXPECT_TRUE(browser.WaitUntil(Visible("dlg-quit") + " && " + TextHas("quit-text", row.quit)));
    Press(browser, "btn-quit-cancel");
    ASSERT_TRUE(browser.WaitUntil("!" + Visible("dlg-quit")));
    launcher.Answer("DownloadVelocity", IdleReplies().at("DownloadVelocity"));
    EXPECT_TRUE(browser.WaitUntil(ToastSays(row.done)));
    EXPECT_EQ(browser.Eval(ToastSays(row.otherDone)), "false");
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// An interrupted run is named and resumed as what the launcher recorded ("resume_kind"), whatever version is
// installed: an install as an install, an update as an update, a repair as a repair, in the page's language.
TEST(LauncherPage, AnInterruptedRunIsNamedAndResumedAsWhatItWas) {
  struct Kind {
    const char* kind;
    const char* installed;  // "GetGameInfo"'s version, which alone would make the page guess the other way
    std::map<std::string, std::pair<std::string, std::string>> texts;  // language: main button, status
  };
  const Kind kinds[] = {
      {"install", "1.0.2",
       {{"en-us", {"Resume install", "The installation was interrupted"}},
        {"zh-cn", {"继续安装", "安装已中断"}},
        {"zh-tw", {"繼續安裝", "安裝已中斷"}}}},
      {"update", "00.00.001",
       {{"en-us", {"Resume update", "The update was interrupted"}},
        {"zh-cn", {"继续更新", "更新已中断"}},
        {"zh-tw", {"繼續更新", "更新已中斷"}}}},
      {"repair", "1.0.2",
       {{"en-us", {"Resume repair", "The repair was interrupted"}},
        {"zh-cn", {"继续修复", "修复已中断"}},
        {"zh-tw", {"繼續修復", "修復已中斷"}}}},
  };
  const std::map<std::string, std::string> repaired = {
      {"en-us", "Repair complete"}, {"zh-cn", "修复完成"}, {"zh-tw", "修復完成"}};
  for (const std::string language : {"en-us", "zh-cn", "zh-tw"}) {
    SCOPED_TRACE(language);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer("GetLanguage", "{\"language\":\"" + language + "\",\"message\":\"success\"}\n");
    OpenPage(browser);
    for (const Kind& k : kinds) {
      SCOPED_TRACE(k.kind);
      launcher.Answer("GetGameInfo", "{\"game_size\":1048576,\"installation_time\":\"2026-12-01\",\"message\":\"success\","
                                     "\"version\":\"" + std::string(k.installed) + "\"}\n");
      std::string state = GameState(4);
      state.insert(state.find("\"install_drive\""), "\"resume_kind\":\"" + std::string(k.kind) + "\",");
      Notify(browser, state);
      const auto& [label, status] = k.texts.at(language);
      EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", label) + " && " + TextHas("status-text", status) +
                                    " && Quor.game.state.installedVersion === '" +
                                    (std::string(k.installed) == "00.00.001" ? "" : k.installed) + "'"))
          << browser.Eval(Text("btn-main-label") + " + ' / ' + " + Text("status-text"));
    }
    // The repair, notified last, resumes as a repair and ends as one.
    launcher.Answer("GetFixGameInfo", RepairPoll(3, 0, 1048576));
    launcher.ClearCalls();
    Press(browser, "btn-main");
    ASSERT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'repair'"));
    EXPECT_TRUE(launcher.WasCalled("FixGameStart"));
    EXPECT_FALSE(launcher.WasCalled("NewDownload")) << launcher.Calls();
    launcher.Answer("GetFixGameInfo", RepairPoll(0, 1048576, 1048576, 1));
    EXPECT_TRUE(browser.WaitUntil(ToastSays(repaired.at(language)) + " && document.body.dataset.activity === 'idle' && " +
                                  "document.getElementById('btn-main').dataset.action === 'play'"))
        << browser.Eval("document.getElementById('toasts').innerText");
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// A resumed download is told at its end as what it resumed, also when the launcher tells the end (the run's
// end and the installed game's state) before its answer to the start reaches the page: a short update on a
// busy machine does.
TEST(LauncherPage, AResumedRunEndsAsWhatItWasWhenItsEndComesBeforeItsStartAnswer) {
  struct Row {
    const char* kind;
    const char* done;
  };
  const Row rows[] = {{"update", "Update complete"}, {"install", "Installation complete"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    OpenPage(browser);
    std::string state = GameState(4);
    state.insert(state.find("\"install_drive\""), "\"resume_kind\":\"" + std::string(row.kind) + "\",");
    Notify(browser, state);
    launcher.Hold("NewDownload");
    Press(browser, "btn-main");
    ASSERT_TRUE(browser.WaitUntil("document.getElementById('btn-main').disabled"));
    Notify(browser, "{\"data\":null,\"type\":8}\n");
    Notify(browser, GameState(3));
    ASSERT_TRUE(launcher.Release("NewDownload", R"({"message":"success"})"));
    EXPECT_TRUE(browser.WaitUntil(ToastSays(row.done) + " && document.body.dataset.activity === 'idle' && " +
                                  "document.getElementById('btn-main').dataset.action === 'play'"))
        << browser.Eval("document.getElementById('toasts').innerText + ' / ' + document.body.dataset.activity");
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// The controls of a running download, and of the same download once paused, say what they do in the page's
// language.
TEST(LauncherPage, TheControlsOfADownloadSpeakThePageLanguage) {
  struct Row {
    std::string language;
    bool paused;  // after the user paused the download
    std::string control, label;
  };
  const Row rows[] = {
      {"en-us", false, "btn-pause", "Pause"},  {"en-us", false, "btn-main-label", "Downloading"},
      {"en-us", true, "btn-resume", "Resume"}, {"en-us", true, "btn-main-label", "Resume"},
      {"zh-cn", false, "btn-pause", "暂停"},   {"zh-cn", false, "btn-main-label", "下载中"},
      {"zh-cn", true, "btn-resume", "继续"},   {"zh-cn", true, "btn-main-label", "继续"},
      {"zh-tw", false, "btn-pause", "暫停"},   {"zh-tw", false, "btn-main-label", "下載中"},
      {"zh-tw", true, "btn-resume", "繼續"},   {"zh-tw", true, "btn-main-label", "繼續"},
  };
  for (const std::string language : {"en-us", "zh-cn", "zh-tw"}) {
    SCOPED_TRACE(language);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer("GetLanguage", "{\"language\":\"" + language + "\",\"message\":\"success\"}\n");
    OpenPage(browser);
    Notify(browser, GameState(1));
    Press(browser, "btn-main");
    launcher.Answer("DownloadVelocity", DownloadPoll(2, 1048576, 4194304));
    Press(browser, "btn-install-confirm");
    ASSERT_TRUE(browser.WaitUntil(Visible("btn-pause"))) << "the download does not run";
    for (const bool paused : {false, true}) {
      if (paused) {
        launcher.Answer("DownloadVelocity", DownloadPoll(3, 1048576, 4194304));
        Press(browser, "btn-pause");
        ASSERT_TRUE(browser.WaitUntil(Visible("btn-resume"))) << "the download was not paused";
      }
      for (const Row& row : rows) {
        if (row.language != language || row.paused != paused) continue;
        SCOPED_TRACE(row.control);
        const std::string label = "document.getElementById('" + row.control + "').innerText.trim()";
        EXPECT_TRUE(browser.WaitUntil(Visible(row.control) + " && " + label + " === '" + row.label + "'"))
            << browser.Eval(label);
      }
    }
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// A settings file the launcher could not read is told once, with where the damaged text was kept; settings
// it cannot save are told with the file that cannot be written.
TEST(LauncherPage, SettingsNoticesAreToldInThePageLanguage) {
  struct Row {
    std::string language, notice;
    std::string slot, title, text;  // text "": no second line
  };
  const Row rows[] = {
      {"en-us", "{\"data\":{\"damaged_copy\":\"/home/player/.local/share/OstralinCache.quor.bad\"},\"type\":12}\n",
       "settings-reset", "The launcher’s settings could not be read and were reset",
       "The damaged file was kept as /home/player/.local/share/OstralinCache.quor.bad"},
      {"zh-cn", "{\"data\":{\"damaged_copy\":\"/home/player/OstralinCache.quor.bad\"},\"type\":12}\n",
       "settings-reset", "启动器设置无法读取，已重置", "损坏的文件已保存为 /home/player/OstralinCache.quor.bad"},
      {"zh-tw", "{\"data\":{\"damaged_copy\":\"\"},\"type\":12}\n", "settings-reset", "啟動器設定無法讀取，已重設",
       ""},
      {"en-us", "{\"data\":{\"path\":\"/home/player/OstralinCache.quor\"},\"type\":16}\n", "settings-unsaved",
       "The launcher’s settings cannot be saved",
       "Changes are not kept: /home/player/OstralinCache.quor cannot be written"},
      {"zh-cn", "{\"data\":{\"path\":\"/home/player/OstralinCache.quor\"},\"type\":16}\n", "settings-unsaved",
       "启动器设置无法保存", "更改不会被保存：/home/player/OstralinCache.quor 无法写入"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language + " " + row.slot);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer("GetLanguage", "{\"language\":\"" + row.language + "\",\"message\":\"success\"}\n");
    OpenPage(browser);
    Notify(browser, row.notice);
    Notify(browser, GameState(3));
    EXPECT_TRUE(browser.WaitUntil(ToastSays(row.title))) << browser.Eval("document.getElementById('toasts').innerText");
    EXPECT_EQ(browser.Eval("[...document.querySelectorAll('#toasts .toast[data-slot=\"" + row.slot +
                           "\"] .toast-text')].map(e => e.textContent).join('|')"),
              row.text);
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// Notices never lie over what the user may press: not over an open dialog, nor the pre-download card, the
// dock or the title bar's buttons, at the launcher's usual size and at a small one, while they are still
// shown (visible and not covered themselves).
TEST(LauncherPage, NoticesNeverCoverAnOpenDialogTheCardOrAButton) {
  // The part of each notice that shows (cut by its scrolling ancestors and the window), that is on top at its
  // centre, and which guarded areas it meets: the topmost open dialog, else the card, dock and title bar.
  const std::string overlaps =
      "(() => {"
      " const shows = e => !!e && e.getClientRects().length > 0;"
      " const part = el => { const r = el.getBoundingClientRect();"
      "   let b = {l: Math.max(r.left, 0), t: Math.max(r.top, 0), r: Math.min(r.right, innerWidth), b: Math.min(r.bottom, innerHeight)};"
      "   for (let p = el.parentElement; p; p = p.parentElement) {"
      "     if (getComputedStyle(p).overflow === 'visible') continue;"
      "     const q = p.getBoundingClientRect();"
      "     b = {l: Math.max(b.l, q.left), t: Math.max(b.t, q.top), r: Math.min(b.r, q.right), b: Math.min(b.b, q.bottom)}; }"
      "   return b; };"
      " const notices = [...document.querySelectorAll('#toasts .toast')].map(el => ({el, b: part(el)}))"
      "   .filter(n => n.b.r - n.b.l > 1 && n.b.b - n.b.t > 1);"
      " const onTop = notices.filter(n => { const c = document.elementFromPoint((n.b.l + n.b.r) / 2, (n.b.t + n.b.b) / 2);"
      "   return !!c && n.el.contains(c); }).length;"
      " const dialogs = [...document.querySelectorAll('.dialog-backdrop')].filter(shows)"
      "   .sort((a, b) => Number(b.style.zIndex) - Number(a.style.zIndex));"
      " const guarded = dialogs.length ? [dialogs[0].querySelector('.dialog')]"
      "   : [...document.querySelectorAll('#predownload-card, #dock, #titlebar button, #banner')].filter(shows);"
      " const over = [];"
      " for (const n of notices) for (const g of guarded) { const r = g.getBoundingClientRect();"
      "   if (n.b.l < r.right && r.left < n.b.r && n.b.t < r.bottom && r.top < n.b.b)"
      "     over.push((n.el.innerText.split('\\n')[1] || '') + ' over ' + (g.id || g.className)); }"
      " return JSON.stringify({shown: notices.length, onTop: onTop, over: over}); })()";
  struct Size {
    int width;
    int height;
  };
  // 960x600 is the smallest layout the page has rules for; the window itself sets no minimum.
  for (const Size size : {Size{1280, 800}, Size{960, 600}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.FailWith("OpenFolder", "{\"message\":\"no folder opener\",\"path\":\"/home/player/Ostralin\"}\n");
    launcher.FailWith("SetDXVersion", R"({ "message": "参数异常." })");
    OpenPage(browser);
    browsertest::RunOnUi([&browser, size] { gtk_window_resize(browser.control().GetWindow(), size.width, size.height); });
    ASSERT_TRUE(browser.WaitUntil("innerWidth === " + std::to_string(size.width) +
                                  " && innerHeight === " + std::to_string(size.height)))
        << browser.Eval("innerWidth + 'x' + innerHeight");
    Notify(browser, GameState(3));

    // Settings with every kind of notice it makes showing.
    Press(browser, "btn-settings");
    Change(browser, "set-autostart", "e.checked = true");
    ASSERT_TRUE(browser.WaitUntil(ToastSays("Setting saved")));
    Press(browser, "btn-check-launcher");
    ASSERT_TRUE(browser.WaitUntil(ToastSays("Checking for a launcher update")));
    Notify(browser, "{\"data\":{\"info\":[],\"ret\":2},\"type\":7}\n");
    ASSERT_TRUE(browser.WaitUntil(ToastSays("launcher is up to date")));
    Change(browser, "set-dx-d3d11", "e.checked = true");
    ASSERT_TRUE(browser.WaitUntil(ToastSays("Could not save the setting")));
    Press(browser, "btn-settings-open-folder");
    ASSERT_TRUE(browser.WaitUntil(ToastSays("Open the folder yourself")));
    // Looked at in one turn of the page, while every notice still shows.
    std::string seen = browser.Eval("(() => { const o = " + overlaps + "; return o + ' ' + " +
                                    Pressable("btn-settings-close") + "; })()");
    EXPECT_NE(seen.find("\"over\":[]"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("\"onTop\":0"), std::string::npos) << "no notice can be seen: " << seen;
    EXPECT_EQ(seen.substr(seen.size() - 4), "true") << "the dialog's close button cannot be pressed: " << seen;
    Press(browser, "btn-settings-close");

    // The pre-download card and the dock with notices showing.
    Notify(browser, "{\"data\":{\"ret\":true,\"total\":7340032},\"type\":6}\n");
    ASSERT_TRUE(browser.WaitUntil(Visible("btn-predownload-start")));
    Press(browser, "btn-menu");
    Press(browser, "menu-open-folder");
    Press(browser, "btn-menu");
    Press(browser, "menu-check-update");
    ASSERT_TRUE(browser.WaitUntil(ToastSays("Checking for a game update")));
    // The check uses the game folder: the card waits for it and offers only to be dismissed meanwhile.
    seen = browser.Eval("(() => { const o = " + overlaps + "; return o + ' ' + " + Visible("btn-predownload-start") +
                        " + ' ' + " + Pressable("btn-predownload-dismiss") + "; })()");
    EXPECT_NE(seen.find("\"over\":[]"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("\"onTop\":0"), std::string::npos) << "no notice can be seen: " << seen;
    EXPECT_EQ(seen.substr(seen.size() - 10), "false true") << "a card button cannot be pressed: " << seen;
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// A first install that ran out of space says the disk is full, in the page's language, and what it wrote can be
// uninstalled beside Retry; the game is then offered for install again. Nothing is installed to check. The few
// files of a small install are gone before the launcher's reply reaches the page: its result may come first.
TEST(LauncherPage, AFirstInstallThatFilledTheDiskSaysSoAndWhatItWroteCanBeUninstalled) {
  struct Row {
    const char* language;
    std::string detail, never;
    bool resultBeforeReply;
  };
  const Row rows[] = {
      {"en-us", "The disk is full", "Check the free space and that the game folder may be written to", false},
      {"zh-cn", "磁盘已满", "是否可写入", true},
      {"zh-tw", "磁碟已滿", "是否可寫入", false},
  };
  const std::string enabled = "(id => !document.getElementById(id).disabled)";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Answer("GetLanguage", std::string("{\"language\":\"") + row.language + "\",\"message\":\"success\"}\n");
    OpenPage(browser);
    Notify(browser, GameState(1));
    launcher.Answer("DownloadVelocity", DownloadPoll(4, 1048576, 4194304, 1, "写入文件失败，磁盘空间已满"));
    Press(browser, "btn-main");
    Press(browser, "btn-install-confirm");
    ASSERT_TRUE(browser.WaitUntil(TextHas("status-detail", row.detail) + " && " + Visible("btn-retry")))
        << browser.Eval(Text("status-detail"));
    EXPECT_EQ(browser.Eval(TextHas("status-detail", row.never)), "false") << browser.Eval(Text("status-detail"));
    EXPECT_EQ(browser.Eval("['menu-uninstall', 'menu-open-folder', 'menu-locate', 'btn-settings-change-folder']"
                           ".filter(id => document.getElementById(id).disabled).join(' ')"),
              "");
    EXPECT_EQ(browser.Eval("['menu-verify', 'menu-repair'].filter(" + enabled + ").join(' ')"), "");

    if (row.resultBeforeReply) launcher.Hold("UninstallGame");
    Press(browser, "btn-menu");
    Press(browser, "menu-uninstall");
    Press(browser, "btn-uninstall-confirm");
    if (row.resultBeforeReply) {
      ASSERT_TRUE(WaitFor([&] { return launcher.WasCalled("UninstallGame"); }));
      Notify(browser, "{\"data\":{\"ret\":true},\"type\":3}\n");
      Notify(browser, GameState(1));
      ASSERT_TRUE(launcher.Release("UninstallGame", "{\"game_run\":0,\"message\":\"success\"}\n"));
    } else {
      ASSERT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'uninstall'"));
      EXPECT_EQ(browser.Eval(Visible("btn-retry")), "false") << "the failed run stayed beside the uninstall";
      Notify(browser, "{\"data\":{\"ret\":true},\"type\":3}\n");
      Notify(browser, GameState(1));
    }
    EXPECT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'idle' && " +
                                  std::string("document.getElementById('btn-main').dataset.action === 'install' && ") +
                                  TextIs("status-detail", "") + " && !" + enabled + "('menu-uninstall')"))
        << browser.Eval("document.body.dataset.activity + ' / ' + " + Text("status-text") + " + ' / ' + " +
                        Text("status-detail"));
    EXPECT_EQ(browser.Eval(Visible("btn-retry")), "false");
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// The reply to an uninstall and its result keep no order. A first uninstall whose result came first leaves
// nothing behind for the next one in the same session, which shows its progress until its own result.
TEST(LauncherPage, ASecondUninstallShowsItsProgressWhateverOrderTheFirstEndedIn) {
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  const std::string idle = "document.body.dataset.activity === 'idle' && " + TextIs("status-text", "Not installed");
  for (const bool resultBeforeReply : {true, false}) {
    SCOPED_TRACE(resultBeforeReply ? "result before reply" : "reply before result");
    Notify(browser, GameState(3));
    ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Play")));
    if (resultBeforeReply) launcher.Hold("UninstallGame");
    Press(browser, "btn-menu");
    Press(browser, "menu-uninstall");
    Press(browser, "btn-uninstall-confirm");
    if (resultBeforeReply) {
      ASSERT_TRUE(WaitFor([&] { return launcher.WasCalled("UninstallGame"); }));
      Notify(browser, "{\"data\":{\"ret\":true},\"type\":3}\n");
      Notify(browser, GameState(1));
      ASSERT_TRUE(launcher.Release("UninstallGame", "{\"game_run\":0,\"message\":\"success\"}\n"));
    } else {
      ASSERT_TRUE(browser.WaitUntil(TextIs("status-text", "Uninstalling…") +
                                    " && document.body.dataset.activity === 'uninstall'"))
          << "no progress while the files are removed: " << browser.Eval(Text("status-text"));
      Notify(browser, "{\"data\":{\"ret\":true},\"type\":3}\n");
      Notify(browser, GameState(1));
    }
    ASSERT_TRUE(browser.WaitUntil(idle)) << browser.Eval(Text("status-text"));
  }
  EXPECT_EQ(Errors(browser), "[]");
}

// Nothing installed, yet the game folder still holds files (an uninstall stopped part way): the menu
// offers the uninstall again, and only then.
TEST(LauncherPage, FilesLeftByAnInterruptedUninstallCanBeUninstalled) {
  const std::string uninstallEnabled = "!document.getElementById('menu-uninstall').disabled";
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  Notify(browser, GameState(1));
  ASSERT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Install")));
  EXPECT_EQ(browser.Eval(uninstallEnabled), "false") << "nothing to uninstall";

  EXPECT_TRUE(browser.WaitUntil(TextIs("status-text", "Not installed") + " && " + TextIs("status-detail", "")));

  Notify(browser, "{\"data\":{\"game_package_size\":1073741824,\"game_state\":1,\"install_drive\":4294967296,"
                  "\"leftover_files\":true,\"pre_download_install\":2},\"type\":1}\n");
  ASSERT_TRUE(browser.WaitUntil(uninstallEnabled + " && " + TextIs("btn-main-label", "Install")));
  EXPECT_TRUE(browser.WaitUntil(TextHas("status-text", "files of the game remain") + " && " +
                                TextHas("status-detail", "Uninstall") + " && " + TextHas("status-detail", "removes them")))
      << browser.Eval(Text("status-text") + " + ' / ' + " + Text("status-detail"));
  Press(browser, "btn-menu");
  Press(browser, "menu-uninstall");
  Press(browser, "btn-uninstall-confirm");
  ASSERT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'uninstall'"));
  EXPECT_TRUE(launcher.WasCalled("UninstallGame"));
  Notify(browser, "{\"data\":{\"ret\":true},\"type\":3}\n");
  EXPECT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'idle' && !(" + uninstallEnabled + ")"));
  EXPECT_TRUE(browser.WaitUntil(TextIs("status-text", "Not installed") + " && " + TextIs("status-detail", "")));
  EXPECT_EQ(Errors(browser), "[]");
}

// The game folder can be opened from the menu and from the settings alike, and only while it holds the game.
TEST(LauncherPage, TheGameFolderOpensOnlyWhileItHoldsTheGame) {
  struct Row {
    const char* name;
    std::string notify;
    bool opens;
  };
  const Row rows[] = {
      {"not installed", GameState(1), false},
      {"files left by an uninstall",
       "{\"data\":{\"game_package_size\":1073741824,\"game_state\":1,\"install_drive\":4294967296,"
       "\"leftover_files\":true,\"pre_download_install\":2},\"type\":1}\n",
       true},
      {"installed", GameState(3), true},
      {"interrupted download", GameState(4), true},
      {"offline without a game", "{\"data\":{\"game_state\":8},\"type\":1}\n", false},
  };
  const std::string enabled = "(id => !document.getElementById(id).disabled)";
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  Press(browser, "btn-settings");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Notify(browser, row.notify);
    const std::string want = row.opens ? "true" : "false";
    EXPECT_TRUE(browser.WaitUntil(enabled + "('btn-settings-open-folder') === " + want + " && " + enabled +
                                  "('menu-open-folder') === " + want));
  }
  EXPECT_EQ(Errors(browser), "[]");
}

// The end of an install never steps back: once the files are unpacked, the time the launcher takes to
// record the install still reads as unpacking, with nothing to wait for. The bar is the whole install's: the
// bytes downloaded and those unpacked.
TEST(LauncherPage, TheEndOfAnInstallNeverGoesBackToDownloading) {
  const auto downloaded = [](int status) {
    return "{\"download_completed\":" + std::to_string(status) +
           ",\"download_error_code\":0,\"download_error_message\":\"\",\"message\":\"success\",\"need_time\":0,"
           "\"network_download_completed\":true,\"str_cur\":4194304,\"str_total\":4194304,\"velocity\":0}\n";
  };
  const auto unpacked = [](bool active, int cur) {
    return std::string("{\"decompress_active\":") + (active ? "true" : "false") +
           ",\"download_completed\":2,\"message\":\"success\",\"need_time\":1,\"str_cur\":" + std::to_string(cur) +
           ",\"str_total\":100,\"velocity\":" + (active ? "10" : "0") + "}\n";
  };
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  Notify(browser, GameState(1));
  launcher.Answer("DownloadVelocity", DownloadPoll(2, 1048576, 4194304));
  Press(browser, "btn-main");
  Press(browser, "btn-install-confirm");
  ASSERT_TRUE(browser.WaitUntil(TextIs("status-text", "Downloading game files")));
  launcher.Answer("DownloadVelocity", downloaded(2));
  launcher.Answer("DecompressVelocity", unpacked(true, 90));
  ASSERT_TRUE(browser.WaitUntil(TextIs("status-text", "Unpacking game files") + " && " + TextIs("progress-percent", "95%")));

  // Unpacked; the launcher still records the install. Two polls later one has surely been shown.
  launcher.Answer("DecompressVelocity", unpacked(false, 100));
  launcher.ClearCalls();
  ASSERT_TRUE(WaitFor([&] {
    const std::string calls = launcher.Calls();
    return calls.find("DownloadVelocity") != calls.rfind("DownloadVelocity");
  }));
  EXPECT_EQ(browser.Eval(Text("status-text") + " + ' / ' + " + Text("progress-phase") + " + ' ' + " +
                         Text("progress-percent") + " + ' / ' + " + Text("progress-speed")),
            "Unpacking game files / Unpacking 100% / ");
  EXPECT_EQ(browser.Eval(PageSays("Downloading") + " || " + PageSays("Waiting for data")), "false");

  launcher.Answer("DownloadVelocity", IdleReplies().at("DownloadVelocity"));
  launcher.Answer("DecompressVelocity", IdleReplies().at("DecompressVelocity"));
  EXPECT_TRUE(browser.WaitUntil(ToastSays("Installation complete")));
  EXPECT_EQ(Errors(browser), "[]");
}

// A double-click is one press: when its first click turns the control under the pointer into another one,
// the second click does not press that one. A click of its own on the new control does.
TEST(LauncherPage, TheSecondClickOfADoubleClickDoesNotPressWhatItsFirstClickMade) {
  struct Row {
    const char* name;
    std::string poll_function;  // answers paused once the pause has been asked for
    std::string paused_poll;
    int game_state;
    std::vector<std::string> start;  // presses that start the run
    std::string pause_function, resume_function;
  };
  const Row rows[] = {
      {"download", "DownloadVelocity", DownloadPoll(3, 1048576, 4194304), 1, {"btn-main", "btn-install-confirm"},
       "StopDownload", "RestartDownload"},
      {"package install", "PreExtractVelocity", RunPoll(3), 5, {"btn-main"}, "StopPreDownloadInstall",
       "RestartPreDownloadInstall"},
  };
  // A click as a mouse makes it: e.detail counts the clicks of one double-click.
  const auto click = [](const std::string& id, int count) {
    return "document.getElementById('" + id + "').dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, detail: " +
           std::to_string(count) + "}))";
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    OpenPage(browser);
    launcher.Answer("DownloadVelocity", DownloadPoll(2, 1048576, 4194304));
    launcher.Answer("PreExtractVelocity", RunPoll(2));
    Notify(browser, GameState(row.game_state));
    for (const std::string& id : row.start) Press(browser, id);
    ASSERT_TRUE(browser.WaitUntil(Pressable("btn-pause")));
    browser.Eval(click("btn-pause", 1));
    ASSERT_TRUE(WaitFor([&] { return launcher.WasCalled(row.pause_function); }));
    launcher.Answer(row.poll_function, row.paused_poll);
    ASSERT_TRUE(browser.WaitUntil(Pressable("btn-resume") + " && " + TextIs("status-text", "Paused")));
    // The second click of the double-click lands where Pause was; Resume would disable itself at once.
    EXPECT_EQ(browser.Eval("(() => { " + click("btn-resume", 2) + "; return document.getElementById('btn-resume').disabled; })()"),
              "false");
    // A later click of its own resumes, and it alone.
    launcher.Answer(row.poll_function, row.poll_function == "DownloadVelocity" ? DownloadPoll(2, 1048576, 4194304) : RunPoll(2));
    browser.Eval(click("btn-resume", 1));
    ASSERT_TRUE(WaitFor([&] { return launcher.WasCalled(row.resume_function); }));
    ASSERT_TRUE(browser.WaitUntil(Pressable("btn-pause")));
    const std::string calls = launcher.Calls();
    EXPECT_EQ(calls.find(row.resume_function), calls.rfind(row.resume_function)) << calls;
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// A failed download's advice ("… then press Retry") belongs to that download: an uninstall after it shows
// none of it, while it runs nor after it fails.
TEST(LauncherPage, AnUninstallAfterAFailedDownloadShowsNoRetryAdvice) {
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  launcher.Answer("DownloadVelocity", DownloadPoll(4, 1048576, 4194304, 1));
  OpenPage(browser);
  Notify(browser, GameState(4));
  Press(browser, "btn-main");
  ASSERT_TRUE(browser.WaitUntil(TextHas("status-detail", "then press Retry")));
  Press(browser, "btn-menu");
  Press(browser, "menu-uninstall");
  Press(browser, "btn-uninstall-confirm");
  ASSERT_TRUE(browser.WaitUntil(TextIs("status-text", "Uninstalling…")));
  EXPECT_EQ(browser.Eval(PageSays("press Retry") + " || " + Visible("btn-retry")), "false");
  Notify(browser, "{\"data\":{\"ret\":false},\"type\":3}\n");
  ASSERT_TRUE(browser.WaitUntil(ToastSays("Uninstall failed") + " && document.body.dataset.activity === 'idle'"));
  EXPECT_EQ(browser.Eval(PageSays("press Retry") + " || " + Visible("btn-retry")), "false");
  // The launcher's check of what is left follows.
  Notify(browser, GameState(4));
  ASSERT_TRUE(browser.WaitUntil("document.body.dataset.gameState === '4' && !document.getElementById('btn-main').disabled"));
  EXPECT_EQ(browser.Eval(PageSays("press Retry") + " || " + Visible("btn-retry")), "false");
  EXPECT_EQ(Errors(browser), "[]");
}

// With one dialog opened over another, a notice that arrives shows below the topmost one, where it can be read.
TEST(LauncherPage, ANoticeShowsBelowTheTopmostOfTwoDialogs) {
  struct Row {
    const char* name;
    std::function<void(TestBrowser&)> open_second;  // over the settings
    std::string second;                            // the dialog it opens
  };
  const Row rows[] = {
      {"folder move", [](TestBrowser& b) { Press(b, "btn-settings-change-folder"); }, "dlg-folder"},
      {"launcher update", [](TestBrowser& b) { Notify(b, "{\"data\":{\"info\":[],\"ret\":1},\"type\":7}\n"); },
       "dlg-launcher-update"},
  };
  // The notice's box, the topmost dialog's box and whether the notice is on top at its centre.
  const std::string seen =
      "(() => { const d = document.getElementById(ID).querySelector('.dialog').getBoundingClientRect();"
      " const n = [...document.querySelectorAll('#toasts .toast')].find(t => t.textContent.includes('up to date'));"
      " if (!n) return 'no notice';"
      " const r = n.getBoundingClientRect(); const c = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);"
      " return JSON.stringify({below: r.top >= d.bottom, inside: r.bottom <= innerHeight && r.top >= 0,"
      "   onTop: !!c && n.contains(c)}); })()";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    OpenPage(browser);
    Notify(browser, GameState(3));
    Press(browser, "btn-settings");
    row.open_second(browser);
    ASSERT_TRUE(browser.WaitUntil(Visible(row.second) + " && " + Visible("dlg-settings")));
    Notify(browser, "{\"data\":{\"ret\":false,\"show_toast\":true},\"type\":4}\n");
    ASSERT_TRUE(browser.WaitUntil(ToastSays("up to date")));
    std::string look = seen;
    look.replace(look.find("ID"), 2, "'" + row.second + "'");
    EXPECT_EQ(browser.Eval(look), "{\"below\":true,\"inside\":true,\"onTop\":true}");
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// A call that waits on the user (the folder pickers) takes the launcher's answer however late it comes. The
// page's clock runs a thousand times faster from 20 s on, so the answer comes after more than 20 s of it.
TEST(LauncherPage, ACallThatWaitsOnTheUserTakesALateAnswer) {
  struct Row {
    const char* name;
    std::string button;  // in the settings, nothing installed
    std::string function;
    std::string reply;
    std::string shown;    // a script that is true once the page has taken the answer
    std::string failure;  // what the page says when it gives up on the call
  };
  const Row rows[] = {
      {"folder picker", "btn-settings-change-folder", "SelectFolderDialog",
       "{\"message\":\"success\",\"new_path\":\"/srv/Later/Ostralin\",\"path_disk_size\":1073741824}\n",
       TextIs("set-game-path", "/srv/Later/Ostralin"), "Could not change the game folder"},
      {"locate", "btn-settings-locate", "ManualLocate", "{\"path\":\"/srv/Found\",\"ret\":1}\n", ToastSays("Game found"),
       "Could not locate the game"},
  };
  const std::string fast_clock =
      "(() => { const real = window.setTimeout;"
      " window.setTimeout = function (fn, ms, ...rest) { return real(fn, ms >= 20000 ? ms / 1000 : ms, ...rest); };"
      " return true; })()";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    launcher.Hold(row.function);
    OpenPage(browser);
    Notify(browser, GameState(1));
    Press(browser, "btn-settings");
    // The settings' own reads are in, so only the picker's call runs on the fast clock.
    ASSERT_TRUE(browser.WaitUntil(TextIs("set-launcher-version", "1.1.0.5")));
    ASSERT_EQ(browser.Eval(fast_clock), "true");
    Press(browser, row.button);
    ASSERT_TRUE(WaitFor([&] { return launcher.WasCalled(row.function); }));
    // More than 20 s of the page's time.
    browser.Eval("(() => { window.__late = false; setTimeout(() => { window.__late = true; }, 21000); })()");
    ASSERT_TRUE(browser.WaitUntil("window.__late === true"));
    ASSERT_TRUE(launcher.Release(row.function, row.reply));
    EXPECT_TRUE(browser.WaitUntil(row.shown)) << browser.Eval("document.getElementById('toasts').innerText");
    EXPECT_EQ(browser.Eval(PageSays(row.failure)), "false");
    EXPECT_EQ(Errors(browser), "[]");
  }
}


// A confirmation of something that destroys or ends opens on the choice that keeps things as they are, marked
// for the eye, and the Return that opened it (held, repeating, let go) never presses its other choice. Closed
// by a Return of its own, it gives the focus back to the control that opened it.
TEST(LauncherPage, AConfirmationOpensOnTheChoiceThatKeepsThingsAsTheyAre) {
  struct Row {
    const char* name;
    std::string poll;                                // the download poll's answer as the page starts
    std::function<void(TestBrowser&)> arrange;       // the state the dialog is asked for in
    std::string opener;                                        // the control Return is held on
    std::function<void(TestBrowser&, FakeLauncher&)> answer;  // what the launcher sends once the press reached it
    std::string dialog, keep;
    std::string ends;  // the launcher function its other choice calls
  };
  const auto download = [](TestBrowser& b) {
    Notify(b, GameState(4));
    ASSERT_TRUE(b.WaitUntil("document.body.dataset.activity === 'download'"));
  };
  const Row rows[] = {
      {"uninstall", "", [](TestBrowser& b) { Notify(b, GameState(3)); Press(b, "btn-menu"); },
       "menu-uninstall", nullptr, "dlg-uninstall", "btn-uninstall-cancel", "UninstallGame"},
      {"end the running game", "",
       [](TestBrowser& b) {
         Notify(b, GameState(3));
         Notify(b, "{\"data\":null,\"type\":11}\n");
         ASSERT_TRUE(b.WaitUntil(TextIs("btn-main-label", "Playing")));
       },
       "btn-main", nullptr, "dlg-restart-game", "btn-restart-game-cancel", "UpdateGame"},
      {"move the game folder", "", [](TestBrowser& b) { Notify(b, GameState(3)); Press(b, "btn-settings"); },
       "btn-settings-change-folder", nullptr, "dlg-folder", "btn-folder-cancel", "SelectFolderDialog"},
      {"quit during a download", DownloadPoll(2, 1048576, 4194304), download, "btn-close", nullptr, "dlg-quit",
       "btn-quit-cancel", "WndClose"},
      // Updating the launcher closes it, and so ends the download.
      {"launcher update during a download", DownloadPoll(2, 1048576, 4194304),
       [download](TestBrowser& b) {
         download(b);
         Press(b, "btn-settings");
       },
       "btn-check-launcher",
       [](TestBrowser& b, FakeLauncher& launcher) {
         ASSERT_TRUE(WaitFor([&] { return launcher.WasCalled("CheckUpdateLauncher"); }));
         Notify(b, "{\"data\":{\"info\":[\"Faster downloads\"],\"ret\":1},\"type\":7}\n");
       },
       "dlg-launcher-update", "btn-launcher-update-later", "UpdateLauncher"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    if (!row.poll.empty()) launcher.Answer("DownloadVelocity", row.poll);
    OpenPage(browser);
    Keyboard keys(browser);
    // Return on the opener, held down or pressed once, opens the dialog on the choice that keeps things.
    const auto open = [&](const std::function<void()>& press_return) {
      ASSERT_TRUE(browser.WaitUntil(Pressable(row.opener)));
      browser.Eval("document.getElementById('" + row.opener + "').focus()");
      launcher.ClearCalls();
      press_return();
      if (row.answer) row.answer(browser, launcher);
      ASSERT_TRUE(browser.WaitUntil(Visible(row.dialog))) << "Return did not open the dialog";
      EXPECT_EQ(browser.Eval(kFocus), row.keep + " ring");
    };
    row.arrange(browser);
    open([&] { keys.Hold("Return"); });
    if (HasFatalFailure()) return;
    keys.Repeat("Return");
    EXPECT_EQ(browser.Eval(Visible(row.dialog)), "true") << "the held Return closed the dialog";
    keys.Release("Return");
    EXPECT_EQ(browser.Eval(Visible(row.dialog)), "true") << "letting Return go closed the dialog";
    EXPECT_EQ(browser.Eval(kFocus), row.keep + " ring");
    // A key of its own keeps things as they are, and each way of closing it gives the focus back to the
    // control that opened it (an item of the menu is gone with the menu: its button stands for it). Opened
    // again by one press of Return, it opens on the same choice.
    const std::string back = row.opener.rfind("menu-", 0) == 0 ? "btn-menu" : row.opener;
    const std::vector<std::string> closers = {"Escape", "space", "Return"};
    for (const std::string& close : closers) {
      SCOPED_TRACE("closed by " + close);
      keys.Press(close);
      ASSERT_TRUE(browser.WaitUntil("!" + Visible(row.dialog)));
      EXPECT_FALSE(launcher.WasCalled(row.ends)) << launcher.Calls();
      EXPECT_EQ(browser.Eval(kFocusedId), back) << "the focus is on " << browser.Eval(kFocus);
      if (close == closers.back()) break;
      if (browser.Eval(Pressable(row.opener)) != "true") row.arrange(browser);
      open([&] { keys.Press("Return"); });
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// While a dialog is open the keyboard stays in it: Tab, Shift+Tab and the arrows neither reach nor change
// what it covers, a dialog below it or the page.
TEST(LauncherPage, KeysStayWithinTheTopmostDialog) {
  struct Row {
    const char* name;
    std::vector<std::string> open;  // presses that open it
    std::string dialog;
    bool notice;  // a notice comes into it, its close button takes the focus, and its time runs out
  };
  const Row rows[] = {
      {"folder move over the settings", {"btn-settings", "btn-settings-change-folder"}, "dlg-folder", false},
      {"uninstall over the page", {"btn-menu", "menu-uninstall"}, "dlg-uninstall", false},
      {"a notice's time runs out in the folder move", {"btn-settings", "btn-settings-change-folder"}, "dlg-folder",
       true},
  };
  // The page's long timers (a notice's time) wait until the test lets the time pass.
  const std::string held_clock =
      "(() => { window.__realTimeout = window.setTimeout; window.__later = [];"
      " window.setTimeout = function (fn, ms, ...rest) {"
      "   if (ms >= 5000) { window.__later.push(() => fn(...rest)); return 0; }"
      "   return window.__realTimeout(fn, ms, ...rest); };"
      " return true; })()";
  const std::string time_passes =
      "(() => { window.setTimeout = window.__realTimeout; window.__later.splice(0).forEach(f => f()); return true; })()";
  const std::vector<std::string> walk = {"shift+Tab", "shift+Tab", "shift+Tab", "Up", "Left", "shift+Tab", "Down",
                                         "Right", "Tab", "Tab", "Tab", "Down", "shift+Tab", "Up"};
  const std::string in_dialog = "(() => { const e = document.activeElement; return !!e && !!e.closest('#ID'); })()";
  // What the settings hold, for the ones below the folder move.
  const std::string settings =
      "[...document.querySelectorAll('#dlg-settings input, #dlg-settings select')]"
      ".map(e => e.id + '=' + (e.type === 'radio' || e.type === 'checkbox' ? e.checked : e.value)).join(' ')";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestBrowser browser;
    FakeLauncher launcher(browser.control());
    OpenPage(browser);
    Keyboard keys(browser);
    Notify(browser, GameState(3));
    for (const std::string& id : row.open) Press(browser, id);
    ASSERT_TRUE(browser.WaitUntil(Visible(row.dialog)));
    const std::string before = browser.Eval(settings);
    launcher.ClearCalls();
    std::string inside = in_dialog;
    inside.replace(inside.find("ID"), 2, row.dialog);
    for (const std::string& key : walk) {
      keys.Press(key);
      ASSERT_EQ(browser.Eval(inside), "true") << "after " << key << " the focus is on " << browser.Eval(kFocus);
    }
    if (row.notice) {
      ASSERT_EQ(browser.Eval(held_clock), "true");
      Notify(browser, "{\"data\":{\"ret\":false,\"show_toast\":true},\"type\":4}\n");
      ASSERT_TRUE(browser.WaitUntil(ToastSays("up to date")));
      const std::string on_close = "!!document.activeElement && document.activeElement.matches('#" + row.dialog +
                                   " .toast-close')";
      for (int i = 0; i < 8 && browser.Eval(on_close) != "true"; ++i) keys.Press("Tab");
      ASSERT_EQ(browser.Eval(on_close), "true") << "Tab never reached the notice; the focus is on " << browser.Eval(kFocus);
      ASSERT_EQ(browser.Eval(time_passes), "true");
      ASSERT_TRUE(browser.WaitUntil("!(" + ToastSays("up to date") + ")"));
      EXPECT_EQ(browser.Eval(inside), "true") << "the focus fell to " << browser.Eval(kFocus);
      keys.Press("Tab");
      EXPECT_EQ(browser.Eval(inside), "true") << "after Tab the focus is on " << browser.Eval(kFocus);
    }
    // Nothing behind it takes the focus, not even when a script offers it.
    EXPECT_EQ(browser.Eval("(() => { document.getElementById('set-dx-d3d11').focus(); return " + inside + "; })()"), "true");
    EXPECT_EQ(browser.Eval("(() => { document.getElementById('btn-main').focus(); return " + inside + "; })()"), "true");
    EXPECT_EQ(browser.Eval(Visible(row.dialog)), "true");
    EXPECT_EQ(browser.Eval(settings), before);
    EXPECT_EQ(browser.Eval(ToastCount("Setting saved")), "0");
    const std::string calls = launcher.Calls();
    for (const char* name : {"SetDXVersion", "SetTurnOffPreferences", "SetSelfStarting", "SetspeedLimit", "SetLanguage",
                             "UninstallGame", "SelectFolderDialog", "UpdateGame", "WndClose"}) {
      EXPECT_EQ(calls.find(name), std::string::npos) << name << " was called: " << calls;
    }
    EXPECT_EQ(Errors(browser), "[]");
  }
}

// Pairs of the simplified and the traditional form of common characters, each form written in one script only.
// 几 (a small table) and 么 (a variant of 幺) are traditional characters too, but these texts have no use for
// them: there they stand for 幾 and 麼. 游 (to swim) is one as well, so the word 遊戲 is checked instead.
const char kScriptPairs[] =
    "吗嗎 丢丟 输輸 钟鐘 几幾 个個 们們 这這 时時 间間 进進 载載 设設 错錯 误誤 启啟 动動 请請 关關 闭閉 络絡 说說 话話 与與"
    " 为為 么麼 从從 还還 没沒 发發 现現 无無 开開 门門 长長 东東 车車 马馬 检檢 戏戲 验驗 预預 线線 连連 运運 备備 绪緒 断斷"
    " 处處 将將 损損 会會 状狀 态態 压壓 败敗 选選 择擇 盘盤 删刪 语語 图圖 过過 页頁 码碼 读讀 写寫 权權 问問 题題 导導 该該"
    " 点點 击擊 获獲 经經 钮鈕 键鍵 应應 响響 计計 对對 当當 样樣 级級 终終 结結 热熱 换換 围圍 数數 务務 径徑 执執 统統 尽盡"
    " 议議 实實 认認 变變 简簡 转轉 仅僅 节節 暂暫 项項 夹夾 继繼 续續 绘繪 风風 带帶 寻尋 装裝 录錄 试試 书書 见見 觉覺 让讓"
    " 来來 学學 国國 头頭 电電 脑腦 视視 频頻 软軟 档檔 储儲 传傳 显顯 谢謝 钱錢 买買 卖賣 乐樂 欢歡 飞飛 闻聞 阅閱 队隊 际際"
    " 险險 随隨 难難 双雙 历歷 库庫 废廢 张張 弹彈 归歸 忆憶 总總 惯慣 战戰 扩擴 扫掃 护護 报報 拥擁 挡擋 旧舊 杂雜 条條 栏欄"
    " 树樹 汇匯 测測 灭滅 灵靈 烦煩 独獨 环環 画畫 监監 盖蓋 础礎 积積 称稱 稳穩 笔筆 签簽 类類 约約 纪紀 纸紙 练練 组組 细細"
    " 绝絕 维維 编編 缩縮 罗羅 职職 联聯 补補 规規 览覽 订訂 训訓 记記 讲講 许許 论論 访訪 评評 识識 词詞 译譯 询詢 详詳 调調"
    " 谈談 负負 财財 责責 货貨 质質 购購 费費 资資 赖賴 赛賽 轮輪 轻輕 较較 辑輯 边邊 远遠 迟遲 递遞 释釋 钥鑰 铁鐵 链鏈 销銷"
    " 锁鎖 镜鏡 闪閃 阵陣 阳陽 顶頂 顺順 须須 领領 额額 饭飯 驱驅 专專 业業 严嚴 两兩 临臨 举舉 义義 习習 乱亂 争爭 亏虧 产產"
    " 亿億 优優 伤傷 众眾 侧側 债債 养養 军軍 农農 创創 剧劇 办辦 劳勞 势勢 华華 协協 单單 卫衛 参參 员員 团團 园園 圆圓 场場"
    " 块塊 坚堅 声聲 夺奪 宝寶 审審 宽寬 层層 币幣 师師 帮幫";

// Each language has every text of the English page, with the same placeholders, written in its own script and
// its own words: no simplified form in the Traditional texts, no traditional form in the Simplified ones.
TEST(LauncherPage, EachLanguageHasEveryTextInItsOwnScript) {
  struct Row {
    const char* language;
    int foreign;                     // which form of each pair the language never writes: 0 simplified, 1 traditional
    std::vector<std::string> words;  // words of another usage
  };
  const Row rows[] = {
      {"zh-cn", 1, {}},
      {"zh-tw", 0, {"游戏", "游戲", "服務器", "網絡", "軟件", "視頻", "設置", "默認", "信息", "內存", "文件夾", "數據",
                    "磁盤", "托盤", "屏幕", "鼠標", "登錄"}},
  };
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  OpenPage(browser);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    std::string words = "[";
    for (const std::string& word : row.words) words += (words.size() > 1 ? ",'" : "'") + word + "'";
    words += "]";
    const std::string wrong =
        "(() => { const en = Quor.i18n.texts('en-us'), own = Quor.i18n.texts('" + std::string(row.language) + "');"
        " const foreign = '" + kScriptPairs + "'.split(' ').map(p => [...p][" + std::to_string(row.foreign) + "]);"
        " const words = " + words + ";"
        " const slots = s => (s.match(/\\{\\w+\\}/g) || []).sort().join();"
        " const wrong = Object.keys(own).filter(k => !(k in en)).map(k => k + ': not an English text');"
        " Object.keys(en).forEach(k => { const s = own[k];"
        "   if (s === undefined) { wrong.push(k + ': missing'); return; }"
        "   if (slots(s) !== slots(en[k])) wrong.push(k + ': placeholders ' + slots(s));"
        "   const bad = [...s].filter(c => foreign.includes(c)).concat(words.filter(w => s.includes(w)));"
        "   if (bad.length) wrong.push(k + ': ' + bad.join(' ') + ' in ' + s); });"
        " return wrong.join('\\n'); })()";
    EXPECT_EQ(browser.Eval(wrong), "");
  }
  EXPECT_EQ(Errors(browser), "[]");
}

}  // namespace

// Each start the page offers, while each run that can hold the game folder goes on: the launcher refuses
// it as busy, in the start's answer or (for a start that had answered) afterwards. Nothing is shown as
// failed, the page says what the launcher is busy with, the control that started it is back, and the next
// press asks the launcher again.
struct BusyStart {
  const char* name;
  Setup setup;                  // the page idle with the start on offer
  std::vector<std::string> presses;
  std::string function;         // the launcher function of the start
  std::string offered;          // a script true while the start is offered again
};
enum class Refusal {
  kAnswer,  // the start's answer says busy
  kLater,   // the start answered as begun; its notification or its poll says busy
};
struct BusyRow {
  size_t start;  // index into BusyStarts()
  Refusal refusal;
  const char* holder;
  std::string told;  // what the page says the launcher is busy with
};

std::vector<BusyStart> BusyStarts() {
  const auto state = [](std::string text) { return Setup([text](TestBrowser& b, FakeLauncher&) { Notify(b, text); }); };
  const Setup predownload = [](TestBrowser& b, FakeLauncher&) {
    Notify(b, GameState(3));
    Notify(b, "{\"data\":{\"ret\":true,\"total\":4194304},\"type\":6}\n");
  };
  const Setup package = [](TestBrowser& b, FakeLauncher&) {
    Notify(b, ConfigOf("2.0.0"));
    Notify(b, GameStateWithPackage(2, "2.0.0"));
  };
  const Setup failedUpdate = [](TestBrowser& b, FakeLauncher& l) {
    l.Answer("DownloadVelocity", DownloadPoll(4, 1048576, 4194304, 2));
    Notify(b, GameState(2));
    Press(b, "btn-main");
  };
  const Setup settingsOpen = [](TestBrowser& b, FakeLauncher&) {
    Notify(b, GameState(1));
    Press(b, "btn-settings");
  };
  const std::string mainIs = "!document.getElementById('btn-main').disabled && " + std::string(Text("btn-main-label")) + " === ";
  return {
      {"install", state(GameState(1)), {"btn-main", "btn-install-confirm"}, "NewDownload", mainIs + "'Install'"},
      {"play", state(GameState(3)), {"btn-main"}, "UpdateGame", mainIs + "'Play'"},
      {"update", state(GameState(2)), {"btn-main"}, "UpdateGame", mainIs + "'Update'"},
      {"repair", state(GameState(3)), {"btn-menu", "menu-repair"}, "FixGameStart",
       "!document.getElementById('menu-repair').disabled"},
      {"verify", state(GameState(3)), {"btn-menu", "menu-verify"}, "VerifyGameStart",
       "!document.getElementById('menu-verify').disabled"},
      {"pre-download", predownload, {"btn-predownload-start"}, "PreDownloadStart", Visible("btn-predownload-start")},
      {"install update from a package", package, {"btn-main"}, "UpdateGame", mainIs + "'Install update'"},
      {"retry of a failed update", failedUpdate, {"btn-retry"}, "RestartDownload", mainIs + "'Update'"},
      // The main button keeps what it offered: the game was never being uninstalled.
      {"uninstall", state(GameState(3)), {"btn-menu", "menu-uninstall", "btn-uninstall-confirm"}, "UninstallGame",
       mainIs + "'Play' && !document.getElementById('menu-uninstall').disabled"},
      // The folder stays as it is.
      {"locate", state(GameState(3)), {"btn-menu", "menu-locate"}, "ManualLocate",
       mainIs + "'Play' && !document.getElementById('menu-locate').disabled"},
      {"change of folder", settingsOpen, {"btn-settings-change-folder"}, "SelectFolderDialog",
       "!document.getElementById('btn-settings-change-folder').disabled"},
  };
}

std::vector<BusyRow> BusyRows() {
  const std::vector<std::pair<const char*, std::string>> holders = {
      {"update_check", "It is checking for a game update."},
      {"verify", "It is verifying the game files."},
      {"repair", "It is repairing the game."},
      {"pre_download", "It is pre-downloading the next version."},
      {"download", "It is installing the game."},  // an install that is ending
  };
  // The starts that answer before their run begins: play (its update check), repair, verify, the package.
  const std::set<std::string> answeredFirst = {"play", "repair", "verify", "install update from a package"};
  std::vector<BusyRow> rows;
  const std::vector<BusyStart> starts = BusyStarts();
  for (size_t s = 0; s < starts.size(); ++s) {
    for (const auto& [holder, told] : holders) {
      rows.push_back({s, Refusal::kAnswer, holder, told});
      if (answeredFirst.count(starts[s].name) != 0) rows.push_back({s, Refusal::kLater, holder, told});
    }
  }
  return rows;
}

constexpr int kBusyShards = 3;
class StartWhileHeld : public ::testing::TestWithParam<int> {};

TEST_P(StartWhileHeld, SaysWhatHoldsTheGameAndFailsAtNothing) {
  const std::vector<BusyStart> starts = BusyStarts();
  const std::vector<BusyRow> rows = BusyRows();
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  for (size_t i = GetParam(); i < rows.size(); i += kBusyShards) {
    const BusyRow& row = rows[i];
    const BusyStart& start = starts[row.start];
    SCOPED_TRACE(std::string(start.name) + (row.refusal == Refusal::kAnswer ? ", answered busy" : ", busy later") +
                 ", held by " + row.holder);
    launcher.Reset();
    OpenPage(browser);
    start.setup(browser, launcher);
    if (HasFatalFailure()) return;
    const std::string busy = std::string("\"busy\":\"") + row.holder + "\"";
    if (row.refusal == Refusal::kAnswer) {
      launcher.Answer(start.function, "{" + busy + ",\"message\":\"busy\"}\n");
    } else if (start.function == "UpdateGame" && std::string(start.name) == "play") {
      launcher.Answer("UpdateGame", "{\"game_running\":true,\"message\":\"success\"}\n");
    } else if (start.function == "UpdateGame") {
      launcher.Answer("PreExtractVelocity", "{" + busy + ",\"download_completed\":1,\"message\":\"success\","
                                            "\"need_time\":0,\"str_cur\":0,\"str_total\":0,\"velocity\":0}\n");
    } else {
      const std::string poll = "{" + busy + ",\"current_size\":0,\"eta_seconds\":0.0,\"message\":\"success\","
                               "\"repaired_files\":0,\"speed\":0.0,\"status\":4,\"total_size\":0}\n";
      launcher.Answer("GetFixGameInfo", poll);
      launcher.Answer("GetVerifyGameInfo", poll);
    }
    launcher.ClearCalls();
    for (const std::string& id : start.presses) Press(browser, id);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitFor([&] { return launcher.WasCalled(start.function); })) << launcher.Calls();
    if (std::string(start.name) == "play" && row.refusal == Refusal::kLater) {
      ASSERT_TRUE(browser.WaitUntil("document.body.dataset.activity === 'starting'"));
      Notify(browser, "{\"data\":{" + busy + ",\"start\":\"game_start\"},\"type\":13}\n");
    }
    EXPECT_TRUE(browser.WaitUntil(ToastSays("The launcher is busy") + " && " + ToastSays(row.told) +
                                  " && document.body.dataset.activity === 'idle' && " + start.offered))
        << "activity " << browser.Eval("document.body.dataset.activity") << ", main button "
        << browser.Eval(Text("btn-main-label")) << ", says " << browser.Eval("document.body.innerText");
    EXPECT_TRUE(browser.WaitUntil(TextHas("status-detail", row.told)));
    // Nothing failed: no failure is shown, and no blame falls on the disk.
    EXPECT_EQ(browser.Eval("document.querySelectorAll('#toasts .toast.error').length === 0 && "
                           "!document.getElementById('status-dot').classList.contains('error') && " +
                           Visible("btn-retry") + " === false && !" + PageSays("free space") + " && !" +
                           PageSays("failed")),
              "true")
        << browser.Eval("document.body.innerText");
    // Once the other run has ended, the same press asks the launcher again.
    launcher.Reset();
    browser.Eval("document.querySelectorAll('#toasts .toast').forEach(t => t.remove())");
    for (const std::string& id : start.presses) {
      if (id == "btn-retry") continue;  // the failed run was left: the main button starts anew
      Press(browser, id);
    }
    if (std::string(start.name) == "retry of a failed update") Press(browser, "btn-main");
    if (HasFatalFailure()) return;
    const std::string again = std::string(start.name) == "retry of a failed update" ? "UpdateGame" : start.function;
    EXPECT_TRUE(WaitFor([&] { return launcher.WasCalled(again); })) << "the next press called " << launcher.Calls();
    EXPECT_EQ(Errors(browser), "[]");
  }
}
INSTANTIATE_TEST_SUITE_P(LauncherPage, StartWhileHeld, ::testing::Range(0, kBusyShards));

// The menu's check for a game update holds the game folder until its result: meanwhile the main button
// and the menu say so and offer no start, and the result gives them back.
// A check that ended shows its bar full for a moment; one that failed (refused, its list not had) gives its bar
// up without telling it finished.
TEST(LauncherPage, WhileTheUpdateCheckRunsNoStartIsOffered) {
  struct Row {
    const char* result;  // the notification that ends the check
    std::string label;   // the main button afterwards
    bool failed;         // the check failed: its bar never shows 100 % or "Finished"
  };
  const std::vector<Row> rows = {
      {"{\"data\":{\"ret\":true,\"show_toast\":true},\"type\":4}\n", "Update", false},
      {"{\"data\":{\"ret\":false,\"show_toast\":true},\"type\":4}\n", "Play", false},
      {"{\"data\":{\"busy\":\"verify\",\"start\":\"update_check\"},\"type\":13}\n", "Play", true},
      {"{\"data\":{\"game_package_size\":0,\"game_state\":6,\"install_drive\":1,\"pre_download_install\":2},\"type\":1}\n",
       "Repair", false},
      // The server did not answer; the manifest could not be had (the launcher tells the offline state).
      {"{\"data\":{\"error_code\":12002,\"ret\":false,\"show_toast\":true},\"type\":4}\n", "Play", true},
      {"{\"data\":{\"download_server\":\"unreachable\",\"game_package_size\":0,\"game_state\":7,"
       "\"install_drive\":1,\"pre_download_install\":2},\"type\":1}\n",
       "Play", true},
  };
  TestBrowser browser;
  FakeLauncher launcher(browser.control());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    launcher.Reset();
    OpenPage(browser);
    // The page's clock stands: an end shown stays until the test looks.
    browser.Eval("(Quor.progress.clock.now = () => 1000000, true)");
    Notify(browser, GameState(3));
    Press(browser, "btn-menu");
    Press(browser, "menu-check-update");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", "Checking for updates") +
                                  " && document.getElementById('btn-main').disabled"))
        << browser.Eval(Text("btn-main-label"));
    for (const char* id : {"menu-check-update", "menu-verify", "menu-repair", "menu-predownload", "menu-uninstall"}) {
      EXPECT_EQ(browser.Eval("document.getElementById('" + std::string(id) + "').disabled"), "true") << id;
    }
    Notify(browser, "{\"data\":{\"count_done\":1000,\"count_total\":2000,\"phase\":\"comparing\"},\"type\":15}\n");
    EXPECT_TRUE(browser.WaitUntil(TextIs("progress-bytes", "1,000 of 2,000 files compared")));
    Notify(browser, row.result);
    EXPECT_TRUE(browser.WaitUntil(TextIs("btn-main-label", row.label) + " && !document.getElementById('btn-main').disabled"))
        << browser.Eval(Text("btn-main-label"));
    const std::string endShown = Visible("progress-panel") + " && (" + TextIs("progress-percent", "100%") + " || " +
                                 TextHas("progress-bytes", "Finished") + " || " +
                                 TextIs("progress-bytes", "2,000 of 2,000 files compared") + ")";
    EXPECT_EQ(browser.Eval(endShown), row.failed ? "false" : "true")
        << browser.Eval(Text("progress-percent")) << " " << browser.Eval(Text("progress-bytes"));
    EXPECT_EQ(Errors(browser), "[]");
  }
}
