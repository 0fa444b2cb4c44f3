#include "app/main_thread.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "app/skin_resource.h"
#include "app/tray_icon.h"
#include "app/tray_menu_text.h"
#include "base/text.h"
#include "core/cache_file.h"
#include "core/folders.h"
#include "core/log.h"
#include "services/event_reporters.h"
#include "services/vqk_manager.h"
#include "toolkit/browser_ui_thread.h"
#include "toolkit/skin_package.h"
#include "toolkit/ui_startup.h"

namespace app {

namespace {

// Longest wait of the main thread for the browser UI thread to add or remove the tray icon.
constexpr std::chrono::seconds kTrayWaitTimeout{5};
constexpr char kTrayPicture[] = "resources_ostralin/icons/tray.png";

// Set before the start-up task runs and only read by it.
std::function<bool(MainWnd*)>& CreateWindowForTest() {
  static std::function<bool(MainWnd*)> create;
  return create;
}

// What the start-up task leaves behind; browser UI thread only. The window calls are bound to the window's
// weak flag, so a click that arrives after the window destroyed itself does nothing.
struct UiState {
  std::unique_ptr<TrayIcon> tray;
  std::function<void()> show_main_window;
  std::function<void(uint32_t)> send_main_window;
  std::function<void(unsigned)> close_main_window;
};

// Whether the tray icon is shown; written on the browser UI thread, read by the window from any thread.
std::atomic<bool>& TrayShown() {
  static std::atomic<bool> shown{false};
  return shown;
}

UiState& State() {
  static UiState* state = new UiState;  // used by the browser UI thread until the process ends
  return *state;
}

// Runs task on the browser UI thread and waits for it, at most kTrayWaitTimeout; false when it did not run.
bool RunOnBrowserUiThread(std::function<void()> task) {
  if (toolkit::IsBrowserUiThread()) {
    task();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  if (!toolkit::PostToBrowserUiThread([task = std::move(task), done] {
        task();
        done->set_value();
      }))
    return false;
  return finished.wait_for(kTrayWaitTimeout) == std::future_status::ready;
}

void AddTray() {
  std::string picture;
  if (!toolkit::SkinPackage::ReadFile(kTrayPicture, &picture))
    LOG(WARNING) << "Skin package has no tray picture; the theme's generic icon is used";
  UiState& state = State();
  state.tray = std::make_unique<TrayIcon>(std::move(picture), TrayIconFolder());
  TrayIcon::Actions actions;
  actions.menu_text = [] { return TrayMenuText(CacheFile::ReadLanguageCache()); };
  actions.item_chosen = [] {
    if (State().close_main_window) State().close_main_window(1);
  };
  actions.left_click = [] {
    if (State().show_main_window) State().show_main_window();
  };
  TrayShown() = state.tray->Add(std::move(actions)) != TrayIcon::Kind::kNone;
}

}  // namespace

std::string TrayIconFolder() { return Utf16ToUtf8(GetAppDataFolder()) + "icons/"; }

void MainThread::SetCreateWindowForTest(std::function<bool(MainWnd*)> create) {
  CreateWindowForTest() = std::move(create);
}

MainThread::MainThread() : toolkit::FrameworkThread("MainThread") {}

MainThread::~MainThread() = default;

void MainThread::Init(MainThread* thread) {
  services::VqkManager::GetInstance().Init();

  if (EmbeddedSkinSize() > 0) {
    toolkit::SkinPackage::Close();
    if (!toolkit::SkinPackage::OpenFromMemory(EmbeddedSkinData(), EmbeddedSkinSize(), ""))
      LOG(WARNING) << "The built-in skin package cannot be opened";
  }
  toolkit::UiStartup({"resources_ostralin", "\\themes\\default", "lang", Utf16ToUtf8(GetExeDirectory())});

  AddTray();

  auto* window = new MainWnd();
  window->SetObserver(thread);
  const bool created = CreateWindowForTest() ? CreateWindowForTest()(window) : window->Create(kProductName);
  if (!created) {
    // Without its window the launcher cannot be used or closed: end the loop instead of running unseen.
    LOG(ERROR) << "The main window cannot be created";
    thread->window_failed_ = true;
    delete window;
    thread->Quit();
    return;
  }
  UiState& state = State();
  state.show_main_window = window->ToWeakCallback([window] {
    window->ShowWindow(true, true);
    window->ActivateWindow();
  });
  state.send_main_window = window->ToWeakCallback([window](uint32_t message) { window->HandleWindowMessage(message); });
  state.close_main_window = window->ToWeakCallback([window](unsigned code) { window->Close(code); });
  window->CenterWindow();
  window->ShowWindow(false, true);
  if (thread->settings_reset_) window->NoticeSettingsReset(*thread->settings_reset_);

  services::OnlineTimeReporter::GetInstance().ReportLauncherStart();
}

void MainThread::OnInstanceMessage(uint32_t message) {
  toolkit::PostToBrowserUiThread([message] {
    if (State().send_main_window) {
      State().send_main_window(message);
    } else {
      LOG(INFO) << "Window message " << message << " arrived before the main window exists";
    }
  });
}

void MainThread::Init() { RegisterUiThread(); }

void MainThread::RegisterUiThread() { toolkit::ThreadManager::RegisterThread(toolkit::kThreadMain); }

void MainThread::Cleanup() {
  const bool removed = RunOnBrowserUiThread([] {
    TrayShown() = false;
    if (State().tray) State().tray->Remove();
  });
  LOG(INFO) << (removed ? "Tray icon removed" : "Tray icon not removed: the browser UI thread did not answer");
  toolkit::UiShutdown();
  MarkQuitProperly();
  toolkit::ThreadManager::UnregisterThread();
}

void MainThread::RefreshTrayTip() {
  toolkit::PostToBrowserUiThread([] {
    if (State().tray) State().tray->RefreshTip();
  });
}

bool MainThread::HasTrayIcon() const { return TrayShown().load(); }

void MainThread::RemoveTrayIconForUpdate() {
  // Shared with a task that may still run after the wait gave up.
  auto result = std::make_shared<std::atomic<bool>>(false);
  const bool answered = RunOnBrowserUiThread([result] {
    TrayShown() = false;
    *result = State().tray && State().tray->Remove();
  });
  const bool removed = answered && result->load();
  const int error = removed ? 0 : (answered ? ENOENT : ETIMEDOUT);
  LOG(INFO) << "Remove tray icon before update, result=" << (removed ? 1 : 0) << " error=" << error;
}

}  // namespace app
