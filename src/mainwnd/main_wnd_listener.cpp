// The resource manager's listener and the game state the page shows: InitGame starts the install check,
// the manager's numbered messages become the game state, the download status and the progress the page
// polls, and InitDataWeb sends the game state to the page as notification type 1.
//
// The messages arrive on download and decompression threads; every value they change is atomic, and the
// steps that need thread 0's page configuration run in a task posted there.
#include <algorithm>
#include <memory>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/log.h"
#include "mainwnd/crash_dump_upload.h"
#include "mainwnd/game_folder_checks.h"
#include "mainwnd/main_wnd.h"
#include "resources/folder_predownload.h"
#include "resources/game_root.h"
#include "toolkit/framework_thread.h"

void MainWnd::InitDataWeb(uint64_t game_package_size) {
  LOG(INFO) << "InitDataWeb";
  const int state = m_gameState.load();
  const std::u16string root = _getGameRootPath();
  Json::Value data(Json::objectValue);
  data["game_state"] = state;
  data["game_package_size"] = Json::UInt64(game_package_size);
  data["install_drive"] = Json::UInt64(mainwnd::FreeBytesNear(root));
  // A package waits only where its packages are: the version this folder's pre-download brings.
  const std::u16string preDownloaded = resources::PreDownloadedVersionIn(root);
  data["pre_download_install"] = !preDownloaded.empty() ? 1 : m_preDownload.PackageOffered() ? 0 : 2;
  if (state == mainwnd::kGameNeedsDownload) data["missing_file"] = m_sameVersion.load();
  // What the interrupted run was, so that the page resumes and names it as that.
  if (state == mainwnd::kGameResumable) data["resume_kind"] = RunKindText(_interruptedRunKind());
  // Which version a waiting package installs: the main button installs it instead of downloading when it is
  // the configured one, also after a restart between the pre-download and the release.
  if (!preDownloaded.empty()) data["pre_download_ver"] = Utf16ToUtf8(preDownloaded);
  // ... and which version's finished pre-download this folder lost the records of, so that the page says why
  // the update is downloaded instead.
  if (preDownloaded.empty()) {
    if (const std::u16string lost = resources::LostPreDownloadIn(root); !lost.empty())
      data["pre_download_lost"] = Utf16ToUtf8(lost);
  }
  // Nothing is installed, yet the game's files or the launcher's records are in the game folder (an uninstall
  // was stopped part way, a copy of the game was located): the page offers the uninstall (never of a root the
  // uninstall refuses). Files that are neither, and what a finished uninstall left, are the user's: the
  // uninstall would remove none of them, and is not offered.
  if (state == mainwnd::kGameNothingInstalled && IsAllowedGameRoot(root) && CacheFile::ReadUninstallKept() != root &&
      mainwnd::GameFolderHoldsFiles(root) && (m_gameFilesLeft.load() || mainwnd::RecordsNameGameFiles(root)))
    data["leftover_files"] = true;
  if (m_sameVersion.load() != 0 && state == mainwnd::kGameInstalled) data["check_status"] = CacheFile::ReadCheckStatus();
  // The platform answered, the download server did not as it should: the page says so (not offline), and
  // offers to ask again.
  const ManifestFault server = m_downloadServerFault.load();
  m_downloadServerTold = server;
  if (const char* name = ManifestFaultName(server)) data["download_server"] = name;
  NotifyWeb(NOTIFY_GAME_STATE, data);
  // A game that runs already (left by an earlier launcher, say) is the running game; the page hears so
  // after the state. The process name belongs to thread 0.
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this] { _followRunningGame(); }));
}

RunKind MainWnd::_interruptedRunKind() const {
  RunKind kind = RunKind::kInstall;
  if (CacheFile::ReadRunKind(&kind)) return kind;
  // Nothing recorded (a run of an earlier launcher): an installed version makes it an update.
  const std::u16string installed = CacheFile::ReadGameInstallVer();
  return installed.empty() || installed == CacheFile::kNoInstalledVersion ? RunKind::kInstall : RunKind::kUpdate;
}

void MainWnd::InitGame(const std::vector<std::string>& cdn_list) {
  LOG(INFO) << "InitGame start";
  m_speed.downloaded = 0;
  m_runTotalBytes = 0;
  m_speed.SetLastSampled(0);
  m_downloadStatus = mainwnd::kDownloadIdle;
  _resetDownloadProgress();
  m_gameFilesLeft = false;  // the check tells it of this root
  CResourceManager* manager = CResourceManager::GetInstance();
  manager->m_observer = this;
  const std::u16string root = _getGameRootPath();
  if (!IsAllowedGameRoot(root)) {
    // The manager would refuse the run as a failed download and no state would follow.
    LOG(WARNING) << "install check not started: game root refused: " << root;
    m_gameState = mainwnd::kGameNothingInstalled;
    InitDataWeb(0);
    return;
  }
  manager->Start(root, cdn_list, CResourceManager::kModeInstall);
  LOG(INFO) << "InitGame InitManager";
  if (CacheFile::ReadSpeedLimit() == 1)
    manager->SetSpeedLimit(true, static_cast<uint64_t>(CacheFile::ReadSpeedLimitSize()));
}

