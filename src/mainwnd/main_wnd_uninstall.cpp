// Uninstall: refused while the game client runs; otherwise the uninstall worker empties the game root
// (never a root that may not hold a game, never through a link, never while a run still downloads into it)
// and the page hears the result, then the game state of a new install check.
#include "core/log.h"
#include "core/process_utils.h"
#include "download/cdn_resource_downloader.h"
#include "mainwnd/main_wnd.h"
#include "mainwnd/page_argument.h"
#include "toolkit/framework_thread.h"

namespace {

// The "game_run" member of the reply.
enum UninstallAnswer : int { kUninstallStarted = 0, kGameIsRunning = 1 };

}  // namespace

void MainWnd::UninstallGame(const std::string& params, Reply reply) {
  LOG(INFO) << "UninstallGame info:" << params;
  Json::Value object(Json::objectValue);
  object["message"] = "success";
  if (IsProcessRunning(m_gameProcessName)) {
    object["game_run"] = kGameIsRunning;
    reply(false, mainwnd::ObjectReply(object));
    return;
  }
  _endFailedRun();
  CResourceManager* manager = CResourceManager::GetInstance();
  // A run still downloading into the root keeps its bookkeeping: the worker refuses that root and reports
  // the failure.
  if (!manager->TransfersInto(_getGameRootPath()))
    if (CCDNResourceDownloader* downloader = CCDNResourceDownloader::GetInstance()) downloader->ResetForUninstall();
  m_uninstalling = true;
  m_uninstall.StartUninstallGame([this](bool ok) { _onUninstallFinished(ok); });
  object["game_run"] = kUninstallStarted;
  reply(false, mainwnd::ObjectReply(object));
}

void MainWnd::GetUninstallInfo(const std::string&, Reply reply) {
  const CUninstallGame::Progress progress = m_uninstall.progress();
  Json::Value object(Json::objectValue);
  object["message"] = "success";
  object["phase"] = progress.counted ? "removing" : "counting";
  object["count_done"] = Json::UInt64(progress.removed);
  object["count_total"] = Json::UInt64(progress.total);
  reply(false, mainwnd::ObjectReply(object));
}

// The uninstall worker's thread.
void MainWnd::_onUninstallFinished(bool ok) {
  m_uninstalling = false;
  if (ok) m_gameState = mainwnd::kGameNothingInstalled;
  Json::Value data(Json::objectValue);
  data["ret"] = ok;
  NotifyWeb(NOTIFY_UNINSTALL_FINISHED, data);
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this] {
                                     // The removed game's manifests and lists are of no use to anyone now.
                                     CResourceManager::GetInstance()->ReleaseIdleRunData();
                                     InitGame(m_cdnList);
                                   }));
}
