// The page bridge between a real page and the launcher: page calls of native functions, the launcher's
// calls of page functions, and what the bridge refuses.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "browser_env.h"
#include "toolkit/framework_thread.h"

namespace {

using browsertest::PageFolder;
using browsertest::RunOnUi;
using browsertest::TestBrowser;
using browsertest::WaitFor;
using nim_comp::ReplyCallback;

// Collects what happens on other threads for the test to look at.
template <typename T>
class Inbox {
 public:
  void Add(T item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
  }
  std::vector<T> Items() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
  }
  size_t Size() const { return Items().size(); }
  bool WaitForSize(size_t n) const {
    return WaitFor([&] { return Size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> items_;
};

// Page script prelude: every callback result goes into window.log as [tag, has_error, value].
constexpr char kPrelude[] = R"(<meta charset="utf-8"><script>
window.log = [];
const answer = (tag) => (hasError, value) => window.log.push([tag, hasError, value]);
</script>)";

std::string Page(const std::string& script) { return std::string(kPrelude) + "<script>" + script + "</script>"; }

// Registers "Echo", which answers with the argument text it received, on toolkit thread 0.
struct EchoFunction {
  Inbox<std::string> received;
  Inbox<bool> on_main_thread;
  bool Register(nim_comp::CefControlBase& control) {
    return control.RegisterCppFunc(u"Echo", [this](const std::string& params, ReplyCallback reply) {
      received.Add(params);
      on_main_thread.Add(toolkit::ThreadManager::IsOnThread(toolkit::kThreadMain));
      reply(false, params);
    });
  }
};

TEST(PageBridge, PageCallsNativeFunctionAndGetsItsAnswer) {
  struct Case {
    std::string argument;  // JavaScript; empty: the page passes none
    std::string text;      // what the launcher function receives
    std::string answer;    // JSON of what the page callback receives
  };
  const std::vector<Case> cases = {
      {"", "{}", "{}"},
      {"{b: 2, a: 'x'}", R"({"b":2,"a":"x"})", R"({"b":2,"a":"x"})"},
      {"'text'", R"("text")", R"("text")"},
      {"[1, null]", "[1,null]", "[1,null]"},
      {"'\u4e2d\u6587'", "\"\u4e2d\u6587\"", "\"\u4e2d\u6587\""},
  };
  std::string script, expected_log = "[";
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string tag = "'" + std::to_string(i) + "'";
    script += cases[i].argument.empty()
                  ? "NimCefWebInstance.call('Echo', answer(" + tag + "));\n"
                  : "NimCefWebInstance.call('Echo', " + cases[i].argument + ", answer(" + tag + "));\n";
    expected_log += std::string(i ? "," : "") + "[\"" + std::to_string(i) + "\",false," + cases[i].answer + "]";
  }
  expected_log += "]";

  TestBrowser browser;
  EchoFunction echo;
  ASSERT_TRUE(echo.Register(browser.control()));
  PageFolder page(Page(script));
  browser.Load(page.Url());

  ASSERT_TRUE(browser.WaitUntil("window.log.length === " + std::to_string(cases.size())));
  EXPECT_EQ(browser.Eval("JSON.stringify(window.log)"), expected_log);
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c.text);
  EXPECT_EQ(echo.received.Items(), texts);
  for (bool on_main : echo.on_main_thread.Items()) EXPECT_TRUE(on_main);
}

TEST(PageBridge, RepliesMayComeLaterFromAnyThreadInAnyOrder) {
  TestBrowser browser;
  Inbox<ReplyCallback> replies;
  ASSERT_TRUE(browser.control().RegisterCppFunc(
      u"Slow", [&](const std::string&, ReplyCallback reply) { replies.Add(std::move(reply)); }));
  PageFolder page(Page("NimCefWebInstance.call('Slow', 1, answer('first'));"
                       "NimCefWebInstance.call('Slow', 2, answer('second'));"));
  browser.Load(page.Url());
  ASSERT_TRUE(replies.WaitForSize(2));

  std::thread worker([&] {
    auto pending = replies.Items();
    pending[1](true, R"({"message":"late"})");
    pending[0](false, "\"bad \xff byte\"");  // ill-formed UTF-8 from a handler must not break the channel
    pending[0](false, R"("twice")");         // a second answer is ignored by the page
  });
  worker.join();

  ASSERT_TRUE(browser.WaitUntil("window.log.length === 2"));
  EXPECT_EQ(browser.Eval("JSON.stringify(window.log)"),
            R"([["second",true,{"message":"late"}],["first",false,"bad )" "\xef\xbf\xbd" R"( byte"]])");
  // A later round trip shows that the second answer to 'first' never arrived.
  browser.Eval("NimCefWebInstance.call('Slow', answer('third'))");
  ASSERT_TRUE(replies.WaitForSize(3));
  replies.Items()[2](false, "{}");
  ASSERT_TRUE(browser.WaitUntil("window.log.length === 3"));
  EXPECT_EQ(browser.Eval("JSON.stringify(window.log[2])"), R"(["third",false,{}])");
}

