// The page's `launcher` object and the frames and sites that must not get it or the bridge.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "browser_env.h"
#include "devserver.h"
#include "toolkit/browser_ui_thread.h"

namespace {

using browsertest::BrowserEnv;
using browsertest::PageFolder;
using browsertest::RunOnUi;
using browsertest::TestBrowser;
using browsertest::WaitFor;

// Evaluates expression in the page; a thrown error comes back as "throws: <message>".
std::string Try(TestBrowser& browser, const std::string& expression) {
  // The expression is spliced into a try block, so a JS exception becomes a returned text instead
  // of failing Eval. The argument must be a single expression.
  return browser.Eval("(() => { try { return " + expression + "; } catch (e) { return 'throws: ' + e.message; } })()");
}

// Written in binary mode, so "\r\n" and a lone "\r" reach the file exactly as given. An existing
// file is truncated.
void WriteHostFile(const std::string& content) {
  std::ofstream(BrowserEnv::Get().exe_dir() / "host.ha", std::ios::binary) << content;
}

// The host file's first line is trimmed of spaces, tabs and "\r" at both ends, and its second line
// is ignored.
TEST(LauncherObject, ValuesAttributesAndExceptions) {
  WriteHostFile(" \tlauncher.example.test/hu \r\nsecond line\n");
  TestBrowser browser;
  PageFolder page("<p>page</p>");
  browser.Load(page.Url());

  const auto values = browsertest::FakeLauncherValues();
  struct Case {
    std::string expression;
    std::string expected;
  };
  // All cases run in order in one page. Later cases check that earlier assignments (to
  // launcher.host, to window.launcher) had no effect.
  const std::vector<Case> cases = {
      {"launcher.host", "launcher.example.test/hu"},
      {"launcher.GameGid", values.game_gid},
      {"launcher.cid", values.cid},
      {"launcher.GameProductKey", values.game_product_key},
      {"launcher.GameProductId", values.game_product_id},
      {"typeof launcher.SetConfigInfo", "function"},
      {"Object.getOwnPropertyNames(launcher).join()", "host,GameGid,cid,GameProductKey,GameProductId,SetConfigInfo"},
      // read-only, not enumerable, not deletable
      {"(launcher.host = 'other', launcher.host)", "launcher.example.test/hu"},
      {"(() => { 'use strict'; launcher.cid = 'x'; })()", "throws: Attempted to assign to readonly property."},
      {"delete window.launcher", "false"},
      {"(window.launcher = {}, typeof launcher.SetConfigInfo)", "function"},
      {"delete launcher.GameProductKey", "false"},
      {"Object.keys(launcher).length", "0"},
      {"Object.keys(window).filter(k => ['launcher', 'cefQuery', 'cefQueryCancel'].includes(k)).length", "0"},
      {"JSON.stringify(Object.getOwnPropertyDescriptor(window, 'cefQuery').writable)", "false"},
      // the functions
      {"typeof cefQuery + typeof cefQueryCancel", "functionfunction"},
      {"String(cefQuery({request: 'x'})) + String(cefQueryCancel(1))", "undefinedundefined"},
      {"launcher.SetConfigInfo({a: 1})", "throws: Invalid arguments; expecting a single object"},
      {"launcher.SetConfigInfo('a', 'b')", "throws: Invalid arguments; expecting a single object"},
      {"launcher.SetConfigInfo()", "throws: Invalid arguments; expecting a single object"},
      {"launcher.SetConfigInfo(5)", "throws: Invalid arguments; expecting a single object"},
      {"typeof launcher.SetConfigInfo('{}')", "number"},
  };
  for (const auto& c : cases) EXPECT_EQ(Try(browser, c.expression), c.expected) << c.expression;

  // Request ids count on without gaps, and a refused call above took none.
  int first = std::stoi(Try(browser, "launcher.SetConfigInfo('')"));
  EXPECT_GE(first, 2);
  EXPECT_EQ(Try(browser, "launcher.SetConfigInfo('x')"), std::to_string(first + 1));
}

// Trace of the cases: a lone "\r" inside the line is dropped ("a\rb" becomes "ab"). An empty first
// line, a blank line, an empty file or no file all fall back to the built-in host.
TEST(LauncherObject, HostComesFromFirstLineOfHostFileAtEachLoad) {
  struct Case {
    const char* file;  // nullptr: no "host.ha"
    std::string host;
  };
  const std::string built_in = browsertest::FakeLauncherValues().page_host;
  const std::vector<Case> cases = {
      {"cfg.example.test\n", "cfg.example.test"},
      {"  a.example.test/hu  \r\n", "a.example.test/hu"},
      {"a\rb.example.test\n", "ab.example.test"},
      {"\nsecond.example.test\n", built_in},
      {" \t \r\n", built_in},
      {"", built_in},
      {nullptr, built_in},
  };
  // One browser and one page serve all cases, so the expectations only hold if the file is read
  // again at each load.
  TestBrowser browser;
  PageFolder page("<p>page</p>");
  for (const auto& c : cases) {
    // Removed first, so a previous case's file cannot leak into the "no file" case.
    std::filesystem::remove(BrowserEnv::Get().exe_dir() / "host.ha");
    if (c.file) WriteHostFile(c.file);
    browser.Load(page.Url());
    EXPECT_EQ(browser.Eval("launcher.host"), c.host) << (c.file ? c.file : "(no file)");
  }
}

TEST(LauncherObject, SetConfigInfoReachesNamedCallCallbackOnBrowserUiThread) {
  TestBrowser browser;
  std::mutex mutex;
  std::vector<std::pair<std::u16string, std::u16string>> calls;
  bool all_on_ui_thread = true;
  RunOnUi([&] {
    browser.control().AttachNamedCall([&](const std::u16string& name, const std::u16string& argument) {
      std::lock_guard<std::mutex> lock(mutex);
      calls.emplace_back(name, argument);
      all_on_ui_thread = all_on_ui_thread && toolkit::IsBrowserUiThread();
    });
  });
  PageFolder page("<p>page</p>");
  browser.Load(page.Url());

  // The argument is passed through as raw text, not parsed as JSON.
  browser.Eval("launcher.SetConfigInfo('{\"cdn\":[\"a\"],\"ver\":\"1.0\"}')");
  browser.Eval("launcher.SetConfigInfo('')");
  // The character reaches the page as UTF-8 and must come back as the same UTF-16 character.
  browser.Eval("launcher.SetConfigInfo('\u4e2d')");
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  };
  // Eval returns once the script has run, but the callbacks arrive later on the UI thread, hence
  // the wait.
  ASSERT_TRUE(WaitFor([&] { return count() == 3; }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(calls[0], std::make_pair(std::u16string(u"SetConfigInfo"), std::u16string(u"{\"cdn\":[\"a\"],\"ver\":\"1.0\"}")));
  EXPECT_EQ(calls[1], std::make_pair(std::u16string(u"SetConfigInfo"), std::u16string()));
  EXPECT_EQ(calls[2], std::make_pair(std::u16string(u"SetConfigInfo"), std::u16string(u"\u4e2d")));
  EXPECT_TRUE(all_on_ui_thread);
}

// What a frame reports about itself: whether it got the bridge, the launcher object or the unused functions.
constexpr char kProbe[] =
    "[typeof NimCefWebInstance, typeof launcher, typeof cefQuery, typeof cefQueryCancel].join()";
// What a frame reports when it has none of the four.
constexpr char kNothing[] = "undefined,undefined,undefined,undefined";

// The listener is registered before the iframes, so no report is lost. The three frames are a page
// from the same folder, a srcdoc frame and a data URL. Their reports are all the same, so their
// arrival order does not matter.
TEST(LauncherObject, OnlyTheTopFrameOfTheLaunchersSiteGetsTheBridge) {
  const std::string report = std::string("<script>parent.postMessage(") + kProbe + ", '*');</script>";
  PageFolder page(
      "<script>window.frameReports = [];"
      "addEventListener('message', (e) => window.frameReports.push(e.data));</script>"
      "<iframe src=\"same-folder.html\"></iframe>"
      "<iframe srcdoc=\"" + report + "\"></iframe>"
      "<iframe src=\"data:text/html," + report + "\"></iframe>");
  page.Write("same-folder.html", report);

  TestBrowser browser;
  browser.Load(page.Url());
  EXPECT_EQ(browser.Eval(kProbe), "object,object,function,function");
  ASSERT_TRUE(browser.WaitUntil("window.frameReports.length === 3"));
  EXPECT_EQ(browser.Eval("window.frameReports.join('|')"),
            std::string(kNothing) + "|" + kNothing + "|" + kNothing);
}

// For each target the launcher page is loaded again first, so each navigation starts from a frame
// that has the bridge.
TEST(LauncherObject, TopFrameNavigatedOffTheLaunchersSiteGetsNothing) {
  testsupport::DevServer server;
  PageFolder page("<p>launcher page</p>");
  PageFolder elsewhere("<p>another folder</p>");
  const std::vector<std::string> targets = {elsewhere.Url(), server.Url() + "/basic/status/200"};

  TestBrowser browser;
  for (const auto& target : targets) {
    browser.Load(page.Url());
    ASSERT_EQ(browser.Eval(kProbe), "object,object,function,function");
    // Taken before the navigation because Eval returns before the new page has loaded.
    int loads = browser.LoadsFinished();
    browser.Eval("location.href = '" + target + "'");
    ASSERT_TRUE(WaitFor([&] { return browser.LoadsFinished() > loads; })) << target;
    EXPECT_EQ(browser.Eval("location.href"), target);
    EXPECT_EQ(browser.Eval(kProbe), kNothing) << target;
  }
}

}  // namespace
