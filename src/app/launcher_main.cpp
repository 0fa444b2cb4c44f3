#include "app/launcher_main.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/main_thread.h"
#include "base/text.h"
#include "browser/cef_manager.h"
#include "core/cache_file.h"
#include "core/crash_dump.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/memory_release.h"
#include "mainwnd/main_wnd.h"
#include "platform/instance_channel.h"
#include "platform/instance_lock.h"
#include "resources/settings_recovery.h"
#include "services/deployment_config.h"
#include "services/event_reporters.h"
#include "services/signed_request.h"
#include "toolkit/browser_ui_thread.h"

namespace app {

namespace {

nim_comp::LauncherPageValues PageValues() {
  const services::DeploymentConfig& deployment = services::Deployment();
  nim_comp::LauncherPageValues values;
  values.page_host = deployment.page_host;
  values.game_gid = services::kGameId;
  values.cid = services::kChannelId;
  values.game_product_key = deployment.request_sign_key;
  values.game_product_id = services::kProductCode;
  return values;
}

// A start that cannot show its window must not end as if the user had quit: the reason goes where whoever
// started the launcher sees it, and into the log.
int NoWindow(const std::string& reason) {
  const std::string line = "Ostralin cannot show its window: " + reason;
  LOG(ERROR) << line;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return kExitNoWindow;
}

}  // namespace

int LauncherMain() {
  KeepFreedMemoryReturnable();
  // The launcher never raises its own rights; being started with them is only worth a line in the log.
  const bool running_as_root = ::geteuid() == 0;

  SetDataFolderProductName(kProductName);
  const std::string data_folder = Utf16ToUtf8(GetAppDataFolder());
  TruncateLogIfTooLarge(data_folder + "//" + kLogFileName);
  InitEasyLog(data_folder, kLogFileName);
  if (running_as_root) LOG(WARNING) << "Running as root: a desktop launcher needs no administrator rights";

  nim_comp::CefManager* engine = nim_comp::CefManager::GetInstance();
  nim_comp::CefManager::SetUpCefFolder();

  nim_comp::CefSettings settings;
  settings.locale = CacheFile::ReadLanguageCache();
  settings.launcher_values = PageValues();
  if (!engine->StartCefRuntime(GetAppDataFolder() + u"cef_temp/", settings)) return NoWindow(engine->StartFailure());

  const std::string lock_path =
      platform::InstanceLock::DefaultFolder(data_folder) + Utf16ToUtf8(kProductName) + "Zivazed";
  const std::string socket_path = platform::InstanceSocketPath(lock_path);
  platform::InstanceLock instance_lock;
  switch (instance_lock.Acquire(lock_path)) {
    case platform::InstanceLock::Result::kFailed:
      LOG(INFO) << "CreateMutex failed with error: " << instance_lock.error();
      return kExitInstanceLockFailed;
    case platform::InstanceLock::Result::kAlreadyRunning:
      platform::SendInstanceMessage(socket_path, MainWnd::kShowMainWindowMessage);
      LOG(INFO) << "Another instance is already running.";
      return kExitNormal;
    case platform::InstanceLock::Result::kAcquired:
      break;
  }
  platform::InstanceListener instance_listener;
  int listen_error = 0;
  if (!instance_listener.Start(socket_path, &MainThread::OnInstanceMessage, &listen_error))
    LOG(WARNING) << "A later start cannot reach this instance: socket " << socket_path << " failed, error "
                 << listen_error;

  // Only the one running launcher may rewrite a damaged settings file, and before anything writes it.
  const std::optional<resources::SettingsReset> settings_reset = resources::RecoverDamagedSettings();

  InstallCrashHandler();

  MainThread main_thread;
  if (settings_reset) main_thread.SetSettingsReset(settings_reset->damaged_copy);
  toolkit::PostToBrowserUiThread([&main_thread] { MainThread::Init(&main_thread); });
  main_thread.RunOnCurrentThreadWithLoop();
  LOG(INFO) << "Main loop ended";

  services::OnlineTimeReporter::GetInstance().SaveOnlineTime();
  LOG(INFO) << "Online time saved";
  // What the window's thread queued lands before another launcher may start and read it.
  CacheFile::WaitForQueuedWrites();
  engine->Shutdown();
  LOG(INFO) << "Browser engine shut down";
  instance_listener.Stop();
  instance_lock.Release();
  LOG(INFO) << "Instance lock released";
  if (main_thread.WindowFailed()) return NoWindow("the main window cannot be created");
  return kExitNormal;
}

}  // namespace app
