// The engine-folder check, the engine's start-up and quit sequence, and the browser control's own events.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <mutex>

#include "base/text.h"
#include "browser/cef_manager.h"
#include "browser_env.h"
#include "devserver.h"
#include "process_tree.h"
#include "temp_dir.h"
#include "test_files.h"
#include "toolkit/framework_thread.h"
#include "wait_until.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using browsertest::BrowserEnv;
using browsertest::PageFolder;
using browsertest::RunOnUi;
using browsertest::TestBrowser;
using browsertest::WaitFor;
using testsupport::ReadFile;

// Runs the engine-folder check against three prepared executable folders, with the message box and
// process exit swapped for recorders. Only a directory named "cef_x64" passes; a regular file of
// that name fails like a missing one.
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
  // Each case gets its own temporary folder, so one case's "cef_x64" cannot be seen by the next.
  for (const auto& c : cases) {
    testsupport::TempDir exe_dir;
    c.prepare(exe_dir.path());
    std::vector<std::pair<std::u16string, std::u16string>> boxes;
    std::vector<int> exits;
    nim_comp::CefManager::Environment environment;
    environment.exe_directory = [&] { return Utf8ToUtf16(exe_dir.str() + "/"); };
    // The check on `exits` fails if the exit hook ran before the message box.
    environment.message_box = [&](const std::u16string& text, const std::u16string& caption) {
      EXPECT_TRUE(exits.empty()) << "the message comes before the exit";
      boxes.emplace_back(text, caption);
    };
    // Records the code instead of ending the process, so the test keeps running after a failing
    // case.
    environment.exit_process = [&](int code) { exits.push_back(code); };
    nim_comp::CefManager::SetEnvironment(environment);

    nim_comp::CefManager::SetUpCefFolder();

    if (c.passes) {
      EXPECT_TRUE(boxes.empty()) << c.name;
      EXPECT_TRUE(exits.empty()) << c.name;
    } else {
      // A failing case shows exactly one box, then exits with code 0.
      ASSERT_EQ(boxes.size(), 1u) << c.name;
      EXPECT_EQ(boxes[0].first, u"请解压Cef.rar压缩包");
      EXPECT_EQ(boxes[0].second, u"提示");
      EXPECT_EQ(exits, std::vector<int>{0}) << c.name;
    }
  }
  // The hooks capture loop locals that no longer exist here, so they are replaced with an empty
  // Environment before any later code can call them.
  nim_comp::CefManager::SetEnvironment({});
}

// The first BrowserEnv::Get starts the engine. The data folder and its log file exist from
// start-up, while CefLocalStorage is checked only after a page has loaded.
TEST(EngineStartup, DataFolderWithParentsLogAndLocale) {
  auto& env = BrowserEnv::Get();
  EXPECT_TRUE(fs::is_directory(env.engine_data_dir()));
  EXPECT_TRUE(fs::exists(env.engine_data_dir() / "cef.log"));

  TestBrowser browser;
  PageFolder page("<p>page</p>");
  browser.Load(page.Url());
  // The expected value is kTestLocale. It is lower-cased so the check does not depend on the case
  // the engine reports.
  EXPECT_EQ(browser.Eval("navigator.language.toLowerCase()"), "ru-ru");
  EXPECT_TRUE(fs::is_directory(env.engine_data_dir() / "CefLocalStorage"));
}

