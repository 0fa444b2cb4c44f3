/*
 * Starts the WebKitGTK engine for the launcher and keeps its process-wide state. StartCefRuntime
 * fills the settings (data folder, cache and log paths, sandbox probe), makes sure a browser UI
 * thread runs the default GLib main context, then posts CreateContextOnUiThread there and waits up
 * to start_timeout for its answer. The context it creates hands the launcher's values, read under
 * mutex_, to each new web process through OnInitializeWebExtensions. The replaceable Environment
 * supplies the executable folder, message box, exit and timings, and unset parts get defaults when
 * read. Shutdown releases the context on the UI thread and leaves that thread running.
 */
#include "browser/cef_manager.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>

#include "base/text.h"
#include "browser/bridge_protocol.h"
#include "core/folders.h"
#include "core/log.h"
#include "toolkit/browser_ui_thread.h"
#include "toolkit/framework_thread.h"

namespace nim_comp {

namespace {

// Guards EnvironmentStore: SetEnvironment writes it and CurrentEnvironment copies it under this
// lock.
std::mutex g_environment_mutex;

// A function-local static, so it is built on first use whichever of SetEnvironment or
// CurrentEnvironment comes first.
CefManager::Environment& EnvironmentStore() {
  static CefManager::Environment environment;
  return environment;
}

// Without a display the text only goes to the log and the call returns at once, so SetUpCefFolder
// still goes on to exit_process.
void ShowGtkMessageBox(const std::u16string& text, const std::u16string& caption) {
  // Nothing else of the launcher runs yet, so the dialog may use GTK on the calling thread.
  if (!gtk_init_check(nullptr, nullptr)) {
    LOG(WARNING) << "No display for the message box: " << Utf16ToUtf8(text);
    return;
  }
  // The text goes through "%s" so a percent sign in it is not read as a format directive.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                             Utf16ToUtf8(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), Utf16ToUtf8(caption).c_str());
  // Blocks in a nested main loop until the user presses OK or closes the dialog.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Returns a copy, so callers use it without holding the lock; defaults fill only the copy's empty
// members, and the store keeps them empty.
CefManager::Environment CurrentEnvironment() {
  std::lock_guard<std::mutex> lock(g_environment_mutex);
  CefManager::Environment environment = EnvironmentStore();
  if (!environment.exe_directory) environment.exe_directory = [] { return GetExeDirectory(); };
  if (!environment.message_box) environment.message_box = ShowGtkMessageBox;
  if (!environment.exit_process) environment.exit_process = [](int code) { std::exit(code); };
  return environment;
}

// "/opt/app" becomes "/opt/app/" and "/opt/app/" stays as it is; an empty folder stays empty, so
// names appended to it stay relative.
std::string WithTrailingSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The web processes run inside bubblewrap when this machine lets an unprivileged sandbox start.
bool SandboxAvailable() {
  // Runs `true` with the root bound read-only in fresh namespaces; bubblewrap exits with an error
  // when this machine refuses those namespaces.
  const gchar* argv[] = {"bwrap", "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "true", nullptr};
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                             G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, nullptr, &status, &error)) {
    // g_spawn_sync fails, and sets error, when bwrap cannot be spawned at all, for example when it
    // is not on PATH.
    LOG(WARNING) << "Browser sandbox unavailable: " << error->message;
    g_error_free(error);
    return false;
  }
  // A non-zero exit or a death by signal both count as no sandbox.
  if (!g_spawn_check_wait_status(status, nullptr)) {
    LOG(WARNING) << "Browser sandbox unavailable: bubblewrap cannot create its namespaces here";
    return false;
  }
  return true;
}

}  // namespace

// Never deleted, so tasks and signal handlers that capture this pointer stay valid until the
// process ends.
CefManager* CefManager::GetInstance() {
  static CefManager* instance = new CefManager();  // process-wide, used until the process ends
  return instance;
}

// Replaces the whole stored environment; members left empty get their defaults whenever
// CurrentEnvironment reads it.
void CefManager::SetEnvironment(Environment environment) {
  std::lock_guard<std::mutex> lock(g_environment_mutex);
  EnvironmentStore() = std::move(environment);
}

// With exe_directory u"/opt/app/" this gives u"/opt/app/cef_x64".
std::u16string CefManager::GetCefFolder() { return CurrentEnvironment().exe_directory() + u"cef_x64"; }

void CefManager::SetUpCefFolder() {
  Environment environment = CurrentEnvironment();
  std::error_code error;
  // The error_code overload does not throw; a path that cannot be checked counts as missing.
  if (std::filesystem::is_directory(Utf16ToUtf8(GetCefFolder()), error)) return;
  LOG(WARNING) << "Browser engine folder missing: " << Utf16ToUtf8(GetCefFolder());
  environment.message_box(u"请解压Cef.rar压缩包", u"提示");
  // With a replaced exit_process that returns, SetUpCefFolder returns too.
  environment.exit_process(0);
}

void CefManager::FillCefSettings(const std::u16string& engine_data_folder, CefSettings& settings) {
  std::string folder = WithTrailingSlash(Utf16ToUtf8(engine_data_folder));
  std::error_code error;
  // A failed create is only logged and the start goes on; `&& error` keeps a false result with no
  // error, such as a folder made meanwhile, out of the log.
  if (!std::filesystem::is_directory(folder, error) && !std::filesystem::create_directories(folder, error) && error)
    LOG(WARNING) << "Cannot create the browser engine data folder " << folder << ": " << error.message();
  settings.cache_path = Utf8ToUtf16(folder + "CefLocalStorage");
  settings.log_file = Utf8ToUtf16(folder + "cef.log");
  // Spawns bubblewrap and waits for it on every call.
  settings.sandbox = SandboxAvailable();
}

bool CefManager::StartCefRuntime(const std::u16string& engine_data_folder, CefSettings& settings) {
  // A second call after a successful start returns true at once and leaves settings untouched.
  if (context_) return true;
  FillCefSettings(engine_data_folder, settings);
  Environment environment = CurrentEnvironment();
  {
    // Copies for OnInitializeWebExtensions and WriteEngineLog, which read them under mutex_ from
    // other threads; start_failure_ is cleared so StartFailure reports only this attempt.
    std::lock_guard<std::mutex> lock(mutex_);
    exe_directory_ = WithTrailingSlash(Utf16ToUtf8(environment.exe_directory()));
    launcher_values_ = settings.launcher_values;
    log_file_ = Utf16ToUtf8(settings.log_file);
    start_failure_.clear();
  }
  // Keeps the first reason: CreateContextOnUiThread may already have stored "no usable display…",
  // and the later "could not be created" must not overwrite it.
  auto fail = [this](const std::string& reason) {
    LOG(WARNING) << "The browser engine did not start: " << reason;
    std::lock_guard<std::mutex> lock(mutex_);
    if (start_failure_.empty()) start_failure_ = reason;
    return false;
  };

  // GTK and WebKit live on the thread that runs the default main context.
  if (GMainContext* running = toolkit::RefBrowserUiContext()) {
    bool usable = running == g_main_context_default();
    g_main_context_unref(running);
    if (!usable) return fail("the browser UI thread does not run the default main context");
  } else {
    // No UI thread runs yet, so the manager starts its own on the default context.
    own_ui_thread_ = std::make_unique<toolkit::BrowserUiThread>(toolkit::BrowserUiThread::ContextKind::kDefault);
    if (!own_ui_thread_->Start()) {
      own_ui_thread_.reset();
      return fail("the browser UI thread cannot start");
    }
  }

  // The promise and the copied settings live in the posted task, so it can still run safely after
  // this function has given up waiting.
  auto created = std::make_shared<std::promise<bool>>();
  std::future<bool> result = created->get_future();
  std::string data_folder = WithTrailingSlash(Utf16ToUtf8(engine_data_folder));
  if (!toolkit::PostToBrowserUiThread([this, created, settings, data_folder] {
        created->set_value(CreateContextOnUiThread(settings, data_folder));
      })) {
    return fail("the browser UI thread takes no tasks");
  }
  // After a timeout the task may still run later and set context_.
  if (result.wait_for(environment.start_timeout) != std::future_status::ready)
    return fail("the browser engine did not answer within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(environment.start_timeout).count()) +
                " s");
  if (!result.get()) return fail("the browser engine could not be created");
  LOG(INFO) << "Browser engine started, sandbox " << (settings.sandbox ? "on" : "off") << ", locale "
            << Utf16ToUtf8(settings.locale);
  return true;
}

std::string CefManager::StartFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return start_failure_;
}

