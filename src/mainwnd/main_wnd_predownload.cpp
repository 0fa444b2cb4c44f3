// Pre-download of the next game version and the install of its packages: the page functions, the resource
// manager's pre-download reports and the installer's reports.
//
// The pre-download record comes from the page configuration: the version entry that offers a pre-download
// ("preStatus" 1) names the version and its CDN list. The install runs on GameInstall's worker; its end is
// handled on thread 0.
#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/file_helpers.h"
#include "core/log.h"
#include "download/download_processor.h"
#include "download/download_task_info.h"
#include "download/entry_numbers.h"
#include "mainwnd/main_wnd.h"
#include "mainwnd/page_argument.h"
#include "platform/disk_blocks.h"
#include "resources/folder_predownload.h"
#include "resources/game_file_names.h"
#include "resources/root_version.h"
#include "resources/installed_list.h"
#include "resources/install_record.h"
#include "resources/predownload_leftovers.h"
#include "resources/record_files.h"
#include "toolkit/framework_thread.h"

namespace {

using mainwnd::kPreDownloadFailed;
using mainwnd::kPreDownloadIdle;
using mainwnd::kPreDownloadPaused;
using mainwnd::kPreDownloadRunning;
using mainwnd::kPreDownloadStopRequested;
using mainwnd::PreDownloadStatus;
using mainwnd::GameHolder;

constexpr char kBusyReply[] = "{ \"message\": \"正在下载，不要重复调用\" }";
constexpr char kStartedReply[] = "{ \"message\": \"Success.\" }";
constexpr char kSuccessReply[] = "{\"message\":\"success\"}\n";
constexpr char kFailReply[] = "{\"message\":\"fail\"}\n";

}  // namespace

bool MainWnd::IsPreDownloadEntry(const Json::Value& element) {
  return element.isObject() && element["preStatus"].isNumeric() && element["preStatus"].asDouble() == 1.0;
}

void MainWnd::_preDownloadVersionAnalysis(const Json::Value& versions) {
  std::vector<std::string> cdn;
  std::string version;
  bool offered = false;
  if (versions.isArray()) {
    for (const Json::Value& element : versions) {
      if (!IsPreDownloadEntry(element)) continue;
      offered = true;
      cdn = element["cdn"].isString() ? SplitBySemicolon(element["cdn"].asString()) : std::vector<std::string>();
      version = element["version"].isString() ? element["version"].asString() : std::string();
    }
  }
  // A package waiting in the game folder counts as well, so the page sees "pre_download_install"; which version
  // waits, and whether one still does, the folder itself tells (InitDataWeb).
  m_preDownload.Configure(offered, {std::move(cdn), std::move(version)},
                          offered || !resources::PreDownloadedVersionIn(_getGameRootPath()).empty());
}

void MainWnd::GetPreDownloadInfo(const std::string&, Reply reply) {
  if (m_preDownload.Transferring()) {
    reply(false, kBusyReply);
    return;
  }
  if (_refuseWhileHeld(reply) || _refuseWhilePreDownloadWaits(reply)) return;
  if (!_holdsGameToPreDownloadFor()) {
    // Nothing to build on: the card offers nothing for this folder.
    reply(false, kStartedReply);
    _forgetEndedPreDownload();
    return;
  }
  if (_preDownloadReleased()) {
    // The version is the game's now: the update brings it, so nothing is offered to pre-download.
    reply(false, kStartedReply);
    Json::Value data(Json::objectValue);
    data["ret"] = false;
    data["total"] = 0;
    NotifyWeb(NOTIFY_PRE_DOWNLOAD_SIZE, data);
    return;
  }
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this] { _runPreDownloadCheck(); }));
  reply(false, kStartedReply);
}

resources::RunStart MainWnd::_runPreDownloadCheck(bool resume) {
  // Run after the press looked at the folder: a check for updates asked for in between goes first, and the
  // card shows its own check until the sizing follows.
  if (_gameHolder() == mainwnd::GameHolder::kUpdateCheck) {
    LOG(INFO) << "the pre-download is sized once the check for updates has let the game folder go";
    _sizePreDownloadAfterTheCheck(resume, m_env.now() + std::chrono::milliseconds(m_idleEngineWaitLimitMs.load()));
    return resources::RunStart::Started();
  }
  return _beginPreDownloadCheck(resume);
}