// The engine keeps its storage in the test's temporary folder and its processes outlive the browsers: once a
// test program has ended, its folder is gone and nothing it started is left to write there.
TEST(EngineStartup, NothingIsLeftInTheTemporaryFolder) {
  // Builds the child's environment: every entry of this process except TMPDIR, then TMPDIR set to
  // a fresh folder, then the null terminator posix_spawn needs. The pointers refer to environ and
  // to `entry`, so both must outlive the spawn.
  testsupport::TempDir temp;
  const std::string entry = "TMPDIR=" + temp.str();
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("TMPDIR=", 0) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  // The child runs this same test program.
  std::string program = fs::read_symlink("/proc/self/exe").string();
  // A test whose engine writes its storage.
  const std::string storing = "EngineStartup.DataFolderWithParentsLogAndLocale";
  // Only the test that writes engine storage runs in the child.
  std::string filter = "--gtest_filter=" + storing;
  char* argv[] = {program.data(), filter.data(), nullptr};
  // Its output goes elsewhere: the folder is to end empty.
  testsupport::TempDir out;
  const std::string output = (out.path() / "output.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn returns 0 on success and an error number otherwise.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  int status = -1;
  // Polls without blocking; `status` is filled only once the child has been reaped.
  const bool exited = testsupport::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  // On a timeout the child is killed and reaped, so it cannot write into the folder later.
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(exited) << "the test program did not end";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test program failed:\n" << ReadFile(output);
  // Requires the OK line, which proves the filter matched and the storing test actually ran.
  ASSERT_NE(ReadFile(output).find("[       OK ] " + storing), std::string::npos) << ReadFile(output);

  // Finds processes still carrying the child's TMPDIR entry, which the engine's helper processes
  // inherit. Any such process is a failure.
  const std::vector<pid_t> left = testsupport::ProcessesWithEnvironment(entry);
  EXPECT_TRUE(left.empty()) << left.size() << " of its processes still run";
  // Waits for those processes to end so they stop writing before the folder is listed and removed.
  testsupport::WaitUntilEnded(left, testsupport::kWaitLimit);
  std::vector<std::string> files;
  for (const auto& file : fs::recursive_directory_iterator(temp.path())) files.push_back(file.path().string());
  EXPECT_TRUE(files.empty()) << testing::PrintToString(files);
}

// BrowserEnv is shared by the whole process, so this test ends by restarting toolkit thread 0 for
// the tests that follow.
TEST(EngineStartup, QuitWaitsUntilNoBrowserIsOpen) {
  auto& env = BrowserEnv::Get();
  auto* manager = nim_comp::CefManager::GetInstance();
  {
    TestBrowser browser;
    EXPECT_EQ(manager->GetBrowserCount(), 1);
    // A quit posted while a browser is open must not end thread 0 yet.
    manager->PostQuitMessage();
    // Several rounds of the re-check pass while the browser is open.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(env.MainThreadRunning());
  }
  EXPECT_EQ(manager->GetBrowserCount(), 0);
  // The loop ended and left the thread registry.
  EXPECT_TRUE(WaitFor([] { return !toolkit::ThreadManager::PostTask(toolkit::kThreadMain, [] {}); }));
  env.RestartMainThread();
  EXPECT_TRUE(env.MainThreadRunning());
}

// Three loads whose end status differs: a local file reports 0, and the test server reports 200 or
// 404. Events are recorded under a mutex because they arrive on a thread other than the test's.
TEST(BrowserControl, LoadEventsReachMainThreadWithStatus) {
  testsupport::DevServer server;
  PageFolder page("<p>page</p>");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {page.Url(), "start,end 0"},
      {server.Url() + "/basic/status/200", "start,end 200"},
      {server.Url() + "/basic/status/404", "start,end 404"},
  };
  TestBrowser browser;
  std::mutex mutex;
  std::vector<std::string> events;
  bool all_on_main_thread = true;
  auto record = [&](const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
    all_on_main_thread = all_on_main_thread && toolkit::ThreadManager::IsOnThread(toolkit::kThreadMain);
  };
  // Handlers are attached on the browser UI thread, where the control lives.
  RunOnUi([&] {
    browser.control().AttachLoadStart([&] { record("start"); });
    browser.control().AttachLoadEnd([&](int status) { record("end " + std::to_string(status)); });
  });
  for (const auto& entry : cases) {
    const std::string& url = entry.first;
    const auto& expected = entry.second;
    {
      std::lock_guard<std::mutex> lock(mutex);
      events.clear();
    }
    RunOnUi([&] { browser.control().LoadURL(Utf8ToUtf16(url)); });
    // Waits for both events before comparing their order, which is required to be start then end.
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return events.size() == 2;
    })) << url;
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(events[0] + "," + events[1], expected) << url;
  }
  EXPECT_TRUE(all_on_main_thread);
}

// A local page reads nothing of the user's files: neither a file beside it nor one elsewhere, while its
// own scripts and style sheets still load.
TEST(BrowserControl, LocalPageCannotReadFiles) {
  testsupport::TempDir elsewhere;
  std::ofstream(elsewhere.path() / "secret.txt") << "secret-elsewhere";
  PageFolder page(
      "<link rel=\"stylesheet\" href=\"css/page.css\"><script src=\"js/page.js\"></script><p id=\"p\">page</p>");
  page.Write("css/page.css", "#p { color: rgb(1, 2, 3); }");
  page.Write("js/page.js", "window.scriptRan = true;");
  page.Write("beside.txt", "secret-beside");
  TestBrowser browser;
  browser.Load(page.Url());
  EXPECT_EQ(browser.Eval("window.scriptRan === true"), "true");
  EXPECT_EQ(browser.Eval("getComputedStyle(document.getElementById('p')).color"), "rgb(1, 2, 3)");

  const std::vector<std::string> files = {(elsewhere.path() / "secret.txt").string(), page.Url("beside.txt").substr(7),
                                          "/etc/hostname"};
  for (const std::string& file : files) {
    // A synchronous request. A thrown error or an empty response both count as "refused".
    const std::string read = browser.Eval(
        "(function() { try { const request = new XMLHttpRequest(); request.open('GET', 'file://" + file +
        "', false); request.send(); return request.responseText ? 'read' : 'refused'; }"
        " catch (e) { return 'refused'; } })()");
    EXPECT_EQ(read, "refused") << file;
  }
}

TEST(BrowserControl, DeveloperToolsOpenAndClose) {
  TestBrowser browser;
  PageFolder page("<p>page</p>");
  browser.Load(page.Url());
  // Asks, on the UI thread, whether the inspector currently has a web view of its own.
  auto inspector_view = [&] {
    return RunOnUi([&] {
      return webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(browser.control().GetWebView())) !=
             nullptr;
    });
  };
  RunOnUi([&] { browser.control().ShowDevTools(); });
  EXPECT_TRUE(WaitFor(inspector_view));
  // WebKit ignores a close that arrives while the inspector is still loading its own page, so the
  // close is repeated until it takes.
  EXPECT_TRUE(WaitFor([&] {
    RunOnUi([&] { browser.control().CloseDevTools(); });
    return !inspector_view();
  }));
}

}  // namespace
