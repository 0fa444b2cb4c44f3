// Repair and verification of the installed game: both run the resource manager's repair mode, which checks
// every file by MD5 and fetches exactly the damaged ones again. The page polls the progress; every run ends
// in a result the polls see, also when the CDN manifest cannot be read (the files are then checked against the
// installed list) or the run is refused.
#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/log.h"
#include "download/cdn_resource_downloader.h"
#include "mainwnd/main_wnd.h"
#include "mainwnd/page_argument.h"
#include "toolkit/framework_thread.h"

namespace {

using mainwnd::RepairKind;

enum CheckStatus : int { kCheckIdle = 0, kCheckVerifying = 1 };

constexpr char kStartedReply[] = "{ \"message\": \"success\" }";

std::string Formatted(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

void MainWnd::FixGameStart(const std::string& params, Reply reply) {
  LOG(INFO) << "FixGameStart info:" << params;
  if (_refuseWhileHeld(reply)) return;
  _beginRepairRun(RepairKind::kRepair);
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this] { _runRepair("FixGame start"); }));
  reply(false, kStartedReply);
}

void MainWnd::VerifyGameStart(const std::string& params, Reply reply) {
  LOG(INFO) << "VerifyGameStart info:" << params;
  if (_refuseWhileHeld(reply)) return;
  _beginRepairRun(RepairKind::kVerify);
  CacheFile::WriteCheckStatus(kCheckVerifying);
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this] { _runRepair("VerifyGame start"); }));
  reply(false, kStartedReply);
}

// A new run starts from nothing known: an earlier run's speed is not this one's.
void MainWnd::_beginRepairRun(RepairKind kind) {
  CResourceManager* manager = CResourceManager::GetInstance();
  manager->ResetPreparation();
  _recallCheckRunPaces(kind);
  m_repairRun.Begin(kind, manager->CheckedFiles().checks);
}

void MainWnd::_runRepair(const char* logLine) {
  LOG(INFO) << logLine;
  _endWaitingDownload();
  CResourceManager* manager = CResourceManager::GetInstance();
  // A download that failed and has ended (one that left the files other than its version, which offers this
  // repair) has nothing left to retry.
  int failed = mainwnd::kDownloadFailed;
  if (manager->GetRunState() == CResourceManager::RunState::kIdle &&
      m_downloadStatus.compare_exchange_strong(failed, mainwnd::kDownloadIdle))
    CacheFile::WriteDownloadStatus(mainwnd::kDownloadIdle);
  manager->m_observer = this;
  // A run that another download is still writing into is refused by the manager with a failure report.
  manager->Start(_getGameRootPath(), m_cdnList, CResourceManager::kModeRepair);
}

void MainWnd::OnResourceCheckProgress(RunId run, int kind, uint64_t total, uint64_t done, double speed,
                                      double remainingSeconds) {
  if (!_reportIsMainRun(run, "repair progress")) return;
  DebugLog(u"修复游戏状态" + Utf8ToUtf16(Formatted(kind)));
  m_repairRun.Progress(kind == CResourceManager::kProgressRepairDownload ? mainwnd::kRepairDownloading
                                                                         : mainwnd::kRepairChecking,
                       total, done, speed, remainingSeconds);
  DebugLog((kind == CResourceManager::kProgressFileCheck ? std::u16string(u"校验") : std::u16string(u"下载")) + Utf8ToUtf16(Formatted(static_cast<double>(done))));
}

void MainWnd::FixGameComplete(RunId run, PublicInfo::FIX_GAME_COMPLETE_ERROR_CODE code, CString text) {
  if (!_reportIsMainRun(run, "repair end")) return;
  // Counted off thread 0, before a poll can see the end and the page asks for the game info.
  if (code == PublicInfo::FIX_GAME_SUCCESS) m_diskSize.Count(_getGameRootPath());
  CacheFile::WriteDownloadStatus(mainwnd::kDownloadIdle);
  CacheFile::WriteCheckStatus(kCheckIdle);
  DebugLog(u"修复游戏状态" + Utf8ToUtf16(Formatted(code)));
  if (code == PublicInfo::FIX_GAME_SUCCESS) {
    _rememberCheckRunPaces();
    // The damaged files are sound again: the main button starts the game instead of offering the repair,
    // or the resume of an interrupted repair, before a poll can see the end.
    // A folder of another version, which the update was offered for, is the configured version now.
    const std::optional<std::u16string> made = CResourceManager::GetInstance()->RepairMakesVersion();
    for (int before : {mainwnd::kGameFilesDamaged, mainwnd::kGameResumable, mainwnd::kGameNeedsDownload}) {
      if (before == mainwnd::kGameNeedsDownload && !made) continue;
      if (m_gameState.compare_exchange_strong(before, mainwnd::kGameInstalled)) {
        InitDataWeb(0);
        break;
      }
    }
    // The version it recorded as installed is the configured one: the configuration belongs to thread 0.
    if (made) toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this] { _gameVersionCompare(); }));
    // The repair read its manifest: the download server is back.
    if (_noteDownloadServer(ManifestFault::kNone)) InitDataWeb(0);
    m_repairRun.Succeed(CResourceManager::GetInstance()->m_damagedFileCount.load(),
                        made ? Utf16ToUtf8(*made) : std::string());
  } else {
    // Files its check took away and could not fetch again are missing now, as are those a check against the
    // installed list found when the manifest could not be read: the main button offers the repair, never the
    // game, before a poll can see the failure. A check that found nothing leaves the game as it was.
    CResourceManager* manager = CResourceManager::GetInstance();
    const ManifestFault server = manager->RunManifestFault();
    bool told = false;
    if (manager->m_damagedFileCount.load() > 0) {
      _noteDownloadServer(server);
      for (int before : {mainwnd::kGameInstalled, mainwnd::kGameManifestUnavailable}) {
        if (m_gameState.compare_exchange_strong(before, mainwnd::kGameFilesDamaged)) {
          InitDataWeb(0);
          told = true;
          break;
        }
      }
    }
    // The page tells the download server's state beside the game's, with the way to ask it again.
    if (_noteDownloadServer(server) && !told) InitDataWeb(0);
    if (code == PublicInfo::FIX_GAME_LINK_LEADS_OUT) {
      m_repairRun.FailForLink(Utf16ToUtf8(text));
    } else if (server != ManifestFault::kNone) {
      m_repairRun.FailForServer(server, manager->m_damagedFileCount.load());
    } else {
      const std::pair<int, CString> cause = manager->LastRepairError();
      m_repairRun.Fail(cause.first, Utf16ToUtf8(cause.second));
    }
  }
  if (code == PublicInfo::FIX_GAME_LINK_LEADS_OUT) {
    LOG(INFO) << "FixGameComplete msg: link leads out of the game folder: " << text;
  } else {
    LOG(INFO) << "FixGameComplete msg:" << text;
  }
}