void MainWnd::_sizePreDownloadAfterTheCheck(bool resume, std::chrono::steady_clock::time_point deadline) {
  if (_gameHolder() == mainwnd::GameHolder::kUpdateCheck && m_env.now() < deadline) {
    toolkit::ThreadManager::PostDelayedTask(
        toolkit::kThreadMain,
        ToWeakCallback([this, resume, deadline] { _sizePreDownloadAfterTheCheck(resume, deadline); }),
        kIdlePollInterval);
    return;
  }
  _beginPreDownloadCheck(resume);
}

resources::RunStart MainWnd::_beginPreDownloadCheck(bool resume) {
  LOG(INFO) << "PreDownload start";
  m_speed.SetLastSampled(0);
  m_speed.downloaded = 0;
  m_runTotalBytes = 0;
  m_preDownload.BeginCheck(resume);
  _resetDownloadSpeed();
  if (!resume && _tellPreDownloadComplete()) return resources::RunStart::Started();
  if (!_holdsGameToPreDownloadFor()) {
    // The folder changed since the press (or its game went): nothing is written into one without a game.
    LOG(WARNING) << "pre-download not started: the game folder holds no installed game";
    _forgetEndedPreDownload();
    return resources::RunStart::Refused(resources::RunStart::Outcome::kRefused);
  }
  const std::vector<std::string> cdn = m_preDownload.offer().cdn;
  _endWaitingDownload();
  CResourceManager* manager = CResourceManager::GetInstance();
  manager->m_observer = this;
  const resources::RunStart started = manager->Start(_getGameRootPath(), cdn, CResourceManager::kModePreDownload);
  if (started) m_preDownload.SetRun(started.run);
  return started;
}

bool MainWnd::_tellPreDownloadComplete() {
  // Done only where the packages are: another folder's pre-download of this version is none of this one's.
  const std::string offered = m_preDownload.offer().version;
  if (offered.empty() || resources::PreDownloadedVersionIn(_getGameRootPath()) != Utf8ToUtf16(offered)) return false;
  std::vector<PublicInfo::PreDownloadInfo> packages;
  if (!ZipFileManager::GetPreDownloadInfo(_getGameRootPath(), packages)) return false;
  int64_t total = 0;
  uint64_t disk = 0;
  const uint64_t block = platform::BlockSizeNear(Utf16ToUtf8(_getGameRootPath() + u"/game/"));
  for (const PublicInfo::PreDownloadInfo& package : packages) {
    total = EntryNumbers::SaturatingAdd(total, std::max<int64_t>(package.size, 0));
    const uint64_t blocks = platform::RoundUpToBlock(static_cast<uint64_t>(std::max<int64_t>(package.size, 0)), block);
    disk = blocks > UINT64_MAX - disk ? UINT64_MAX : disk + blocks;
  }
  Json::Value data(Json::objectValue);
  data["ret"] = true;
  data["total"] = Json::Int64(total);
  data["disk_size"] = Json::UInt64(disk);
  data["downloaded"] = Json::Int64(total);
  data["complete"] = true;
  NotifyWeb(NOTIFY_PRE_DOWNLOAD_SIZE, data);
  return true;
}

void MainWnd::OnPreDownloadSize(RunId run, bool loaded, int64_t total) {
  if (!_reportIsCards(run, "size")) return;
  Json::Value data(Json::objectValue);
  data["ret"] = loaded;
  data["total"] = Json::Int64(total);
  // What an earlier run left on disk, from which the download continues.
  CResourceManager* manager = CResourceManager::GetInstance();
  // Its manifest could not be read: the page tells the download server's state, not that none is offered.
  if (const char* server = !loaded && manager ? ManifestFaultName(manager->RunManifestFault()) : nullptr)
    data["download_server"] = server;
  // The space the packages take, which the card shows; total stays the bytes to fetch, as the progress counts.
  const uint64_t disk = loaded && manager ? manager->m_preDownloadDiskSize.load() : 0;
  if (disk > 0) data["disk_size"] = Json::UInt64(disk);
  const uint64_t onDisk = loaded && manager ? manager->m_downloadTempSize.load() : 0;
  if (onDisk > 0) data["downloaded"] = Json::UInt64(std::min<uint64_t>(onDisk, static_cast<uint64_t>(std::max<int64_t>(total, 0))));
  NotifyWeb(NOTIFY_PRE_DOWNLOAD_SIZE, data);
  if (m_preDownload.TakeResumeWhenSized() && loaded) {
    // The size report comes from inside the run; the download is asked for from thread 0, as the page would.
    toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this] {
                                       const PreDownloadStatus status = m_preDownload.status();
                                       if (status == kPreDownloadRunning) _startPreDownloadTransfer();
                                       // A pause asked for while the check sized the work: the check has
                                       // ended sized, holding nothing, and nothing transferred.
                                       if (status == kPreDownloadStopRequested) _onPreDownloadPaused();
                                     }));
  }
}

