// Page bridge bench driver: starts the real browser engine with one browser on a local page and measures
//   - the time from the engine start to the end of the first page load,
//   - page -> launcher round trips: the page awaits one call of a launcher function after the other,
//   - launcher -> page round trips: each result callback calls the page function again.
// Needs a display (bench/bridge.sh runs it under xvfb-run). Results go to stdout as "result: <name> <value>";
// anything else on stdout is the launcher's log.
//
//   bridge_bench [--calls N]   (the engine folder "cef_x64" with the extension is the one of its build)
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/text.h"
#include "browser/cef_control.h"
#include "browser/cef_manager.h"
#include "toolkit/browser_ui_thread.h"
#include "toolkit/framework_thread.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kWaitLimit = std::chrono::seconds(120);
constexpr int kWarmUpCalls = 500;

// The page: "PageEcho" answers the launcher with its argument; "RunPageCalls" starts a loop of awaited calls of
// the launcher's "Echo" and reports to the launcher's "Done" when it has finished, with the answers that
// did not come back as sent.
constexpr char kPage[] = R"(<!doctype html><meta charset="utf-8"><script>
const call = (name, arg) =>
  new Promise((resolve) => NimCefWebInstance.call(name, arg, (hasError, value) => resolve({hasError, value})));
NimCefWebInstance.register('PageEcho', (arg) => arg);
NimCefWebInstance.register('RunPageCalls', (arg) => {
  (async () => {
    let wrong = 0;
    for (let i = 0; i < arg.count; i++) {
      const answer = await call('Echo', {i});
      if (answer.hasError || answer.value.i !== i) wrong++;
    }
    await call('Done', {wrong});
  })();
  return {started: true};
});
</script><p>bridge bench</p>)";


fs::path g_work;  // the bench's temporary folder

void RemoveWork() {
  std::error_code ignored;
  if (!g_work.empty()) fs::remove_all(g_work, ignored);
}

// Ends the process at once, from any thread: nothing of the engine is torn down.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bridge_bench: %s\n", what.c_str());
  std::fflush(stdout);
  RemoveWork();
  std::_Exit(1);
}

// One value handed from another thread, waited for with a limit.
template <typename T>
class Mailbox {
 public:
  void Put(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
    ready_.notify_all();
  }
  T Take(const std::string& what) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_for(lock, kWaitLimit, [&] { return value_.has_value(); })) Fail("timed out waiting for " + what);
    T value = std::move(*value_);
    value_.reset();
    return value;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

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
  if (!posted || future.wait_for(kWaitLimit) != std::future_status::ready) Fail("browser UI thread did not answer");
  return future.get();
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void PrintResult(const std::string& name, double value) {
  std::printf("result: %s %.3f\n", name.c_str(), value);
  std::fflush(stdout);
}

class Bench {
 public:
  explicit Bench(fs::path exe_dir) : exe_dir_(std::move(exe_dir)) {}

  void Run(int calls) {
    StartEngineAndLoad();
    PageCalls(kWarmUpCalls);
    Clock::duration took = PageCalls(calls);
    PrintResult("page_calls_per_second", calls / Seconds(took));
    LauncherCalls(kWarmUpCalls);
    took = LauncherCalls(calls);
    PrintResult("launcher_calls_per_second", calls / Seconds(took));
    Stop();
  }