void MainWnd::_onRepairRefusedBusy(mainwnd::GameHolder holder) {
  CacheFile::WriteCheckStatus(kCheckIdle);
  m_repairRun.RefuseBusy(holder);
}

void MainWnd::GetFixGameInfo(const std::string&, Reply reply) {
  Json::Value object(Json::objectValue);
  const mainwnd::RepairRun::Snapshot run = m_repairRun.Read();
  object["message"] = "success";
  object["total_size"] = Json::UInt64(run.total);
  object["current_size"] = Json::UInt64(run.done);
  object["status"] = run.status;
  object["speed"] = run.speed;
  object["eta_seconds"] = run.secondsLeft;
  // One look at the check for the whole reply: a time left from one moment beside counts from another would
  // tell a step the figures never saw.
  const bool checking = run.status == mainwnd::kRepairChecking;
  const std::optional<mainwnd::CheckRunLook> look =
      checking ? std::optional<mainwnd::CheckRunLook>(_lookAtCheckRun()) : std::nullopt;
  // While it checks, the whole run's: the lists still to read and compare included. Until that is known, what
  // the check tells of itself (nothing before it has begun).
  if (look) {
    if (const int32_t whole = _checkRunSecondsLeft(*look); whole >= 0) object["eta_seconds"] = static_cast<double>(whole);
  }
  object["repaired_files"] = Json::UInt64(run.repairedFiles);
  // A folder of another version is made the configured one, which the page tells as such, never as damage:
  // known once the run's own check has begun, and kept with its success.
  if (run.status == mainwnd::kRepairSucceeded && !run.madeVersion.empty()) {
    object["makes_version"] = run.madeVersion;
  } else if ((run.status == mainwnd::kRepairChecking || run.status == mainwnd::kRepairDownloading) &&
             CResourceManager::GetInstance()->CheckedFiles().checks != m_repairRun.CheckBase()) {
    if (const std::optional<std::u16string> makes = CResourceManager::GetInstance()->RepairMakesVersion())
      object["makes_version"] = Utf16ToUtf8(*makes);
  }
  // While the files are checked, how many of them: bytes alone say little about 100,000 small files. Before
  // the run's own check has begun (the manifest is read and compared) there is no count.
  if (look) {
    if (look->checkBegun) {
      const CheckFileMgr::FileCount& files = look->check;
      object["count_done"] = Json::UInt64(std::min(files.started, files.total));
      object["count_total"] = Json::UInt64(files.total);
    } else {
      // Before that the lists are read and compared with the disk: 3-5 s on a game of 100,000 files.
      const resources::RunPreparation::Snapshot& prep = look->prep;
      if (prep.step != resources::RunPreparation::Step::kIdle) {
        object["prep_step"] = resources::RunPreparation::StepName(prep.step);
        object["prep_done"] = Json::UInt64(prep.done);
        object["prep_total"] = Json::UInt64(prep.total);
        if (prep.step == resources::RunPreparation::Step::kReadingLists) {
          // The reading moves by the bytes of its lists.
          CCDNResourceDownloader* downloader = CCDNResourceDownloader::GetInstance();
          const resources::RunPreparation::ListsRead read = resources::RunPreparation::ReadOfAll(
              prep, downloader ? downloader->ListBytesArriving() : std::nullopt,
              downloader ? downloader->ListBytesAnnounced() : 0);
          object["prep_read_bytes"] = Json::UInt64(read.done);
          object["prep_read_total"] = Json::UInt64(read.total);
        }
      }
    }
  }
  if (run.status == mainwnd::kRepairRefusedBusy) object["busy"] = mainwnd::GameHolderName(run.refusedBy);
  // The page names the link that stopped the run, which the user removes; no connection is at fault.
  if (run.status == mainwnd::kRepairFailed && !run.linkOut.empty()) object["link_out"] = run.linkOut;
  // Its manifest could not be read: the server answered with an error, or was not reached. The files were
  // checked against the installed list all the same, and how many were missing or damaged is told.
  if (run.status == mainwnd::kRepairFailed && run.downloadServer != ManifestFault::kNone) {
    object["download_server"] = ManifestFaultName(run.downloadServer);
    object["damaged_files"] = Json::UInt64(run.damagedFiles);
  }
  // What the download gave up on, in the download's own terms: a server that answered with an error, a full
  // disk, a connection that failed.
  if (run.status == mainwnd::kRepairFailed && run.errorCode != 0) {
    object["download_error_code"] = run.errorCode;
    object["download_error_message"] = run.errorText;
  }
  reply(false, mainwnd::ObjectReply(object));
}
