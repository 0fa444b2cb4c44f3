// The repair run (mode 3): the local file check compares every file of the CDN manifest with its MD5 and
// deletes the files that do not match; exactly those are downloaded again, validated and reported with
// FixGameComplete. Check progress is reported as kind 2, download progress (measured by the embedded
// tracker, which pauses with the download) as kind 3.
#include "resources/resource_manager.h"

#include <algorithm>
#include <utility>

#include "core/log.h"
#include "download/download_processor.h"
#include "resources/resource_file_helpers.h"
#include "resources/root_version.h"
#include "resources/whole_version.h"

namespace {

constexpr char16_t kSuccess[] = u"success";
constexpr char16_t kNoNeedToRepair[] = u"No need to repair";
constexpr char16_t kValidationFailed[] = u"resource validation failed";
constexpr char16_t kMd5ValidationFailed[] = u"resource MD5 validation failed";
constexpr char16_t kDownloadFailed[] = u"download resource file error";
constexpr char16_t kManifestUnread[] = u"the CDN manifest could not be read";
constexpr char16_t kListNotWritten[] = u"the installed list version.txt could not be written";

}  // namespace

std::pair<int, CString> CResourceManager::LastRepairError() const { return m_repairError.Read(); }

void CResourceManager::_reportRepair(PublicInfo::FIX_GAME_COMPLETE_ERROR_CODE code, const CString& text) {
  _tellRunEnd(RunStop::kEnded, [&](IObserver* o, RunId run) { o->FixGameComplete(run, code, text); });
}

void CResourceManager::FixGameCDNResourceInfoLoaded(CDNDownloadState state, std::vector<ResoureConfigInfo>& entries) {
  m_run.cdn.clear();
  if (state == CDN_DOWNLOAD_DONE && !_entriesAreSafe(entries)) state = CDN_DOWNLOAD_FAILED;
  if (state == CDN_DOWNLOAD_DONE && entries.empty()) {
    // A manifest without files would declare any game sound without looking at it.
    LOG(WARNING) << "CDN manifest lists no file";
    state = CDN_DOWNLOAD_FAILED;
  }
  if (state != CDN_DOWNLOAD_DONE) {
    LOG(INFO) << "校验cdn资源信息失败";
    if (_aimRepairAtRunVersion()) return;  // its result comes here again
    _noteManifestFault();
    _checkInstalledListWithoutManifest();
    return;
  }
  for (ResoureConfigInfo& entry : entries) {
    m_preparation.Advance();
    const CString key = entry.path;
    if (!m_run.cdn.emplace(key, std::move(entry)).second) LOG(INFO) << "CDNResourceInfo插入失败" << key;
  }
  const bool makesVersion = _judgeRepairedFolder();
  m_run.work.clear();
  m_run.removal.clear();
  {
    // Marks the local entries whose file is missing or of another size.
    std::lock_guard<std::mutex> guard(m_run.localMutex);
    CheckCDNAndLocalResourceInvaildFiles(&m_run.local, &m_run.cdn, &m_run.work,
                                         &m_run.removal, 1);
  }
  // The check decides what is fetched. A repair removes nothing of the version it restores; one that makes the
  // root another version removes what the root's list names and that version lacks, as its update would, once
  // the version's own files are in place.
  m_run.work.clear();
  if (!makesVersion) m_run.removal.clear();
  // The parts of a file must not take the name of a game file that ends like one.
  resources::detail::Downloader()->SetReservedPartFiles(_reservedPartNames());
  m_checkFileMgr.SetListener(this);
  const auto kind = m_run.mode == kModeRepair ? CheckFileMgr::CHECK_MD5 : CheckFileMgr::CHECK_LENGTH;
  // The run's own root, never what the settings say: the check deletes the files that do not match.
  if (!m_checkFileMgr.Start(m_run.cdn, kind, GetGamePath())) {
    LOG(WARNING) << "a file check is still running; its result ends this repair";
  }
}