bool MainWnd::_reportIsMainRun(RunId run, const char* report) const {
  CResourceManager* manager = CResourceManager::GetInstance();
  if (manager && run == manager->CurrentRun()) return true;
  LOG(INFO) << "late " << report << " of run " << run << " changes nothing: not the current run";
  return false;
}

bool MainWnd::_reportIsCards(RunId run, const char* report) const {
  // The card hears its start's id only once the start has returned; the start's own reports (a damaged
  // list, a manifest that cannot be read) may come before, as the manager's current run.
  CResourceManager* manager = CResourceManager::GetInstance();
  if (run == m_preDownload.run() || (manager && run == manager->CurrentRun())) return true;
  LOG(INFO) << "late pre-download " << report << " of run " << run << " changes nothing: not the card's run";
  return false;
}

void MainWnd::OnResourceMessage(RunId run, int message, ResourceManagerProgressInfoBase* info) {
  std::unique_ptr<ResourceManagerProgressInfoBase> owned(info);  // deleted once, whatever the message
  if (!_reportIsMainRun(run, "report")) return;
  CResourceManager* manager = CResourceManager::GetInstance();
  // Bytes already finished and already held in part files, as the manager's comparison found them.
  const uint64_t finished = manager ? manager->m_downloadedSize.load() : 0;
  const uint64_t partial = manager ? manager->m_downloadTempSize.load() : 0;

  switch (message) {
    case CResourceManager::MSG_DOWNLOAD_SIZE: {
      auto* notice = dynamic_cast<RequestDownloadTotalSizeNoticeInfo*>(info);
      if (!notice) return;
      if (notice->mode == 1 || notice->mode == 2) {
        const uint64_t need = static_cast<uint64_t>(std::max<int64_t>(notice->needDownloadSize, 0));
        const uint64_t base = std::min(finished, need);
        m_extract.extracted_at_start = base;
        m_extract.extracted = base;
        m_extract.extract_total = need;
        m_extract.active = base < need;
        m_speed.downloaded = static_cast<int64_t>(partial);
        m_runTotalBytes = need > finished ? need - finished : 0;
        m_speed.current = std::min(partial + finished, need);
        m_speed.total = need;
        _resetDownloadSpeed();
      }
      if (m_downloadResumeWhenSized.exchange(false)) {
        // The download the user started goes on: the page is in it already and hears no offer again.
        _goOnWithResizedDownload();
        return;
      }
      bool damaged = false;
      _takeFolderJudgement();
      m_gameFilesLeft = notice->nothingPresent && notice->gameFilesPresent;
      if (notice->nothingPresent) {
        m_gameState = mainwnd::kGameNothingInstalled;
      } else {
        m_gameState = mainwnd::kGameNeedsDownload;
        // Interrupted is what the folder shows: files of this work that its run's record names finished, or
        // part files the download goes on from. The settings' last download may be another folder's, or the
        // pre-download's, which never makes this folder's download a resumed one.
        if (notice->presentSize > 0) m_gameState = mainwnd::kGameResumable;
        if (m_gameState == mainwnd::kGameNeedsDownload && notice->nothingInstalled) {
          // What an earlier run left beside no installed list is no game to update: the download that goes on
          // from it installs one, and is offered and told as an install.
          m_gameState = mainwnd::kGameNothingInstalled;
        } else if (m_gameState == mainwnd::kGameNeedsDownload && m_sameVersion.load() != 0 && notice->needUpdate) {
          m_gameState = mainwnd::kGameFilesDamaged;
          damaged = true;
        }
      }
      if (notice->mode == 2 && !damaged) {
        _onUpdateDetected(notice->needUpdate, 0);
      } else {
        InitDataWeb(static_cast<uint64_t>(std::max<int64_t>(notice->wholeSize, 0)));
      }
      return;
    }
    case CResourceManager::MSG_MANIFEST_FAILED:
      _onManifestFailed(dynamic_cast<ManifestFailedInfo*>(info));
      return;
    case CResourceManager::MSG_MANIFEST_LOADED:
      // The download server answers again; the game state that follows the comparison tells the page.
      _noteDownloadServer(ManifestFault::kNone);
      return;
    case CResourceManager::MSG_LOCAL_MANIFEST_DAMAGED:
      _onInstalledListDamaged();
      return;
    case CResourceManager::MSG_DOWNLOAD_PROGRESS: {
      auto* progress = dynamic_cast<ResourceManagerUpdateProgressInfo*>(info);
      if (!progress) return;
      if (progress->downloaded == 0 && progress->total > 0) m_transfersFinished.exchange(false);
      uint64_t done = progress->downloaded > 0 ? partial + static_cast<uint64_t>(progress->downloaded) : partial;
      const uint64_t total = progress->total > 0 ? static_cast<uint64_t>(progress->total) : 0;
      if (progress->total > 0) done = std::min(done, total);
      m_speed.downloaded = static_cast<int64_t>(done);
      m_runTotalBytes = total;
      m_speed.total = total + finished;
      m_speed.current = std::min(done + finished, total + finished);
      return;
    }
    case CResourceManager::MSG_DECOMPRESS_PROGRESS: {
      auto* progress = dynamic_cast<ResourceManagerDecompressProgressInfo*>(info);
      if (!progress) return;
      const uint64_t start = m_extract.extracted_at_start.load();
      const uint64_t all = start + (progress->total > 0 ? static_cast<uint64_t>(progress->total) : 0);
      const uint64_t done = std::min(start + (progress->done > 0 ? static_cast<uint64_t>(progress->done) : 0), all);
      m_extract.extract_total = all;
      m_extract.extracted = done;
      m_extract.active = all != 0 && done < all;
      return;
    }
    case CResourceManager::MSG_COMPLETE:
      _onRunComplete();
      return;
    case CResourceManager::MSG_STOPPED: {
      if (m_extract.running && !m_extract.paused) {
        std::lock_guard<std::mutex> lock(m_extractPauseMutex);
        m_extractPauseTime = m_env.now();
        m_extract.paused = true;
      }
      m_downloadStatus = mainwnd::kDownloadPaused;
      CacheFile::WriteDownloadStatus(mainwnd::kDownloadPaused);
      NotifyWeb(NOTIFY_DOWNLOAD_PAUSED, Json::Value());
      return;
    }
    case CResourceManager::MSG_CHECK_SKIPPED:
      InitDataWeb(0);
      return;
    case CResourceManager::MSG_ALL_FILES_DOWNLOADED:
      m_transfersFinished.exchange(true);
      return;
    default:
      return;  // 5 and unknown ids change nothing here
  }
}