// Runs on the browser UI thread; the result goes back through the promise in StartCefRuntime.
bool CefManager::CreateContextOnUiThread(const CefSettings& settings, const std::string& data_folder) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string reason = "no usable display: GTK cannot open ";
    // With DISPLAY=:0 and WAYLAND_DISPLAY unset the reason reads "no usable display: GTK cannot
    // open DISPLAY=:0".
    reason += display && *display ? std::string("DISPLAY=") + display : std::string("a display (DISPLAY is not set)");
    if (wayland && *wayland) reason += std::string(" nor WAYLAND_DISPLAY=") + wayland;
    LOG(WARNING) << "GTK cannot start: " << reason;
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored directly; the fail lambda in StartCefRuntime then keeps it because start_failure_ is
    // no longer empty.
    start_failure_ = reason;
    return false;
  }
  std::string cache = Utf16ToUtf8(settings.cache_path);
  // Website data and cache both go under the one cache_path folder.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", cache.c_str(),
                                                                    "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps its own reference to the data manager, so this one is dropped.
  g_object_unref(data);

  std::string exe_directory;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    exe_directory = exe_directory_;
  }
  webkit_web_context_set_web_extensions_directory(context, Utf16ToUtf8(GetCefFolder()).c_str());
  // Fires before each web process starts; the pointer stays valid because the instance is never
  // deleted.
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(OnInitializeWebExtensions), this);
  if (settings.sandbox) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    // The page's `launcher` object reads "host.ha" from here; read-only.
    webkit_web_context_add_path_to_sandbox(context, exe_directory.c_str(), TRUE);
  }
  if (!settings.locale.empty()) {
    std::string locale = Utf16ToUtf8(settings.locale);
    const gchar* languages[] = {locale.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
  }
  // Published only after the context is fully set up, so GetWebContext on another thread never
  // sees a half-configured one.
  context_ = context;
  WriteEngineLog("engine started in " + data_folder + (settings.sandbox ? " (sandboxed)" : " (no sandbox)"));
  return true;
}