bool CResourceManager::_aimRepairAtRunVersion() {
  if (m_configuredUrls.empty()) return false;
  const CString version = _runVersion();
  LOG(WARNING) << "the manifest of the version the game folder holds cannot be had; the repair checks against the "
               << "configured version " << version;
  m_cdnUrls = std::exchange(m_configuredUrls, {});
  m_cdnUrlParts = SplitCdnUrlList(m_cdnUrls);
  {
    std::lock_guard<std::mutex> guard(m_pathMutex);
    m_manifestVersion = version;
  }
  m_repairError.Clear();  // what the request of the other manifest gave up on is not the repair's
  // On the thread that reports the manifest, which the downloader has done with: only its addresses change.
  resources::detail::Downloader()->m_cdnUrls = m_cdnUrls;
  resources::detail::Downloader()->m_cdnUrlParts = m_cdnUrlParts;
  _requestManifest(kTaskResourceConfig);
  return true;
}

bool CResourceManager::_judgeRepairedFolder() {
  const CString version = _runVersion();
  CString manifestVersion;
  {
    std::lock_guard<std::mutex> guard(m_pathMutex);
    manifestVersion = m_manifestVersion;
  }
  // Every manifest a run is served names its version: a root whose list is that manifest holds it.
  resources::RootVersion::LearnManifest(m_run.cdn, manifestVersion);
  bool anotherVersion;
  {
    std::lock_guard<std::mutex> guard(m_run.localMutex);
    // A damaged list is damage of the version, and nothing listed is nothing of another one.
    anotherVersion = !m_run.localDamaged && !m_run.local.empty() && !resources::ListIsManifest(m_run.local, m_run.cdn);
  }
  // Aimed at the version the root holds, the repair restores that one.
  if (!anotherVersion || version.empty() || manifestVersion != version) return false;
  LOG(INFO) << "the game folder holds another version than " << version
            << ", which the launcher cannot name or have: the repair makes it " << version;
  std::lock_guard<std::mutex> guard(m_pathMutex);
  m_repairMakesVersion = version;
  return true;
}

std::optional<CString> CResourceManager::RepairMakesVersion() const {
  std::lock_guard<std::mutex> guard(m_pathMutex);
  return m_repairMakesVersion;
}

void CResourceManager::_recordMadeVersion() {
  const std::optional<CString> made = RepairMakesVersion();
  if (!made) return;
  _recordInstalledVersion(*made);
  CacheFile::WriteGameSize(_getCDNTotalSize());
}

void CResourceManager::_checkInstalledListWithoutManifest() {
  ResourceConfigMap installed;
  {
    std::lock_guard<std::mutex> guard(m_run.localMutex);
    installed = m_run.local;
  }
  // The check weighs a file by its packed length, which the installed list does not hold: by what it reads
  // instead, and never 0, which the check would leave out.
  for (auto& [key, entry] : installed) entry.length = std::max<int64_t>(entry.size, 1);
  if (installed.empty()) {
    // Nothing is listed to compare: the run ends with its failure, and finds nothing missing.
    m_run.Release();
    _reportRepair(PublicInfo::FIX_GAME_FAILED, kManifestUnread);
    return;
  }
  m_checkFileMgr.SetListener(this);
  // The run's own root; a file that fails stays, as nothing could replace it.
  if (!m_checkFileMgr.Start(std::move(installed), CheckFileMgr::CHECK_MD5, GetGamePath(), CheckFileMgr::Mismatch::kKeep)) {
    LOG(WARNING) << "a file check is still running; its result ends this repair";
  }
}

void CResourceManager::CheckFileProgress(uint64_t total, uint64_t done, double speed, double remainingSeconds) {
  m_observer.Call([&, run = CurrentRun()](IObserver* o) { o->OnResourceCheckProgress(run, kProgressFileCheck, total, done, speed, remainingSeconds); });
}