void MainWnd::PreDownloadStart(const std::string&, Reply reply) {
  LOG(INFO) << "[MainWnd] PreDownloadStart";
  if (_refuseWhileHeld(reply) || _refuseWhilePreDownloadWaits(reply) || _refuseWithoutInstalledGame(reply)) return;
  if (_preDownloadReleased()) {
    reply(true, kFailReply);
    return;
  }
  if (_refusedWhileStarting([this] { return _startPreDownloadTransfer(); }, reply)) return;
  reply(false, kStartedReply);
}

resources::RunStart MainWnd::_startPreDownloadTransfer() {
  CResourceManager* manager = CResourceManager::GetInstance();
  if (!manager->HoldsOffer(CResourceManager::Offer::kPreDownload)) {
    // Another run (a verification, say) came between the sizing and this start and replaced its lists: the
    // pre-download is sized again and goes on once sized.
    LOG(INFO) << "the sized pre-download was replaced by another run; sizing it again";
    return _runPreDownloadCheck(true);
  }
  m_preDownload.BeginTransfer();
  // The speed ring may not exist yet: no game download has run since the launcher started.
  m_speed.Arm(m_env.now());
  const resources::RunStart started = manager->GoOnWithOffer(CResourceManager::Offer::kPreDownload, CResourceManager::kCheckRun);
  if (started) m_preDownload.SetRun(started.run);
  return started;
}

void MainWnd::OnPreDownloadProgress(RunId run, int64_t downloaded, int64_t total) {
  if (!_reportIsCards(run, "progress")) return;
  m_speed.downloaded = downloaded;
  m_runTotalBytes = static_cast<uint64_t>(std::max<int64_t>(total, 0));
  // The engine counts what this run wrote; the packages continued from disk held the rest already.
  CResourceManager* manager = CResourceManager::GetInstance();
  const uint64_t onDisk = manager ? manager->m_downloadTempSize.load() : 0;
  const uint64_t whole = static_cast<uint64_t>(std::max<int64_t>(total, 0));
  m_speed.current = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(downloaded, 0)) + onDisk, whole);
  m_speed.total = whole;
}

void MainWnd::StopPreDownload(const std::string&, Reply reply) {
  CResourceManager* manager = CResourceManager::GetInstance();
  // The card pauses its own run and no other: a pause that finds another run current is refused.
  if (m_preDownload.Transferring() && manager->CurrentRun() != m_preDownload.run()) {
    const GameHolder holder = _preDownloadWaitsFor();
    LOG(WARNING) << "pre-download pause refused, its run is not the current one";
    _replyBusy(reply, holder == GameHolder::kNone ? GameHolder::kOther : holder);
    return;
  }
  reply(false, kSuccessReply);
  LOG(INFO) << "[MainWnd] StopPreDownload " << kSuccessReply;
  if (m_preDownload.RequestStop()) {
    CacheFile::WritePreDownloadStatus(kPreDownloadStopRequested);
    // Only the card's download is paused. A check (a resumed pre-download sizing the work again) is left to
    // end sized, which holds nothing: paused in the middle of its manifest, it would stand neither paused
    // nor ended and keep the folder. Its size report tells the pause.
    if (m_preDownload.TransferBegun()) manager->Stop(1, m_preDownload.run());
  }
}

GameHolder MainWnd::_preDownloadWaitsFor() {
  if (const GameHolder beside = _holderBesideRuns(); beside != GameHolder::kNone) return beside;
  CResourceManager* manager = CResourceManager::GetInstance();
  const resources::RunId own = m_preDownload.run();
  if (own != resources::kNoRun && manager->CurrentRun() == own) return GameHolder::kNone;
  if (const std::optional<int> mode = manager->ModeHoldingRoot()) return _holderOfRun(*mode);
  // A run paused or parked for the user goes on with its own Resume, never with the card's.
  if (manager->GetRunState() != CResourceManager::RunState::kIdle) return _holderOfRun(manager->GetMode());
  return GameHolder::kNone;
}