// A launcher function that answers one call twice: the page callback of that call runs once, and the second
// answer reaches no other callback either, not even one of a call still waiting behind it.
TEST(PageBridge, APageCallbackRunsOnceWhenItsCallIsAnsweredTwice) {
  TestBrowser browser;
  EchoFunction echo;
  ASSERT_TRUE(echo.Register(browser.control()));
  ASSERT_TRUE(browser.control().RegisterCppFunc(u"Twice", [](const std::string&, ReplyCallback reply) {
    reply(false, "1");
    reply(true, "2");
  }));
  Inbox<ReplyCallback> slow;
  ASSERT_TRUE(browser.control().RegisterCppFunc(
      u"Slow", [&](const std::string&, ReplyCallback reply) { slow.Add(std::move(reply)); }));
  PageFolder page(Page("NimCefWebInstance.call('Twice', answer('twice'));"
                       "NimCefWebInstance.call('Slow', answer('slow'));"));
  browser.Load(page.Url());
  ASSERT_TRUE(slow.WaitForSize(1));
  ASSERT_TRUE(browser.WaitUntil("window.log.length >= 1"));

  slow.Items()[0](false, R"("late")");
  // Every answer above reaches the page before the answer to this call.
  browser.Eval("NimCefWebInstance.call('Echo', 'fence', answer('fence'))");
  ASSERT_TRUE(browser.WaitUntil("window.log.some((entry) => entry[0] === 'fence')"));
  EXPECT_EQ(browser.Eval("JSON.stringify(window.log)"),
            R"([["twice",false,1],["slow",false,"late"],["fence",false,"fence"]])");
}

TEST(PageBridge, UnregisteredNameGetsNotExistReply) {
  TestBrowser browser;
  EchoFunction echo;
  ASSERT_TRUE(echo.Register(browser.control()));
  PageFolder page(Page("NimCefWebInstance.call('NoSuchFunction', answer('unknown'));"
                       "NimCefWebInstance.call('echo', {}, answer('case'));"));
  browser.Load(page.Url());

  ASSERT_TRUE(browser.WaitUntil("window.log.length === 2"));
  EXPECT_EQ(browser.Eval("JSON.stringify(window.log)"),
            R"([["unknown",true,{"message":"Function does not exist."}],)"
            R"(["case",true,{"message":"Function does not exist."}]])");
  EXPECT_EQ(echo.received.Size(), 0u);
}

TEST(PageBridge, MalformedPageCallsThrowAndSendNothing) {
  struct Case {
    std::string call;
    std::string exception;
  };
  const std::vector<Case> cases = {
      {"NimCefWebInstance.call('Echo')", "Invalid arguments."},
      {"NimCefWebInstance.call('Echo', {})", "Invalid arguments."},
      {"NimCefWebInstance.call(5, () => {})", "Invalid arguments."},
      {"NimCefWebInstance.call()", "Invalid arguments."},
      {"NimCefWebInstance.register('F')", "Invalid arguments."},
      {"NimCefWebInstance.register(1, () => {})", "Invalid arguments."},
      {"NimCefWebInstance.register('Twice', () => 1)", "none"},
      {"NimCefWebInstance.register('Twice', () => 2)", "Failed to register function."},
  };
  TestBrowser browser;
  EchoFunction echo;
  ASSERT_TRUE(echo.Register(browser.control()));
  PageFolder page(Page(""));
  browser.Load(page.Url());

  for (const auto& c : cases) {
    EXPECT_EQ(browser.Eval("(() => { try { " + c.call + "; return 'none'; } catch (e) { return e.message; } })()"),
              c.exception)
        << c.call;
  }
  // A well-formed call afterwards still goes through, and nothing earlier reached the launcher.
  browser.Eval("NimCefWebInstance.call('Echo', 'ok', answer('ok'))");
  ASSERT_TRUE(browser.WaitUntil("window.log.length === 1"));
  EXPECT_EQ(echo.received.Items(), std::vector<std::string>{R"("ok")"});
}

TEST(PageBridge, LauncherCallsPageFunctionAndGetsItsResult) {
  TestBrowser browser;
  PageFolder page(Page("NimCefWebInstance.register('NotifyWeb', (arg) => ({got: arg}));"
                       "NimCefWebInstance.register('Plain', (arg) => { window.plainArg = arg; return 42; });"));
  browser.Load(page.Url());
  auto& control = browser.control();

  Inbox<std::string> results;
  Inbox<bool> on_main_thread;
  auto collect = [&](const std::string& json) {
    results.Add(json);
    on_main_thread.Add(toolkit::ThreadManager::IsOnThread(toolkit::kThreadMain));
  };
  Inbox<std::string> never;
  auto must_not_run = [&](const std::string& json) { never.Add(json); };

  EXPECT_TRUE(control.CallJSFunction(u"NotifyWeb", u"{\"data\":null,\"type\":2}\n", collect));
  ASSERT_TRUE(results.WaitForSize(1));
  EXPECT_EQ(results.Items()[0], R"({"got":{"data":null,"type":2}})");
  EXPECT_TRUE(on_main_thread.Items()[0]);

  // A non-object result and an unknown name send nothing back; a later call shows they are done.
  EXPECT_TRUE(control.CallJSFunction(u"Plain", u"[7]", must_not_run));
  EXPECT_TRUE(control.CallJSFunction(u"Missing", u"{}", must_not_run));
  EXPECT_FALSE(control.CallJSFunction(u"NotifyWeb", u"{}", must_not_run, u"child"));
  EXPECT_TRUE(control.CallJSFunction(u"NotifyWeb", u"\"fence\"", collect));
  ASSERT_TRUE(results.WaitForSize(2));
  EXPECT_EQ(results.Items()[1], R"({"got":"fence"})");
  EXPECT_EQ(browser.Eval("JSON.stringify(window.plainArg)"), "[7]");
  EXPECT_EQ(never.Size(), 0u);
}