bool MainWnd::_noteDownloadServer(ManifestFault fault) { return m_downloadServerFault.exchange(fault) != fault; }

void MainWnd::_onManifestFailed(const ManifestFailedInfo* info) {
  const ManifestFault fault = info ? info->fault : ManifestFault::kServerAnswered;
  const uint64_t missing = info ? info->missingFiles : 0;
  _noteDownloadServer(fault);
  if (m_downloadResumeWhenSized.exchange(false)) {
    // The download the user started cannot be sized: it fails, and a retry sizes it again.
    _onDownloadFailed(PublicInfo::NETWORK_ERROR,
                      fault == ManifestFault::kServerAnswered ? std::u16string(kServerAnsweredErrorText)
                                                              : std::u16string(u"the CDN manifest could not be read"),
                      fault);
    return;
  }
  const bool forStart = m_checkPurpose.End() == mainwnd::kCheckPurposeGameStart;
  if (missing != 0) {
    // The installed list names files that are not there as it says: the game needs its repair, with or
    // without the manifest, and is never started or offered to play so.
    m_gameState = mainwnd::kGameFilesDamaged;
    if (forStart) {
      _onUpdateCheckResult(true, true, 0, true);
      return;
    }
    InitDataWeb(0);
    return;
  }
  if (forStart) {
    // Without the manifest the game starts as it is installed: its files are those its list names.
    m_gameState = mainwnd::kGameInstalled;
    _onUpdateCheckResult(true, false, 0);
    return;
  }
  // Only a game that is there can be played without the manifest: nothing installed (an uninstall has just
  // removed it) is offered to install, whatever the CDN answers.
  std::u16string installed;
  const bool nothingThere =
      !CacheFile::ReadJsonValue(u"game_install_ver", installed) &&
      mainwnd::OfflineGameState(_getGameRootPath(), m_gameProcessName) == mainwnd::kGameOfflineFilesMissing;
  m_gameState = nothingThere ? mainwnd::kGameNothingInstalled : mainwnd::kGameManifestUnavailable;
  InitDataWeb(0);
}

void MainWnd::_onInstalledListDamaged() {
  // The CDN was not asked: nothing says the platform is out of reach. The game needs its repair, which
  // restores the list; a download or update would work from a list that names nothing.
  if (m_downloadResumeWhenSized.exchange(false)) {
    _onDownloadFailed(PublicInfo::VALIDATE_ERROR, u"the installed list version.txt is damaged");
    return;
  }
  const bool forStart = m_checkPurpose.End() == mainwnd::kCheckPurposeGameStart;
  m_gameState = mainwnd::kGameFilesDamaged;
  if (forStart) {
    _onUpdateCheckResult(true, true, 0, true);
    return;
  }
  InitDataWeb(0);
}

