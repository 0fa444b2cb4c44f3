// The connectivity probe and the crash-dump hand-off.
//
// When the page configuration could not be had, the probe decides whether the launcher is offline: one
// bounded connection attempt to the deployment's probe host, made on the probe's own thread so neither the
// page's thread nor the browser UI thread waits on the network. When it fails and still no configuration
// was applied, the page hears the offline game state (7: the game client is on disk, 8: it is not), so an
// installed game can be started without the platform.
//
// The dump that the crash handler of an earlier run recorded goes to the object store on a thread of its
// own, so the browser UI thread is never held by the upload; the recorded path is forgotten afterwards,
// whatever the upload gave.
#include "base/text.h"
#include "core/cache_file.h"
#include "core/folders.h"
#include "core/log.h"
#include "mainwnd/crash_dump_upload.h"
#include "mainwnd/main_wnd.h"
#include "services/deployment_config.h"
#include "services/launcher_version.h"
#include "services/obs_manager.h"
#include "toolkit/framework_thread.h"

void MainWnd::_canAccessInternet() {
  // A configuration applied meanwhile makes the answer moot; a probe already running answers for this call.
  if (m_pageConfigApplied) return;
  const std::string host = m_env.connectivity_probe_host.empty() ? services::Deployment().connectivity_probe_host
                                                                 : m_env.connectivity_probe_host;
  auto report = ToWeakCallback([this](bool reachable) { _onConnectivityProbed(reachable); });
  m_probe.Start(host, m_env.connectivity_probe_timeout, [report](bool reachable) {
    toolkit::ThreadManager::PostTask(toolkit::kThreadMain, [report, reachable] { report(reachable); });
  });
}

void MainWnd::_onConnectivityProbed(bool reachable) {
  if (reachable || m_pageConfigApplied) return;
  LOG(INFO) << "canAccessInternet";
  const std::u16string root = _getGameRootPath();
  if (m_gameProcessName.empty()) {
    std::u16string name;
    if (!CacheFile::ReadJsonValue(u"game_install_name", name)) LOG(INFO) << "read game install name error";
    m_gameProcessName = name;
  }
  Json::Value data(Json::objectValue);
  data["game_state"] = mainwnd::OfflineGameState(root, m_gameProcessName);
  NotifyWeb(NOTIFY_GAME_STATE, data);
  _followRunningGame();
}

void MainWnd::_uploadCrashDump() {
  const std::string version = services::LauncherVersionText();
  const std::u16string path = CacheFile::ReadCrashFilePath();
  if (path.empty()) return;
  const std::u16string dataFolder = m_env.app_data_folder();
  if (m_crashUploadThread.joinable()) m_crashUploadThread.join();
  m_crashUploadThread = std::thread([version, path, dataFolder] {
    if (mainwnd::IsInDumpFolder(path, dataFolder)) {
      const services::DeploymentConfig& deployment = services::Deployment();
      services::ObsManager& obs = services::ObsManager::GetInstance();
      obs.Init(deployment.obs_endpoint, deployment.obs_bucket, deployment.obs_access_key_id, deployment.obs_secret_key);
      const std::string key = mainwnd::CrashObjectKey(version, path);
      const bool uploaded = obs.UploadFile(Utf16ToUtf8(path), key);
      LOG(INFO) << "crash dump upload " << (uploaded ? "done" : "failed") << " key=" << key;
    } else {
      LOG(WARNING) << "crash dump not uploaded, it is not a file of the dump folder: " << path;
    }
    CacheFile::WriteJsonValue(u"crash_file_path", u"");
  });
}

void MainWnd::WaitCrashDumpUploadForTest() {
  if (m_crashUploadThread.joinable()) m_crashUploadThread.join();
}