void CResourceManager::CulateFileComplete(ResourceConfigMap corruptFiles) {
  // Reached on the main window's thread: dropping the checked lists, or walking and fetching what failed,
  // is a start step of its own, and no other run starts before it has gone on.
  m_startSteps.Run([this, corrupt = std::move(corruptFiles)]() mutable { _goOnWithCheckedFiles(std::move(corrupt)); },
                   true);
}

void CResourceManager::_goOnWithCheckedFiles(ResourceConfigMap corruptFiles) {
  LOG(INFO) << "CulateFileComplete strat";
  if (m_run.mode != kModeRepair) {
    // A check cannot be cancelled; another run started meanwhile owns the manager's state and the root's
    // lock now. The repair is still over, and the page hears so.
    LOG(WARNING) << "file check result dropped: another run took over from the repair";
    m_observer.Call([run = CurrentRun()](IObserver* o) { o->FixGameComplete(run, PublicInfo::FIX_GAME_FAILED, u"repair ended: another run started"); });
    return;
  }
  m_damagedFileCount = corruptFiles.size();
  if (m_manifestFault.load() != ManifestFault::kNone) {
    // Checked against the installed list alone: what is missing or damaged is known, and cannot be fetched.
    LOG(WARNING) << "CulateFileComplete " << corruptFiles.size()
                 << " files missing or damaged, none fetched: the CDN manifest could not be read";
    m_run.Release();
    _reportRepair(PublicInfo::FIX_GAME_FAILED, kManifestUnread);
    return;
  }
  if (corruptFiles.empty()) {
    _endRepairOfSoundFiles();
    return;
  }
  // The repair's own manifest transfer may still be leaving its thread; a download starts on an idle engine.
  if (!_waitForIdleEngine()) {
    LOG(WARNING) << "CulateFileComplete the download engine did not become idle, repair download not started";
    m_run.Release();
    _reportRepair(PublicInfo::FIX_GAME_FAILED, kDownloadFailed);
    return;
  }
  if (_redownloadFiles(corruptFiles, false) != 0) {
    LOG(INFO) << "CulateFileComplete StartDownload";
  } else {
    LOG(INFO) << "CulateFileComplete failed to start download";
  }
}

void CResourceManager::_endRepairOfSoundFiles() {
  // Every file is sound; the list that names them may not be, and the repair is whole only with it. Files
  // of another version the root held go first.
  const std::size_t removed = _deleteRemovedFiles(false);
  if (const std::optional<CString> link = _linkLeadingOut()) {
    // The list read names files that are gone now, and other bytes than the check found sound: it names what
    // the check found, as the repair's end would, without the files removed. A link leading out is no file of
    // the game, as the comparison found.
    if (removed != 0 && _restoreCheckedList() == ListRestore::kFailed)
      LOG(WARNING) << "the installed list was not written after the files of another version were removed";
    m_run.Release();
    _reportRepair(PublicInfo::FIX_GAME_LINK_LEADS_OUT, *link);
    return;
  }
  const ListRestore list = _restoreCheckedList();
  const std::optional<CString> made = list != ListRestore::kFailed ? RepairMakesVersion() : std::nullopt;
  if (made) _recordMadeVersion();
  m_run.Release();
  if (list == ListRestore::kFailed) {
    LOG(WARNING) << "CulateFileComplete the installed list could not be written";
    _reportRepair(PublicInfo::FIX_GAME_FAILED, kListNotWritten);
    return;
  }
  if (list == ListRestore::kRestored && !made) m_damagedFileCount = 1;  // the list itself was repaired
  _reportRepair(PublicInfo::FIX_GAME_SUCCESS, made                                ? kMadeVersionText + *made
                                              : list == ListRestore::kRestored ? CString(kSuccess)
                                                                                : CString(kNoNeedToRepair));
  LOG(INFO) << "CulateFileComplete no need fix";
  _trackDot("check_file_success", {{"check_status_success", "1"}});
}

void CResourceManager::FixGameCDNResourceFileDownloadStart(const DownloadTaskInfo&) {}