TEST(PageBridge, ControlWithoutBrowserRefusesRegistrationAndCalls) {
  browsertest::BrowserEnv::Get();
  auto control = RunOnUi([] { return std::make_unique<nim_comp::CefControlBase>(); });
  EXPECT_FALSE(control->RegisterCppFunc(u"Echo", [](const std::string&, ReplyCallback) {}));
  EXPECT_FALSE(control->CallJSFunction(u"NotifyWeb", u"{}", [](const std::string&) {}));
  RunOnUi([c = control.release()] { delete c; });
}

TEST(PageBridge, ReloadKeepsLauncherFunctionsAndDropsTheOldDocumentsCallbacks) {
  TestBrowser browser;
  EchoFunction echo;
  ASSERT_TRUE(echo.Register(browser.control()));
  EXPECT_FALSE(browser.control().RegisterCppFunc(
      u"Echo", [](const std::string&, ReplyCallback reply) { reply(true, R"({"message":"second"})"); }));
  Inbox<ReplyCallback> slow;
  ASSERT_TRUE(browser.control().RegisterCppFunc(
      u"Slow", [&](const std::string&, ReplyCallback reply) { slow.Add(std::move(reply)); }));
  // The page registers "NotifyWeb" at every load; a stale registration of the old document would refuse it.
  // The first document also leaves a call whose callback would call "Echo" if it ever ran.
  PageFolder page(Page("window.registerError = 'none';"
                       "try { NimCefWebInstance.register('NotifyWeb', (arg) => ({arg})); }"
                       "catch (e) { window.registerError = e.message; }"
                       "if (!sessionStorage.getItem('loaded')) {"
                       "  sessionStorage.setItem('loaded', '1');"
                       "  NimCefWebInstance.call('Slow', () => NimCefWebInstance.call('Echo', 'stale', () => {}));"
                       "}"
                       "NimCefWebInstance.call('Echo', 'load', answer('echo'));"));
  browser.Load(page.Url());
  ASSERT_TRUE(browser.WaitUntil("window.log.length === 1"));
  ASSERT_TRUE(slow.WaitForSize(1));
  int loads = browser.LoadsFinished();
  RunOnUi([&] { browser.control().Refresh(); });
  ASSERT_TRUE(WaitFor([&] { return browser.LoadsFinished() > loads; }));
  ASSERT_TRUE(browser.WaitUntil("window.log.length === 1"));

  EXPECT_EQ(browser.Eval("window.registerError"), "none");
  EXPECT_EQ(browser.Eval("JSON.stringify(window.log)"), R"([["echo",false,"load"]])");
  Inbox<std::string> results;
  EXPECT_TRUE(browser.control().CallJSFunction(u"NotifyWeb", u"1", [&](const std::string& r) { results.Add(r); }));
  ASSERT_TRUE(results.WaitForSize(1));
  EXPECT_EQ(results.Items()[0], R"({"arg":1})");

  // The answer for the old document arrives after the reload; a round trip behind it shows nothing ran.
  slow.Items()[0](false, "{}");
  browser.Eval("NimCefWebInstance.call('Echo', 'fence', answer('fence'))");
  ASSERT_TRUE(browser.WaitUntil("window.log.length === 2"));
  EXPECT_EQ(echo.received.Items(), (std::vector<std::string>{R"("load")", R"("load")", R"("fence")"}));
}

TEST(PageBridge, FocusNoticeFollowsEditableNodes) {
  TestBrowser browser;
  PageFolder page("<input id='text'><button id='button'>b</button><div id='edit' contenteditable>e</div>");
  browser.Load(page.Url());
  auto& control = browser.control();
  const std::vector<std::pair<std::string, bool>> steps = {
      {"text", true}, {"button", false}, {"edit", true}, {"", false}};
  for (const auto& step : steps) {
    const std::string& id = step.first;
    const bool editable = step.second;
    browser.Eval(id.empty() ? "document.activeElement.blur()" : "document.getElementById('" + id + "').focus()");
    EXPECT_TRUE(WaitFor([&] { return control.IsFocusedNodeEditable() == editable; })) << id;
  }
}

}  // namespace