 private:
  void StartEngineAndLoad() {
    fs::create_directories(g_work / "page");
    std::ofstream(g_work / "page" / "index.html", std::ios::binary) << kPage;

    nim_comp::CefManager::Environment environment;
    environment.exe_directory = [dir = exe_dir_.string() + "/"] { return Utf8ToUtf16(dir); };
    environment.start_timeout = kWaitLimit;
    nim_comp::CefManager::SetEnvironment(environment);
    main_thread_.Start();

    Clock::time_point began = Clock::now();
    nim_comp::CefSettings settings;
    if (!nim_comp::CefManager::GetInstance()->StartCefRuntime(Utf8ToUtf16((g_work / "engine").string() + "/"),
                                                               settings))
      Fail("the browser engine did not start");
    Clock::time_point engine_up = Clock::now();

    std::string url = "file://" + (g_work / "page" / "index.html").string();
    control_ = RunOnUi([this, url] {
      auto control = std::make_unique<nim_comp::CefControlBase>();
      if (!control->CreateBrowser(u"bridge bench", 800, 600)) Fail("no browser");
      control->AttachLoadEnd([this](int) { load_end_.Put(Clock::now()); });
      bool registered =
          control->RegisterCppFunc(u"Echo", [](const std::string& params, nim_comp::ReplyCallback reply) {
            reply(false, params);
          }) &&
          control->RegisterCppFunc(u"Done", [this](const std::string& params, nim_comp::ReplyCallback reply) {
            page_calls_done_.Put({Clock::now(), params});
            reply(false, "{}");
          });
      if (!registered) Fail("the launcher functions could not be registered");
      control->LoadURL(Utf8ToUtf16(url));
      return control;
    });
    Clock::time_point loaded = load_end_.Take("the first load end");
    PrintResult("engine_start_ms", Seconds(engine_up - began) * 1000);
    PrintResult("start_to_load_end_ms", Seconds(loaded - began) * 1000);
  }

  // The page calls the launcher's "Echo" count times, one after the other.
  Clock::duration PageCalls(int count) {
    Clock::time_point began = Clock::now();
    if (!control_->CallJSFunction(u"RunPageCalls", Utf8ToUtf16("{\"count\":" + std::to_string(count) + "}"),
                                  [](const std::string&) {}))
      Fail("the page loop could not be started");
    auto [ended, report] = page_calls_done_.Take("the page's calls");
    if (report != R"({"wrong":0})") Fail("page calls came back wrong: " + report);
    return ended - began;
  }

  // The launcher calls the page's "PageEcho" count times; each result callback makes the next call.
  Clock::duration LauncherCalls(int count) {
    Clock::time_point began = Clock::now();
    toolkit::ThreadManager::PostTask(toolkit::kThreadMain, [this, count] {
      launcher_calls_left_ = count;
      NextLauncherCall();
    });
    return launcher_calls_done_.Take("the launcher's calls") - began;
  }

  // Thread 0.
  void NextLauncherCall() {
    if (launcher_calls_left_-- == 0) {
      launcher_calls_done_.Put(Clock::now());
      return;
    }
    std::string argument = "{\"i\":" + std::to_string(launcher_calls_left_) + "}";
    bool sent = control_->CallJSFunction(u"PageEcho", Utf8ToUtf16(argument), [this, argument](const std::string& json) {
      if (json != argument) Fail("the page answered " + json + " to " + argument);
      NextLauncherCall();
    });
    if (!sent) Fail("a launcher call was refused");
  }

  void Stop() {
    RunOnUi([control = control_.release()] { delete control; });
    nim_comp::CefManager::GetInstance()->Shutdown();
    main_thread_.Stop();
  }

  fs::path exe_dir_;
  toolkit::MainLoopThread main_thread_;
  int launcher_calls_left_ = 0;  // thread 0
  std::unique_ptr<nim_comp::CefControlBase> control_;
  Mailbox<Clock::time_point> load_end_;
  Mailbox<std::pair<Clock::time_point, std::string>> page_calls_done_;
  Mailbox<Clock::time_point> launcher_calls_done_;
};

}  // namespace

int main(int argc, char** argv) {
  int calls = 10000;
  const fs::path exe_dir = QUOR_BENCH_EXE_DIR;
  if (argc == 3 && std::string(argv[1]) == "--calls") {
    calls = std::atoi(argv[2]);
  } else if (argc != 1) {
    Fail("usage: bridge_bench [--calls N]");
  }
  if (calls <= 0) Fail("--calls needs a positive count");
  if (!fs::is_directory(exe_dir / "cef_x64")) Fail("no engine folder in " + exe_dir.string());

  setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus under Xvfb
  std::string pattern = (fs::temp_directory_path() / "bridge_bench.XXXXXX").string();
  if (!mkdtemp(pattern.data())) Fail("no temporary folder");
  g_work = pattern;
  Bench(exe_dir).Run(calls);
  RemoveWork();
  return 0;
}
