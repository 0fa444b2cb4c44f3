// Uninstall: refused while the game client runs, and as busy while another run holds the game folder;
// otherwise the uninstall worker removes what in the game root is the game's (never a root that may not hold
// a game, never through a link, never while a run still downloads into it) and the page hears how far it is
// about once a second, then the result with what was left as not the game's, then the game state of a new
// install check.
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
  // Another run holds the game folder: the uninstall is refused as busy before it begins, so nothing is
  // counted, removed or reported as failed, and no install check follows.
  if (_refuseWhileHeld(reply)) return;
  // A paused or failed download would have nothing left to resume; ended now, it lets the folder go before
  // the uninstall takes it.
  _endWaitingDownload();
  CResourceManager* manager = CResourceManager::GetInstance();
  // A run still downloading into the root keeps its bookkeeping: the worker refuses that root and reports
  // the failure.
  if (!manager->TransfersInto(_getGameRootPath()))
    if (CCDNResourceDownloader* downloader = CCDNResourceDownloader::GetInstance()) downloader->ResetForUninstall();
  // The configured version's manifest names the game's files when the folder's own records cannot.
  m_uninstall.StartUninstallGame([this](bool ok) { _onUninstallFinished(ok); }, m_cdnList);
  _startUninstallProgress();
  object["game_run"] = kUninstallStarted;
  reply(false, mainwnd::ObjectReply(object));
}

namespace {

// First the entries of the game folder's lists read so far; while it counts, the files found so far, with no
// total yet; then removed of all, with the time left once the pace is known.
Json::Value ProgressPayload(const CUninstallGame::Progress& progress) {
  Json::Value object(Json::objectValue);
  if (!progress.counted && progress.total == 0 && progress.entriesRead > 0) {
    object["phase"] = "reading";
    object["count_done"] = Json::UInt64(progress.entriesRead);
    object["count_total"] = 0;
    return object;
  }
  object["phase"] = progress.counted ? "removing" : "counting";
  object["count_done"] = Json::UInt64(progress.counted ? progress.removed : progress.total);
  object["count_total"] = Json::UInt64(progress.counted ? progress.total : 0);
  if (progress.counted && progress.secondsLeft >= 0) object["time_left"] = Json::Int64(progress.secondsLeft);
  return object;
}

}  // namespace

// Thread 0, as are the ticks and the end: a tick that comes after the end finds the run over and sends
// nothing, so the page never hears progress after the result.
void MainWnd::_startUninstallProgress() {
  m_uninstallRuns = true;
  _scheduleUninstallProgress(++m_uninstallRun);
}

void MainWnd::_scheduleUninstallProgress(uint64_t run) {
  toolkit::ThreadManager::PostDelayedTask(toolkit::kThreadMain, ToWeakCallback([this, run] {
                                            // An uninstall started again has its own ticks.
                                            if (!m_uninstallRuns || run != m_uninstallRun) return;
                                            NotifyWeb(NOTIFY_UNINSTALL_PROGRESS, ProgressPayload(m_uninstall.progress()));
                                            _scheduleUninstallProgress(run);
                                          }),
                                          m_env.uninstall_progress_interval);
}

// The uninstall worker's thread.
void MainWnd::_onUninstallFinished(bool ok) {
  if (ok) {
    m_gameState = mainwnd::kGameNothingInstalled;
    // Its packages went with the game: nothing is left for Resume to download into the removed folder.
    _forgetEndedPreDownload();
  }
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this, ok] {
                                     m_uninstallRuns = false;
                                     // The figure ends at what was removed; a pass refused before it
                                     // counted has none.
                                     const CUninstallGame::Progress progress = m_uninstall.progress();
                                     if (progress.counted) NotifyWeb(NOTIFY_UNINSTALL_PROGRESS, ProgressPayload(progress));
                                     Json::Value data(Json::objectValue);
                                     data["ret"] = ok;
                                     // What stayed in the folder because it is not the game's; for a
                                     // failure, why nothing went or how much did.
                                     const CUninstallGame::Leftovers left = m_uninstall.leftovers();
                                     const bool known = left.knowledge == CUninstallGame::Knowledge::kListed;
                                     if (ok) {
                                       data["left_items"] = Json::UInt64(left.items);
                                       data["left_folder"] = Utf16ToUtf8(left.root);
                                       data["game_files_known"] = true;
                                     } else if (!known) {
                                       data["left_folder"] = Utf16ToUtf8(left.root);
                                       data["game_files_known"] = false;
                                     } else if (progress.counted) {
                                       data["left_folder"] = Utf16ToUtf8(left.root);
                                       data["files_removed"] = Json::UInt64(progress.removed);
                                       data["files_total"] = Json::UInt64(progress.total);
                                     }
                                     NotifyWeb(NOTIFY_UNINSTALL_FINISHED, data);
                                     // The removed game's manifests and lists are of no use to anyone now.
                                     CResourceManager::GetInstance()->ReleaseIdleRunData();
                                     InitGame(m_cdnList);
                                   }));
}