// Runs on the browser UI thread for each new web process, so values such as a later SetPageUrl
// reach only processes started afterwards.
void CefManager::OnInitializeWebExtensions(WebKitWebContext* context, CefManager* self) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  auto add = [&builder](const char* key, const std::string& value) {
    // g_variant_new_string needs valid UTF-8, hence ValidUtf8 on every value.
    g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(ValidUtf8(value).c_str()));
  };
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    add(kInitExeDirectory, self->exe_directory_);
    add(kInitPageUrl, self->page_url_);
    add(kInitPageHost, self->launcher_values_.page_host);
    add(kInitGameGid, self->launcher_values_.game_gid);
    add(kInitCid, self->launcher_values_.cid);
    add(kInitGameProductKey, self->launcher_values_.game_product_key);
    add(kInitGameProductId, self->launcher_values_.game_product_id);
  }
  // The floating dictionary is handed to WebKit, which takes it.
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_builder_end(&builder));
}

void CefManager::Shutdown() {
  // Shared so the task can still set it after the wait below has timed out.
  auto released = std::make_shared<std::promise<void>>();
  if (toolkit::PostToBrowserUiThread([this, released] {
        // exchange makes the context be released once even if Shutdown runs twice.
        if (WebKitWebContext* context = context_.exchange(nullptr)) g_object_unref(context);
        released->set_value();
      })) {
    // The wait is bounded by start_timeout; when nothing could be posted there is nothing to wait
    // for.
    released->get_future().wait_for(CurrentEnvironment().start_timeout);
  }
  // WebKit cannot be torn down: the thread it started on must run until the process ends (stopping it hangs
  // in the engine's own thread clean-up), so the browser UI thread is left running on purpose.
  WriteEngineLog("engine shut down");
}

void CefManager::SetPageUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  page_url_ = url;
}

void CefManager::PostQuitMessage() {
  // The check runs on toolkit thread 0, where QuitWhenNoBrowser ends the loop.
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, [this] { QuitWhenNoBrowser(); });
}

void CefManager::QuitWhenNoBrowser() {
  // With two browsers open and the 500 ms default, this looks again every 500 ms until the count
  // reaches zero.
  if (GetBrowserCount() > 0) {
    toolkit::ThreadManager::PostDelayedTask(toolkit::kThreadMain, [this] { QuitWhenNoBrowser(); },
                                            CurrentEnvironment().quit_recheck_interval);
    return;
  }
  // The task runs on thread 0, so Current() is that thread and Quit ends its loop.
  if (toolkit::FrameworkThread* thread = toolkit::FrameworkThread::Current()) thread->Quit();
}

void CefManager::WriteEngineLog(const std::string& line) {
  // Held for the whole write so lines from different threads do not interleave; before
  // StartCefRuntime log_file_ is empty and nothing is written.
  std::lock_guard<std::mutex> lock(mutex_);
  if (log_file_.empty()) return;
  // Opened per line in append mode, so no file stays open between calls.
  std::ofstream log(log_file_, std::ios::app | std::ios::binary);
  if (!log) return;
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::tm local{};
  // localtime_r fills the caller's struct instead of a shared one.
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  log << '[' << stamp << "] " << line << '\n';
}

}  // namespace nim_comp
