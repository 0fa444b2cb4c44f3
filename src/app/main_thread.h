// MainThread: the main thread's framework thread (toolkit thread 0 while its loop runs) and the owner of
// the notification-area icon. The entry function runs its loop; the start-up task Init runs on the browser
// UI thread and creates the tray and the hidden main window there.
//
// Threads: Init, the tray's callbacks and every window call run on the browser UI thread; the start and end
// hooks, RefreshTrayTip and RemoveTrayIconForUpdate run on the main thread and hand their tray work to the
// browser UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mainwnd/main_wnd.h"
#include "toolkit/framework_thread.h"
#include "toolkit/weak_callback.h"

namespace app {

class TrayIcon;

class MainThread : public toolkit::FrameworkThread, public MainWnd::IObserver {
 public:
  MainThread();
  ~MainThread() override;

  // The start-up task, on the browser UI thread: tracking library, skin package, toolkit start-up, tray,
  // hidden centred main window, launcher-start report.
  static void Init(MainThread* thread);

  // Set before the loop runs: the settings file was reset at start; the window tells the page once.
  void SetSettingsReset(std::optional<std::u16string> damagedCopy) { settings_reset_ = std::move(damagedCopy); }

  // Whether the start-up task could not create the main window (its loop then ends at once). Any thread.
  bool WindowFailed() const { return window_failed_.load(); }

  // Tests only: replaces the main window's creation (default MainWnd::Create), so that a start whose window
  // cannot be created once the engine is up can be run in a process of its own. Before LauncherMain.
  static void SetCreateWindowForTest(std::function<bool(MainWnd* window)> create);

  // A message from a later launcher start (listener thread): 3912 shows and raises the main window once it
  // exists; before that nothing happens.
  static void OnInstanceMessage(uint32_t message);

  // MainWnd::IObserver (main thread).
  void RefreshTrayTip() override;
  void RemoveTrayIconForUpdate() override;
  bool HasTrayIcon() const override;

 protected:
  // Start hook: registers this thread as toolkit thread 0.
  void Init() override;
  // End hook: removes the tray icon, shuts the toolkit's resources down, unregisters.
  void Cleanup() override;

 private:
  void RegisterUiThread();

  std::atomic<bool> window_failed_{false};  // set by the start-up task
  std::optional<std::u16string> settings_reset_;  // written before the loop, read by the start-up task
};

// The folder the tray's picture is written to for an indicator host (data folder + "icons/").
std::string TrayIconFolder();

}  // namespace app
