// The real browser engine for tests: one per test process (WebKit binds itself to the first thread that
// uses it), started on first use and stopped after the last test. It runs the browser UI thread (GTK),
// toolkit thread 0 and the engine with an executable folder of its own that holds a copy of the
// web-process extension and, when a test writes one, "host.ha".
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "browser/cef_control.h"
#include "browser/cef_manager.h"
#include "temp_dir.h"
#include "toolkit/framework_thread.h"
#include "toolkit/browser_ui_thread.h"

namespace browsertest {

// Longest wait for anything the engine does; raise it on a slow machine.
inline std::chrono::milliseconds g_wait_timeout{std::chrono::seconds(30)};

// Values the launcher object shows in every test.
nim_comp::LauncherPageValues FakeLauncherValues();
// The locale the engine is started with.
inline constexpr char16_t kTestLocale[] = u"ru-ru";

class BrowserEnv {
 public:
  // Starts everything on first use.
  static BrowserEnv& Get();

  const std::filesystem::path& exe_dir() const { return exe_dir_; }
  const std::filesystem::path& engine_data_dir() const { return engine_data_dir_; }

  // Starts a fresh toolkit thread 0 after the quit sequence ended the old one.
  void RestartMainThread();
  // Toolkit thread 0 runs a posted task.
  bool MainThreadRunning() const;

  void Stop();

 private:
  BrowserEnv();
  void StartMainThread();
  // Removed by Stop, once the engine's processes have ended.
  std::unique_ptr<testsupport::TempDir> root_ = std::make_unique<testsupport::TempDir>();
  std::filesystem::path exe_dir_;
  std::filesystem::path engine_data_dir_;
  std::unique_ptr<toolkit::MainLoopThread> main_thread_;
};

// Runs f on the browser UI thread and returns its result; throws when it does not finish in time.
template <typename F>
auto RunOnUi(F f) -> decltype(f()) {
  using Result = decltype(f());
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  bool posted = toolkit::PostToBrowserUiThread([promise, f = std::move(f)]() mutable {
    if constexpr (std::is_void_v<Result>) {
      f();
      promise->set_value();
    } else {
      promise->set_value(f());
    }
  });
  if (!posted || future.wait_for(g_wait_timeout) != std::future_status::ready)
    throw std::runtime_error("browser UI thread did not answer in time");
  return future.get();
}

// Polls until condition holds (true) or the wait timeout passes (false).
bool WaitFor(const std::function<bool()>& condition);

// A browser control on the browser UI thread, deleted there.
class TestBrowser {
 public:
  TestBrowser();
  ~TestBrowser();
  nim_comp::CefControlBase& control() { return *control_; }

  // Loads the address and waits until the page has loaded.
  void Load(const std::string& url);
  // The result of a script in the page's main frame, converted with String(); throws on a script error.
  std::string Eval(const std::string& script);
  // Waits until the script's value (converted with String()) is "true".
  bool WaitUntil(const std::string& script);
  // The number of finished loads so far.
  int LoadsFinished() const { return loads_finished_->load(); }

 private:
  std::unique_ptr<nim_comp::CefControlBase> control_;
  std::shared_ptr<std::atomic<int>> loads_finished_ = std::make_shared<std::atomic<int>>(0);
};

// A folder holding a page's files; index.html is its address.
class PageFolder {
 public:
  explicit PageFolder(const std::string& index_html);
  void Write(const std::string& name, const std::string& content) const;
  std::string Url(const std::string& name = "index.html") const;
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  testsupport::TempDir dir_;
};

}  // namespace browsertest
