// The engine-folder check and the engine's start-up and quit sequence.
#include <gtest/gtest.h>

#include <fstream>

#include "base/text.h"
#include "browser/cef_manager.h"
#include "browser_env.h"
#include "temp_dir.h"
#include "toolkit/framework_thread.h"

namespace {

namespace fs = std::filesystem;
using browsertest::BrowserEnv;
using browsertest::PageFolder;
using browsertest::RunOnUi;
using browsertest::TestBrowser;
using browsertest::WaitFor;

// Each case gets a fresh temporary executable folder and routes the folder lookup, the message box
// and the process exit through the injected environment. A directory named cef_x64 passes
// silently. An absent name, or a plain file with that name, must give exactly one message box with
// the expected text and caption, followed by a single exit with code 0.
TEST(EngineFolder, MissingFolderShowsMessageAndExitsWithZero) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& exe_dir)> prepare;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"folder present", [](const fs::path& dir) { fs::create_directories(dir / "cef_x64"); }, true},
      {"nothing there", [](const fs::path&) {}, false},
      {"a file of that name", [](const fs::path& dir) { std::ofstream(dir / "cef_x64") << "x"; }, false},
  };
  for (const auto& c : cases) {
    testsupport::TempDir exe_dir;
    c.prepare(exe_dir.path());
    std::vector<std::pair<std::u16string, std::u16string>> boxes;
    std::vector<int> exits;
    nim_comp::CefManager::Environment environment;
    environment.exe_directory = [&] { return Utf8ToUtf16(exe_dir.str() + "/"); };
    environment.message_box = [&](const std::u16string& text, const std::u16string& caption) {
      // Checking here, while the box is being shown, proves the message comes before the exit, not
      // merely that both happened.
      EXPECT_TRUE(exits.empty()) << "the message comes before the exit";
      boxes.emplace_back(text, caption);
    };
    // The exit is only recorded, so the failing cases do not end the test process and the loop
    // goes on to the next case.
    environment.exit_process = [&](int code) { exits.push_back(code); };
    nim_comp::CefManager::SetEnvironment(environment);

    nim_comp::CefManager::SetUpCefFolder();

    if (c.passes) {
      EXPECT_TRUE(boxes.empty()) << c.name;
      EXPECT_TRUE(exits.empty()) << c.name;
    } else {
      ASSERT_EQ(boxes.size(), 1u) << c.name;
      EXPECT_EQ(boxes[0].first, u"请解压Cef.rar压缩包");
      EXPECT_EQ(boxes[0].second, u"提示");
      EXPECT_EQ(exits, std::vector<int>{0}) << c.name;
    }
  }
  // A default environment replaces the callbacks, which capture this test's locals, so later code
  // never calls into a finished stack frame.
  nim_comp::CefManager::SetEnvironment({});
}

// The data folder and its log are checked before any browser opens; the locale and the
// local-storage folder are checked once a page has loaded.
TEST(EngineStartup, DataFolderWithParentsLogAndLocale) {
  auto& env = BrowserEnv::Get();
  EXPECT_TRUE(fs::is_directory(env.engine_data_dir()));
  EXPECT_TRUE(fs::exists(env.engine_data_dir() / "cef.log"));

  TestBrowser browser;
  PageFolder page("<p>page</p>");
  browser.Load(page.Url());
  // Lowercasing in the page makes the comparison independent of how the engine writes the region
  // part.
  EXPECT_EQ(browser.Eval("navigator.language.toLowerCase()"), "ru-ru");
  EXPECT_TRUE(fs::is_directory(env.engine_data_dir() / "CefLocalStorage"));
}

TEST(EngineStartup, QuitWaitsUntilNoBrowserIsOpen) {
  auto& env = BrowserEnv::Get();
  auto* manager = nim_comp::CefManager::GetInstance();
  {
    TestBrowser browser;
    EXPECT_EQ(manager->GetBrowserCount(), 1);
    // The quit is requested while a browser is still counted, so the main loop must keep running
    // rather than end at once.
    manager->PostQuitMessage();
    // Several rounds of the re-check pass while the browser is open.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(env.MainThreadRunning());
  }
  // Leaving the scope closed the browser, which lets the pending quit go ahead.
  EXPECT_EQ(manager->GetBrowserCount(), 0);
  // The loop ended and left the thread registry.
  EXPECT_TRUE(WaitFor([] { return !toolkit::ThreadManager::PostTask(toolkit::kThreadMain, [] {}); }));
  // The main thread is started again so that later tests in the same process still have a running
  // loop.
  env.RestartMainThread();
  EXPECT_TRUE(env.MainThreadRunning());
}

}  // namespace