bool MainWnd::_refuseWhilePreDownloadWaits(const Reply& reply) {
  const GameHolder holder = _preDownloadWaitsFor();
  if (holder == GameHolder::kNone) return false;
  LOG(WARNING) << "pre-download press refused, it waits for: " << mainwnd::GameHolderName(holder);
  _replyBusy(reply, holder);
  return true;
}

bool MainWnd::_preDownloadReleased() const {
  const std::string version = m_preDownload.offer().version;
  return !version.empty() && version == m_gameVersion;
}

void MainWnd::_forgetReleasedPreDownload() {
  const PreDownloadStatus status = m_preDownload.status();
  if (!_preDownloadReleased() || (status != kPreDownloadPaused && status != kPreDownloadFailed)) return;
  LOG(INFO) << "the pre-downloaded version is released; its update uses or removes what was kept";
  _forgetEndedPreDownload();
}

void MainWnd::_onPreDownloadRefusedBusy() { m_preDownload.Forget(); }

void MainWnd::PreDownloadPause(RunId run) {
  if (!_reportIsCards(run, "pause")) return;
  // On thread 0, in order with the presses: the paused run is ended there before the pause is told.
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this] { _onPreDownloadPaused(); }));
}

void MainWnd::_onPreDownloadPaused() {
  if (m_preDownload.status() == kPreDownloadIdle) return;  // ended or forgotten meanwhile
  // A paused pre-download blocks nothing: its run ends before the page hears of the pause, so that a check,
  // Play or an update pressed once the pause shows never finds the folder held.
  _endPausedPreDownload();
  m_preDownload.Paused();
  CacheFile::WritePreDownloadStatus(kPreDownloadPaused);
  NotifyWeb(NOTIFY_PRE_DOWNLOAD_PAUSED, Json::Value());
  LOG(INFO) << "暂停完成";
}

void MainWnd::_endPausedPreDownload() {
  CResourceManager* manager = CResourceManager::GetInstance();
  if (manager->GetRunState() != CResourceManager::RunState::kPaused ||
      manager->GetMode() != CResourceManager::kModePreDownload)
    return;
  m_preDownload.BeginEndingPaused();
  if (!manager->EndRun()) {
    m_preDownload.CancelEndingPaused();
    LOG(WARNING) << "the paused pre-download's run did not end in time; it holds the folder until resumed";
    return;
  }
  LOG(INFO) << "the paused pre-download holds nothing while it waits; resuming goes on from its packages";
}

void MainWnd::_forgetPreDownloadAnUpdateEnded(bool packagesInstalled) {
  // The run removed the pre-download's packages and records when it installed a version of its own: a card
  // paused, or sized and partly downloaded, would offer to go on with packages that are gone. The card then
  // offers what the configuration offers now.
  const PreDownloadStatus status = m_preDownload.status();
  const bool removed = CResourceManager::GetInstance()->TakeRemovedPreDownload();
  if (status == kPreDownloadRunning || status == kPreDownloadStopRequested) return;
  if (packagesInstalled || removed || (status == kPreDownloadPaused && !resources::HasUnfinishedPreDownload(_getGameRootPath()))) {
    LOG(INFO) << "the pre-download ended with the update";
    _forgetEndedPreDownload();
  }
}

void MainWnd::_forgetEndedPreDownload() {
  // An idle card has no stored status to clear: a refused press writes nothing.
  const bool stored = m_preDownload.status() != kPreDownloadIdle;
  m_preDownload.Forget();
  if (stored) CacheFile::WritePreDownloadStatus(kPreDownloadIdle);
  NotifyWeb(NOTIFY_PRE_DOWNLOAD_ENDED, Json::Value());
}

void MainWnd::_endPreDownloadOfFolderLeft() {
  // A run of the card never goes on in another folder: a change of folder is refused while one holds it,
  // and a sized offer is dropped with the folder it was sized for.
  LOG(INFO) << "the game folder changed: the pre-download of the folder left ends there";
  _forgetEndedPreDownload();
}