void MainWnd::_onRunComplete() {
  m_downloadResumeWhenSized = false;  // sized again, it found nothing to fetch
  // Counted here, off thread 0, before the page hears of the end and asks for the game info; a run that
  // looked at every file and changed none has counted it already.
  if (const std::optional<uint64_t> found = CResourceManager::GetInstance()->TakeInstalledDiskSize()) {
    m_diskSize.Counted(_getGameRootPath(), *found);
  } else {
    m_diskSize.Count(_getGameRootPath());
  }
  _rememberDownloadRunPace();
  // An install check that found every file in place ends here too (at each start of an installed game).
  // It downloaded nothing, so the polls hand over no end of a download, which the page would take for a
  // finished install.
  const bool downloaded = m_downloadStatus.load() != mainwnd::kDownloadIdle;
  m_transfersFinished.exchange(true);
  m_speed.current = m_speed.total.load();
  m_speed.downloaded = static_cast<int64_t>(m_runTotalBytes.load());
  m_extract.extracted = m_extract.extract_total.load();
  _updateDecompressSpeed();
  m_extract.SetRemainingSeconds(0);
  m_extract.active = false;
  if (downloaded) m_runEnd.DownloadRunEnded();
  m_downloadStatus = mainwnd::kDownloadIdle;
  CacheFile::WriteDownloadStatus(mainwnd::kDownloadIdle);
  m_gameState = mainwnd::kGameInstalled;
  m_checkPurpose.End();
  // A run that ended here ends a game start still waiting for its check: the tick stops looking for the
  // game and the main button starts it afresh. A game the watch follows and that still runs stays the
  // running game (the install check after a reconnect ends here too); the page hears no end then, which
  // it would take for the game's, and the watch reports the real one.
  bool gameRuns = false;
  bool startEnded = false;
  {
    std::lock_guard<std::mutex> lock(m_watchMutex);
    gameRuns = m_gameLaunched;
    startEnded = !gameRuns && m_gameRunning.load();
    if (!gameRuns) {
      m_gameRunning = false;
      m_graceTicks = 0;
    }
  }
  // With neither a download nor a game start to end, there is no end to tell.
  if (!gameRuns && (downloaded || startEnded)) NotifyWeb(NOTIFY_RUN_ENDED, Json::Value());
  // The configured version and the game's process name belong to thread 0; the task runs after the
  // type 8 delivery, which was posted first.
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this] { _onRunCompleteOnMainThread(); }));
}

void MainWnd::_onRunCompleteOnMainThread() {
  // An install run records the version it installed (an install check of a located folder included).
  _gameVersionCompare();
  _forgetPreDownloadAnUpdateEnded();
  // Without a pre-downloaded version there is nothing to install, even while no version is configured.
  const std::u16string preDownloaded = resources::PreDownloadedVersionIn(_getGameRootPath());
  if (!preDownloaded.empty() && preDownloaded == Utf8ToUtf16(m_gameVersion) &&
      preDownloaded != CacheFile::ReadGameInstallVer())
    m_gameState = mainwnd::kGamePreDownloadReady;
  InitDataWeb(0);
  CacheFile::WriteGameInstallName(m_gameProcessName);
}

void MainWnd::OnResourceMessageCopy(int, ResourceManagerProgressInfoBase* info) { delete info; }

void MainWnd::DownloadError(RunId run, const PublicInfo::DOWNLOAD_RETURN_TYPE& code, const CString& text) {
  if (_reportIsMainRun(run, "download failure")) _onDownloadFailed(code, text);
}

void MainWnd::_onDownloadFailed(PublicInfo::DOWNLOAD_RETURN_TYPE code, const CString& text, ManifestFault server) {
  LOG(INFO) << "DownloadError msg= " << text;
  m_downloadResumeWhenSized = false;
  m_downloadError.Set(static_cast<int>(code), text, server);
  m_extract.active = false;
  m_extract.extracted = 0;
  m_extract.extract_total = 0;
  m_extract.SetSpeed(0);
  m_extract.SetRemainingSeconds(0);
  m_downloadStatus = mainwnd::kDownloadFailed;
  CacheFile::WriteDownloadStatus(mainwnd::kDownloadFailed);
  if (text == CResourceManager::kListNotItsVersionText) {
    // The run has ended with its files other than its version: the repair makes them whole, not a retry.
    m_gameState = mainwnd::kGameFilesDamaged;
    InitDataWeb(0);
  }
}
