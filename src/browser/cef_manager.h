// Start-up and process-wide state of the browser engine (WebKitGTK).
//
// The entry function of the launcher calls, in this order:
//   nim_comp::CefManager::SetUpCefFolder();                 // engine folder beside the executable
//   nim_comp::CefSettings settings;
//   settings.locale = CacheFile::ReadLanguageCache();
//   settings.launcher_values = ...;                        // from the deployment configuration
//   if (!nim_comp::CefManager::GetInstance()->StartCefRuntime(GetAppDataFolder() + u"cef_temp/", settings))
//     return 0;
//   ... main thread loop ...
//   nim_comp::CefManager::GetInstance()->Shutdown();
//
// StartCefRuntime runs the browser UI thread (the GTK thread every window and web view lives on), unless
// one already runs on the process's default main context, in which case that one is used. Once the engine
// has started on it, that thread must never be stopped or joined: WebKit binds itself to it for the life of
// the process, and the process ends with it still running.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace toolkit {
class BrowserUiThread;
}

namespace nim_comp {

// The page's `launcher` object. Deployment values: none of them is built into the code, and the signing key
// is never logged.
struct LauncherPageValues {
  std::string page_host;  // `host` when "host.ha" beside the executable gives no line
  std::string game_gid;
  std::string cid;
  std::string game_product_key;  // the request-signing key
  std::string game_product_id;
};

// The engine's settings record. The caller sets locale and launcher_values; FillCefSettings sets the rest.
struct CefSettings {
  std::u16string locale;  // e.g. u"en-us"; empty keeps the engine's default
  LauncherPageValues launcher_values;

  std::u16string cache_path;  // engine data folder + "CefLocalStorage"
  std::u16string log_file;    // engine data folder + "cef.log"
  bool sandbox = false;       // the web processes run sandboxed (when the machine allows it)
};

class CefManager {
 public:
  // What the engine start-up takes from its surroundings; tests replace parts of it.
  struct Environment {
    // The executable's folder with a trailing separator; the engine folder "cef_x64" lies in it.
    std::function<std::u16string()> exe_directory;
    // Shows a modal message box with an OK button (text, caption) and returns when it is closed.
    std::function<void(const std::u16string& text, const std::u16string& caption)> message_box;
    // Ends the process with the exit code.
    std::function<void(int exit_code)> exit_process;
    // Longest wait of StartCefRuntime for the browser UI thread to create the engine.
    std::chrono::milliseconds start_timeout{30000};
    // How often the quit sequence looks again for open browsers.
    std::chrono::milliseconds quit_recheck_interval{500};
  };

  static CefManager* GetInstance();

  // Unset members keep their defaults. Call before SetUpCefFolder.
  static void SetEnvironment(Environment environment);

  // The engine folder: the executable's folder + "cef_x64", without a trailing separator.
  static std::u16string GetCefFolder();

  // Checks that the engine folder is a directory; otherwise shows "请解压Cef.rar压缩包" / "提示" and ends
  // the process with exit code 0.
  static void SetUpCefFolder();

  // Creates the engine data folder (with its parents), starts the browser UI thread when none runs and
  // creates the engine there. False when the engine could not be started.
  bool StartCefRuntime(const std::u16string& engine_data_folder, CefSettings& settings);
  // Why the last StartCefRuntime returned false, in words for the user (no display, say); empty after a
  // start that succeeded. Any thread.
  std::string StartFailure();
  // Fills the settings the launcher runs the engine with; called by StartCefRuntime.
  void FillCefSettings(const std::u16string& engine_data_folder, CefSettings& settings);
  // Releases the engine's objects (the browser UI thread keeps running). Main thread, after its loop.
  void Shutdown();

  // The engine's context (browser UI thread); nullptr before StartCefRuntime succeeded.
  WebKitWebContext* GetWebContext() const { return context_.load(); }

  // Open browsers (web views that exist).
  int GetBrowserCount() const { return browser_count_.load(); }
  void AddBrowserCount() { ++browser_count_; }
  void SubBrowserCount() { --browser_count_; }

  // Ends toolkit thread 0's loop once no browser is open, looking again every quit_recheck_interval while
  // browsers remain. Any thread.
  void PostQuitMessage();

  // The page the launcher shows; web processes started from now on serve the bridge to its site.
  void SetPageUrl(const std::string& url);

  // One line into the engine log (cef.log in the engine data folder). Any thread.
  void WriteEngineLog(const std::string& line);

 private:
  CefManager() = default;
  bool CreateContextOnUiThread(const CefSettings& settings, const std::string& data_folder);
  static void OnInitializeWebExtensions(WebKitWebContext* context, CefManager* self);
  void QuitWhenNoBrowser();

  std::unique_ptr<toolkit::BrowserUiThread> own_ui_thread_;  // never stopped (see above)
  std::atomic<WebKitWebContext*> context_{nullptr};  // set and released on the browser UI thread
  std::atomic<int> browser_count_{0};

  std::mutex mutex_;  // guards what follows
  std::string exe_directory_;
  LauncherPageValues launcher_values_;
  std::string page_url_;
  std::string log_file_;
  std::string start_failure_;
};

}  // namespace nim_comp