void CResourceManager::FixGameCDNResourceFileDownloadComplete(const DownloadTaskInfo& task, CDNDownloadState state) {
  if (state == CDN_DOWNLOAD_FAILED) {
    LOG(INFO) << "download resource file error";
    return;
  }
  _commitDownloadedEntry(task);
}

void CResourceManager::FixGameCDNResourceDownloadProgress(int64_t downloaded, int64_t) {
  m_progressTracker.setProgress(static_cast<uint64_t>(std::max<int64_t>(downloaded, 0)));
}

void CResourceManager::onProgress(double speed, double remainingSeconds, uint64_t totalBytes, uint64_t doneBytes) {
  m_observer.Call([&, run = CurrentRun()](IObserver* o) {
    o->OnResourceCheckProgress(run, kProgressRepairDownload, totalBytes, doneBytes, speed, remainingSeconds);
  });
}

void CResourceManager::FixGameCDNResourceDecompressProgress(int64_t done, int64_t total) {
  CDNResourceDecompressProgress(done, total);
}

void CResourceManager::FixGameCDNResourceDownloaderStopedComplete() { m_cacheVersion.Close(); }

void CResourceManager::FixGameCDNResourceDownloaderStoped(CDNDownloadState state, int taskType) {
  m_cacheVersion.Close();
  if (taskType != kTaskResourceFile) return;
  if (_reportEndedRun()) return;
  _setRunState(RunState::kIdle);  // a validation batch below transfers again
  if (state == CDN_DOWNLOAD_STOPPED) {
    // Stopped before the files were all fetched: no success, and still the repair's one end report.
    LOG(INFO) << "FixGameCDNResourceDownloaderStoped stopped before the repair finished";
    m_run.Release();
    _reportRepair(PublicInfo::FIX_GAME_FAILED, u"repair stopped");
    return;
  }
  PublicInfo::FIX_GAME_COMPLETE_ERROR_CODE code = PublicInfo::FIX_GAME_SUCCESS;
  CString text = kSuccess;
  if (state == CDN_DOWNLOAD_DONE) {
    bool started = false;
    if (!TryRedownloadValidationFailedFiles(started)) {
      if (started) return;  // the batch's end arrives here again
      code = PublicInfo::FIX_GAME_FAILED;
      text = kMd5ValidationFailed;
      LOG(INFO) << "FixGameCDNResourceDownloaderStoped single file MD5 validation failed";
    } else {
      bool restarted = false;
      if (!TryCompleteAfterValidation(restarted)) {
        if (restarted) return;
        code = PublicInfo::FIX_GAME_FAILED;
        text = kValidationFailed;
        LOG(INFO) << "FixGameCDNResourceDownloaderStoped resource validation failed";
      }
    }
  } else {
    code = PublicInfo::FIX_GAME_FAILED;
    text = kDownloadFailed;
    LOG(INFO) << "CDNResourceDownloaderStoped download resource file error";
  }
  // Files that could not be unpacked onto a full disk: the user must free space, no connection is at fault.
  if (code != PublicInfo::FIX_GAME_SUCCESS && CCDNResourceDownloader::GetInstance()->UnpackRanOutOfSpace())
    m_repairError.Note(PublicInfo::SAVE_FILE_ERROR, SaveFailureText(WriteRefusal::kNoSpace, false));
  // A link out of the game folder that stopped the run is its cause, whatever step gave up; read before the
  // run's lists and its link are released.
  const std::optional<CString> link = code == PublicInfo::FIX_GAME_SUCCESS ? std::nullopt : _linkLeadingOut();
  if (const std::optional<CString> made = code == PublicInfo::FIX_GAME_SUCCESS ? RepairMakesVersion() : std::nullopt) {
    _recordMadeVersion();
    text = kMadeVersionText + *made;
  }
  m_run.Release();
  if (link) {
    _reportRepair(PublicInfo::FIX_GAME_LINK_LEADS_OUT, *link);
    return;
  }
  _reportRepair(code, text);
}