bool MainWnd::_holdsGameToPreDownloadFor() {
  // Judged by the rule the pre-download's own start judges by, on what the last run found in the folder; the
  // list is never read here. A folder no run has looked at yet is the pre-download's start to judge.
  return resources::RootVersion(_getGameRootPath()).HoldsGame().value_or(true);
}

bool MainWnd::_refuseWithoutInstalledGame(const Reply& reply) {
  if (_holdsGameToPreDownloadFor()) return false;
  LOG(WARNING) << "pre-download press refused: the game folder holds no installed game";
  reply(true, kFailReply);
  _forgetEndedPreDownload();
  return true;
}

void MainWnd::RestartPreDownload(const std::string& params, Reply reply) {
  LOG(INFO) << "[MainWnd] RestartPreDownload " << params;
  // While another run holds the game folder, or rests paused for the user, the press would reach that run:
  // it is refused, and the pre-download stays as it was until that run has ended.
  if (_refuseWhilePreDownloadWaits(reply) || _refuseWithoutInstalledGame(reply)) return;
  // Nothing paused or failed to resume, or its version is the game's now and the update brings it.
  const PreDownloadStatus status = _preDownloadReleased() ? kPreDownloadIdle : m_preDownload.Resume();
  if (status == kPreDownloadIdle) {
    reply(true, kFailReply);
    return;
  }
  CacheFile::WritePreDownloadStatus(kPreDownloadRunning);
  _resetDownloadSpeed();
  // A pause asked for while the check still sizes the work is taken back: the check goes on into the
  // download once sized, as before the pause.
  if (status == kPreDownloadStopRequested) {
    reply(false, kSuccessReply);
    return;
  }
  // Only the pre-download's own run, still paused, is resumed. One that failed or was ended to wait, and a
  // pause that came before the transfer began, left nothing paused: a new run sizes the work again and goes
  // on from the packages on disk.
  if (status == kPreDownloadFailed || !CResourceManager::GetInstance()->Restart(m_preDownload.run())) {
    toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this] { _runPreDownloadCheck(true); }));
  }
  reply(false, kSuccessReply);
}

bool MainWnd::_preDownloadTransferring() const { return m_preDownload.Transferring(); }

void MainWnd::OnPreDownloadStatus(RunId run) {
  if (_reportIsCards(run, "manifest failure")) m_preDownload.ManifestFailed();
}

void MainWnd::OnPreDownloadComplete(RunId run, int code, CString text) {
  if (!_reportIsCards(run, "end")) return;
  if (code == CResourceManager::kPreDownloadFailed) {
    // Told as failed, never as done: the page offers to try again, which goes on from the bytes on disk.
    CResourceManager* manager = CResourceManager::GetInstance();
    const std::pair<int, CString> error = manager ? manager->LastPreDownloadError() : std::pair<int, CString>{0, {}};
    const std::optional<PreDownloadStatus> before = m_preDownload.EndFailed(error.first, error.second);
    // The end of a paused run ended to wait without holding anything: the card stays paused.
    if (!before) return;
    LOG(INFO) << "pre-download failed: " << text << " error=" << error.first << " " << error.second;
    if (*before == kPreDownloadIdle) {
      // A check that could not even start its run: the page waits for its size report, not for a poll.
      Json::Value data(Json::objectValue);
      data["ret"] = false;
      data["total"] = 0;
      data["failed"] = true;
      NotifyWeb(NOTIFY_PRE_DOWNLOAD_SIZE, data);
    }
    return;
  }
  if (code == CResourceManager::kPreDownloadFinished) {
    // Recorded before the poll can see the end, so that the page finds the package waiting, in the folder
    // the run wrote it to.
    const std::optional<CString> root = CResourceManager::GetInstance()->GetGamePath();
    resources::RecordFinishedPreDownload(root.value_or(_getGameRootPath()), Utf8ToUtf16(m_preDownload.offer().version));
  }
  m_preDownload.EndDone();
}

void MainWnd::PreDownloadVelocity(const std::string&, Reply reply) {
  Json::Value object(Json::objectValue);
  object["message"] = "success";
  object["str_cur"] = Json::UInt64(m_speed.current.load());
  object["str_total"] = Json::UInt64(m_speed.total.load());
  object["velocity"] = Json::UInt64(m_speed.speed());
  // At the transfer's recent pace only: from the ring's mean, with its first partial samples, the card told
  // "1 min 14 s left" for a pre-download of seconds. Its end follows.
  object["need_time"] = _preDownloadSecondsLeft();
  object["download_completed"] = m_preDownload.status();
  // The pre-download's own error: the page blames the disk, the connection or the server as for a download.
  m_preDownload.error().WriteTo(&object);
  reply(false, mainwnd::ObjectReply(object));
}

