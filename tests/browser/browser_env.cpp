#include "browser_env.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/text.h"
#include "process_tree.h"
#include "wait_until.h"
#include "toolkit/framework_thread.h"

// GTK, fontconfig, D-Bus and the engine keep process-wide caches that they never free; in the sanitizer
// build those allocations would be reported as leaks of every browser test.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libatk-bridge-2.0.so\n"
         "leak:libatspi.so\n"
         "leak:libdbus-1.so\n";
}

namespace browsertest {

namespace fs = std::filesystem;

nim_comp::LauncherPageValues FakeLauncherValues() {
  nim_comp::LauncherPageValues values;
  values.page_host = "pages.test.invalid/hu";
  values.game_gid = "2252";
  values.cid = "240";
  values.game_product_key = "fakekey0123456789abc";
  values.game_product_id = "17312";
  return values;
}


namespace {

BrowserEnv* g_env = nullptr;

// The engine's web and network processes and the sandbox they run in; the test's own helpers (its display,
// a development server) live on until the process ends.
bool IsEngineProcess(pid_t pid) {
  const std::string name = testsupport::CommandNameOf(pid);
  return name.rfind("WebKit", 0) == 0 || name == "bwrap" || name == "xdg-dbus-proxy";
}

// Stops the engine after the last test, while the process is still whole.
class StopAtEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    if (g_env) g_env->Stop();
  }
};
[[maybe_unused]] ::testing::Environment* const g_stop_at_end = ::testing::AddGlobalTestEnvironment(new StopAtEnd);

}  // namespace

BrowserEnv& BrowserEnv::Get() {
  if (!g_env) g_env = new BrowserEnv();
  return *g_env;
}

BrowserEnv::BrowserEnv() {
  // No accessibility bus under Xvfb; without this GTK keeps trying to reach one.
  setenv("NO_AT_BRIDGE", "1", 1);
  exe_dir_ = root_->path() / "bin";
  fs::create_directories(exe_dir_ / "cef_x64");
  fs::copy_file(fs::path(QUOR_BINARY_DIR) / "bin" / "cef_x64" / "libquor_webprocess.so",
                exe_dir_ / "cef_x64" / "libquor_webprocess.so");
  engine_data_dir_ = root_->path() / "data" / "quorZivazed" / "cef_temp";  // parents missing on purpose

  nim_comp::CefManager::Environment environment;
  environment.exe_directory = [dir = exe_dir_.string() + "/"] { return Utf8ToUtf16(dir); };
  environment.start_timeout = g_wait_timeout;
  environment.quit_recheck_interval = std::chrono::milliseconds(50);
  nim_comp::CefManager::SetEnvironment(environment);

  StartMainThread();

  nim_comp::CefSettings settings;
  settings.locale = kTestLocale;
  settings.launcher_values = FakeLauncherValues();
  if (!nim_comp::CefManager::GetInstance()->StartCefRuntime(Utf8ToUtf16(engine_data_dir_.string() + "/"), settings))
    throw std::runtime_error("the browser engine did not start");
}

void BrowserEnv::StartMainThread() {
  main_thread_ = std::make_unique<toolkit::MainLoopThread>();
  main_thread_->Start();
  // Registered once it takes tasks.
  if (!WaitFor([] { return toolkit::ThreadManager::PostTask(toolkit::kThreadMain, [] {}); }))
    throw std::runtime_error("toolkit thread 0 did not start");
}

void BrowserEnv::RestartMainThread() {
  main_thread_->Stop();
  StartMainThread();
}

bool BrowserEnv::MainThreadRunning() const {
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  if (!toolkit::ThreadManager::PostTask(toolkit::kThreadMain, [ran] { ran->set_value(); })) return false;
  return done.wait_for(g_wait_timeout) == std::future_status::ready;
}

void BrowserEnv::Stop() {
  nim_comp::CefManager::GetInstance()->Shutdown();
  if (main_thread_) main_thread_->Stop();
  // The engine's processes end once its context is released, and write into its data folder until then.
  std::vector<pid_t> engine = testsupport::DescendantsOf(getpid());
  engine.erase(std::remove_if(engine.begin(), engine.end(), [](pid_t pid) { return !IsEngineProcess(pid); }),
               engine.end());
  if (!testsupport::WaitUntilEnded(engine, g_wait_timeout))
    ADD_FAILURE() << "the browser engine's processes did not end";
  root_.reset();
}

bool WaitFor(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + g_wait_timeout;
  // A look at the page runs a script in the web process: a wait that does not end within its first looks
  // is looked at less often.
  std::chrono::milliseconds pause(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, testsupport::kLongestPause);
  }
  return true;
}

TestBrowser::TestBrowser() {
  BrowserEnv::Get();
  control_ = RunOnUi([loads = loads_finished_] {
    auto control = std::make_unique<nim_comp::CefControlBase>();
    if (!control->CreateBrowser(u"Ostralin", 800, 600)) throw std::runtime_error("no browser");
    control->AttachLoadEnd([loads](int) { ++*loads; });
    return control;
  });
}

TestBrowser::~TestBrowser() {
  RunOnUi([control = control_.release()] { delete control; });
}

void TestBrowser::Load(const std::string& url) {
  int before = LoadsFinished();
  RunOnUi([&] { control_->LoadURL(Utf8ToUtf16(url)); });
  if (!WaitFor([&] { return LoadsFinished() > before; })) throw std::runtime_error("page did not load: " + url);
}

std::string TestBrowser::Eval(const std::string& script) {
  struct Result {
    std::promise<std::string> value;
  };
  auto result = std::make_shared<Result>();
  auto future = result->value.get_future();
  RunOnUi([&] {
    webkit_web_view_evaluate_javascript(
        control_->GetWebView(), ("String(" + script + ")").c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* async, gpointer data) {
          auto* result = static_cast<std::shared_ptr<Result>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, &error);
          if (value) {
            gchar* text = jsc_value_to_string(value);
            (*result)->value.set_value(text);
            g_free(text);
            g_object_unref(value);
          } else {
            (*result)->value.set_value(std::string("script error: ") + error->message);
            g_error_free(error);
          }
          delete result;
        },
        new std::shared_ptr<Result>(result));
  });
  if (future.wait_for(g_wait_timeout) != std::future_status::ready) throw std::runtime_error("script timed out");
  return future.get();
}

bool TestBrowser::WaitUntil(const std::string& script) {
  return WaitFor([&] { return Eval(script) == "true"; });
}

PageFolder::PageFolder(const std::string& index_html) { Write("index.html", index_html); }

void PageFolder::Write(const std::string& name, const std::string& content) const {
  fs::create_directories((dir_.path() / name).parent_path());
  std::ofstream(dir_.path() / name, std::ios::binary) << content;
}

std::string PageFolder::Url(const std::string& name) const { return "file://" + (dir_.path() / name).string(); }

}  // namespace browsertest