// --- package install ---------------------------------------------------------------------------------------

void MainWnd::OnInstallProgress(int64_t done, int64_t total, int64_t speed, int32_t remaining) {
  m_speed.current = static_cast<uint64_t>(std::max<int64_t>(done, 0));
  m_speed.total = static_cast<uint64_t>(std::max<int64_t>(total, 0));
  m_installSpeed = speed;
  m_installRemaining = remaining;
}

void MainWnd::OnInstallPhase(int phase, uint64_t done, uint64_t total) {
  // The end, which tells no count, is sized by the run's packages.
  const GameInstall::Progress progress = m_gameInstall.progress();
  if (progress.packages != 0) m_packageRunPackages = progress.packages;
  // The page polls the phase (PreExtractVelocity); only a test listens here.
  if (m_installPhaseProbe) m_installPhaseProbe(m_gameInstall, phase, done, total);
}

void MainWnd::InstallComplete(bool success, CString message) {
  if (success) {
    _packageEndBegins();
    _rememberPackagePaces();
    // The installed version's sizes, counted here on the installer's thread rather than on thread 0.
    const std::u16string root = m_gameInstall.GameRoot();
    CacheFile::WriteGameSize(static_cast<int64_t>(resources::InstalledManifestSize(root)));
    m_diskSize.Count(root);
    _packageEndEnds(true);
  }
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this, success, message] {
                                     _onInstallCompleteOnMainThread(success, message);
                                   }));
}

void MainWnd::_onPackageDropped(PackageDrop why) {
  switch (why) {
    case PackageDrop::kNoneFound:
      LOG(INFO) << "the game folder holds no pre-downloaded packages; the update is downloaded instead";
      break;
    case PackageDrop::kRecordsNotWhole:
      LOG(INFO) << "the pre-download's records are not whole, nothing was installed; the update is downloaded instead";
      break;
    default:
      LOG(INFO) << "the pre-downloaded package failed its check and was removed; the update is downloaded instead";
      break;
  }
  resources::ForgetFinishedPreDownload();
  m_packageDropped = why;
  m_downloadStatus = mainwnd::kDownloadIdle;
  _gameVersionCompare();
  m_gameState = mainwnd::kGameNeedsDownload;
  InitDataWeb(0);
}

void MainWnd::_onInstallCompleteOnMainThread(bool success, const CString& message) {
  if (!success && (message == GameInstall::kPackageDamaged || message == GameInstall::kNoPackages ||
                   message == GameInstall::kRecordsNotWhole)) {
    _onPackageDropped(message == GameInstall::kNoPackages        ? PackageDrop::kNoneFound
                      : message == GameInstall::kRecordsNotWhole ? PackageDrop::kRecordsNotWhole
                                                                 : PackageDrop::kDamaged);
    return;
  }
  if (!success && message == GameInstall::kFolderBusy) {
    // Nothing was installed and nothing failed: the poll tells the page what held the folder.
    LOG(WARNING) << "package install refused: the game folder is held by another run";
    mainwnd::GameHolder holder = _gameHolder();
    if (holder == mainwnd::GameHolder::kNone || holder == mainwnd::GameHolder::kPackageInstall)
      holder = mainwnd::GameHolder::kOther;
    m_packageRefusedBy = static_cast<int>(holder);
    m_downloadStatus = mainwnd::kDownloadIdle;
    return;
  }
  if (!success) {
    // The package stays for Retry: what failed (a full disk, a file of the user's in a record's place, which
    // the page names) may pass.
    const std::u16string_view usersFile = resources::kUsersFileAtRecordText;
    if (message.compare(0, usersFile.size(), usersFile) == 0)
      m_packageUsersFile = Utf16ToUtf8(message.substr(usersFile.size()));
    m_packageNoSpace = message == GameInstall::kNoSpace;
    m_downloadStatus = mainwnd::kDownloadFailed;
    return;
  }
  m_speed.current = m_speed.total.load();
  m_runEnd.PackageInstallEnded();
  m_downloadStatus = mainwnd::kDownloadIdle;
  // The packages were the pre-downloaded version's ("UpdateGame" installs them only while that is the
  // configured one): it is installed now, recorded as a finished update records its version, and its
  // pre-download is used up.
  std::u16string version = CacheFile::ReadPreDownloadVer();
  if (version.empty()) version = Utf8ToUtf16(m_gameVersion);
  resources::RecordFinishedInstall(version);
  resources::RootVersion(_getGameRootPath()).LearnHeldVersion(version);
  CacheFile::WritePreDownloadInstallation(0);
  CacheFile::WriteGameInstallTime(TodayDateString());
  CacheFile::WriteGameInstallName(m_gameProcessName);
  // The configured version is installed now: the main button starts the game.
  m_preDownload.PackageInstalled();
  // The install removed every record of a pre-download, an unfinished one of a later version as well.
  _forgetPreDownloadAnUpdateEnded(true);
  _gameVersionCompare();
  m_gameState = mainwnd::kGameInstalled;
  InitDataWeb(0);
}

void MainWnd::PreExtractVelocity(const std::string&, Reply reply) {
  int reported = m_downloadStatus.load();
  if (reported == mainwnd::kDownloadIdle && m_runEnd.PackagePollShowsRunning())
    reported = mainwnd::kDownloadRunning;
  Json::Value object(Json::objectValue);
  object["message"] = "success";
  object["str_cur"] = Json::UInt64(m_speed.current.load());
  object["str_total"] = Json::UInt64(m_speed.total.load());
  object["velocity"] = Json::UInt64(static_cast<uint64_t>(std::max<int64_t>(m_installSpeed.load(), 0)));
  object["need_time"] = m_installRemaining.load();
  object["download_completed"] = reported;
  // The install gave its pre-download up and did not happen: the update is offered.
  const PackageDrop dropped = m_packageDropped.load();
  if (dropped != PackageDrop::kNone) object["package_dropped"] = true;
  // ... or there was none to install in the game folder, or its records could not install it whole.
  if (dropped == PackageDrop::kNoneFound) object["packages_missing"] = true;
  if (dropped == PackageDrop::kRecordsNotWhole) object["records_not_whole"] = true;
  // Checking and removing 100,000 packages take long with the bytes standing still: the phase and its count.
  const GameInstall::Progress progress = m_gameInstall.progress();
  static const char* const kPhaseNames[] = {"idle", "checking", "unpacking", "removing", "preparing"};
  object["phase"] = kPhaseNames[static_cast<int>(progress.phase)];
  object["count_done"] = Json::UInt64(progress.done);
  object["count_total"] = Json::UInt64(progress.total);
  object["run_need_time"] = _packageRunSecondsLeft(progress);
  if (const auto refused = static_cast<mainwnd::GameHolder>(m_packageRefusedBy.load()); refused != mainwnd::GameHolder::kNone)
    object["busy"] = mainwnd::GameHolderName(refused);
  if (reported == mainwnd::kDownloadFailed && !m_packageUsersFile.empty()) object["users_file"] = m_packageUsersFile;
  // A full disk is told in the download's own terms, which the page tells as such for every run.
  if (reported == mainwnd::kDownloadFailed && m_packageNoSpace) {
    object["download_error_code"] = PublicInfo::SAVE_FILE_ERROR;
    object["download_error_message"] = Utf16ToUtf8(SaveFailureText(WriteRefusal::kNoSpace, false));
  }
  reply(false, mainwnd::ObjectReply(object));
}

void MainWnd::StopPreDownloadInstall(const std::string&, Reply reply) {
  m_gameInstall.Pause();
  m_downloadStatus = mainwnd::kDownloadPaused;
  CacheFile::WriteDownloadStatus(mainwnd::kDownloadPaused);
  // A package install left here comes back as the update it is, whatever ran before it.
  CacheFile::WriteRunKind(RunKind::kUpdate);
  reply(false, kSuccessReply);
}

void MainWnd::RestartPreDownloadInstall(const std::string&, Reply reply) {
  m_gameInstall.Resume();
  m_downloadStatus = mainwnd::kDownloadRunning;
  CacheFile::WriteDownloadStatus(mainwnd::kDownloadRunning);
  CacheFile::WriteRunKind(RunKind::kUpdate);
  reply(false, kSuccessReply);
}
