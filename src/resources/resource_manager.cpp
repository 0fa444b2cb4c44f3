// The resource manager's instance, the start and control of its runs, the manifest's result and the file
// run from its start to its end. The comparison and sizing are in resource_comparison.cpp, the validation
// and re-download of failed files in resource_manager_validation.cpp, the end of a run (the list written, the
// version recorded, the report) in resource_manager_run_end.cpp, the repair and pre-download runs in
// resource_manager_repair.cpp and resource_manager_predownload.cpp.
#include "resources/resource_manager.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>

#include "core/cache_file.h"
#include "core/file_helpers.h"
#include "core/log.h"
#include "core/memory_release.h"
#include "core/safe_path.h"
#include "download/download_processor.h"
#include "download/downloader_task_dispatcher.h"
#include "download/entry_numbers.h"
#include "platform/disk_blocks.h"
#include "resources/folder_paths.h"
#include "resources/folder_predownload.h"
#include "resources/game_file_names.h"
#include "resources/game_root.h"
#include "resources/game_root_lock.h"
#include "resources/install_record.h"
#include "resources/installed_list.h"
#include "resources/predownload_leftovers.h"
#include "resources/record_files.h"
#include "resources/resource_comparison.h"
#include "resources/resource_file_helpers.h"
#include "resources/resource_serializer.h"
#include "resources/run_tracking.h"
#include "resources/whole_version.h"

namespace {

// What the log says when another run holds the game root.
constexpr char kBusyText[] = "game folder busy: another run is using it";

using resources::RunStart;
using resources::detail::Downloader;
using resources::detail::kMiB;
using resources::detail::PathExists;
using resources::detail::SlashKey;
using resources::detail::U8;
using resources::detail::W;

std::vector<std::string> WithForwardSlashes(std::vector<std::string> urls) {
  for (std::string& url : urls) std::replace(url.begin(), url.end(), '\\', '/');
  return urls;
}

}  // namespace

// ---- instance ----

CResourceManager* CResourceManager::GetInstance() {
  static CResourceManager* instance = new CResourceManager();
  return instance;
}

CResourceManager::CResourceManager() = default;

CResourceManager::~CResourceManager() {
  m_startSteps.WaitUntilDone();
  m_run.ClearForReuse();
  Stop(0);
}

bool CResourceManager::ReleaseIdleRunData() {
  if (m_startSteps.StartPending() || m_run.state.load() != RunState::kIdle || _holdsRoot() ||
      m_checkFileMgr.IsRunning())
    return false;
  // A run that has just told its result (a check that found an update) may still be leaving the download
  // threads it told it from, and the main window goes on at once: they are waited for, as a start waits.
  if (!_waitForIdleEngine()) return false;
  m_run.offer = Offer::kNone;  // its lists are going: nothing may go on with them
  // Freeing the lists of a large game takes long; a start asked for after this goes on after it.
  m_startSteps.Run([this] { m_run.Release(); }, false);
  return true;
}

std::size_t CResourceManager::HeldRunEntries() {
  m_startSteps.WaitUntilDone();
  return m_checkFileMgr.HeldEntries() + m_run.HeldEntries();
}

void CResourceManager::SetStartStepsPlace(resources::StartSteps::Place place) { m_startSteps.SetPlace(place); }

void CResourceManager::SetTuning(const DownloadTuning& download, std::chrono::milliseconds manifestRetryDelay,
                                 std::chrono::milliseconds idleWaitLimit) {
  m_splitPartSize = download.splitPartSize;
  m_manifestRetryDelayMs = manifestRetryDelay.count();
  m_idleWaitLimitMs = idleWaitLimit.count();
  Downloader()->SetTuning(download);
}

std::optional<CString> CResourceManager::GetGamePath() const {
  std::lock_guard<std::mutex> guard(m_pathMutex);
  return m_gamePath;
}

void CResourceManager::_setRunVersion(const CString& version) {
  std::lock_guard<std::mutex> guard(m_pathMutex);
  m_runVersion = version;
  m_manifestVersion = version;
  m_repairMakesVersion.reset();
}

CString CResourceManager::_runVersion() const {
  std::lock_guard<std::mutex> guard(m_pathMutex);
  return m_runVersion;
}

std::optional<CString> CResourceManager::GetGameResourcePath() const {
  std::lock_guard<std::mutex> guard(m_pathMutex);
  return m_gameResourcePath;
}

// ---- starting runs ----

std::vector<std::pair<std::string, std::string>> CResourceManager::SplitCdnUrlList(
    const std::vector<std::string>& urls) {
  std::vector<std::pair<std::string, std::string>> parts;
  for (std::string u : WithForwardSlashes(urls)) {
    std::string directory;
    for (int cut = 1; cut <= 3; ++cut) {
      const std::size_t slash = u.find_last_of('/');
      if (u.empty() || slash == std::string::npos) break;
      if (cut == 2) directory = u.substr(slash + 1);
      u.resize(slash);
    }
    parts.emplace_back(u + "/", directory);
  }
  return parts;
}

RunStart CResourceManager::Start(const CString& root, const std::vector<std::string>& urls, int mode) {
  // Before anything of the run is read or written: the run would search, write and delete below the root.
  if (!IsAllowedGameRoot(root)) {
    _reportRefusedRun(mode, u"game root refused: " + root, Refusal::kPlain, Holding::kNothing);
    return RunStart::Refused(RunStart::Outcome::kRefused);
  }
  if (m_startSteps.StartPending()) return _refuseBusyStart(mode);  // the run before it is still starting
  // Threads of a run that has ended (the install check at start, say) only leave: _holdRoot waits for them.
  if ((mode == kModeRepair || mode == kModePreDownload) && m_run.state.load() != RunState::kIdle &&
      BusyTransferringInto(root + resources::kGameFolder + u"/")) {
    // The running download keeps its state; the check would delete, and the packages would land on, files
    // that download is writing.
    LOG(WARNING) << "run of mode " << mode << " refused: a download is still writing into " << root;
    return _refuseBusyStart(mode);
  }
  if (!_holdRoot(root)) return _refuseBusyStart(mode);
  const RunId run = _newRun();
  if (mode == kModePreDownload) m_preDownloadError.Clear();  // what an earlier run failed at is not this one's
  if (mode == kModeRepair) {
    // What an earlier repair found and failed at is not this one's.
    m_damagedFileCount = 0;
    m_repairError.Clear();
  }
  m_run.mode = mode;
  m_run.offer = Offer::kNone;  // the lists go with the run's first step
  // The other modes compare with the current version's manifest; a pre-download fetches the next one.
  _setRunVersion(mode != kModePreDownload ? CacheFile::ReadCurrentVersion() : CString());
  if (mode == kModeInstall) m_folderHolds = kFolderNotJudged;  // a check of this root judges it anew
  _setGamePaths(root);
  m_cdnUrls = WithForwardSlashes(urls);
  m_cdnUrlParts = SplitCdnUrlList(urls);
  m_startSteps.Run(
      [this, mode] {
        m_run.ClearForReuse();
        InitLocalGameResourceInfos();
        if (_refuseDamagedLocalManifest()) return;  // the run has ended with its reported failure
        if (mode == kModePreDownload && _refusePreDownloadWithoutInstalledGame()) return;
        if (const std::optional<CString> note = mode == kModeRepair ? _usersFileAtList() : std::nullopt) {
          // The repair ends by writing the installed list: over a file of the user's it would check, and
          // fetch, a whole game only to fail there.
          _reportRefusedRun(mode, kUsersFileAtListText + *note, Refusal::kUsersFile);
          return;
        }
        if (mode == kModeRepair) _aimRepairAtFolderVersion();
        _attachDownloader();
        InitCDNResourceInfo();
      },
      true);
  return RunStart::Started(run);
}

std::optional<std::string> CResourceManager::VersionManifestUrl(const std::string& url, const std::string& version) {
  // "<base>/<version folder>/<platform folder>/<manifest>": the folder before the last two names the version.
  const std::size_t name = url.find_last_of('/');
  const std::size_t platform = name == std::string::npos || name == 0 ? std::string::npos : url.find_last_of('/', name - 1);
  const std::size_t folder =
      platform == std::string::npos || platform == 0 ? std::string::npos : url.find_last_of('/', platform - 1);
  if (folder == std::string::npos || folder + 1 >= platform || version.empty() ||
      version.find_first_of("/\\?#%") != std::string::npos || version == "." || version == "..")
    return std::nullopt;
  return url.substr(0, folder + 1) + version + url.substr(platform);
}

resources::RunId CResourceManager::_newRun() {
  Downloader()->ForgetFileCounts();
  m_manifestFault = ManifestFault::kNone;
  return m_run.id = ++m_lastRunId;
}

CString CResourceManager::_heldVersion() const {
  const std::optional<CString> root = GetGamePath();
  return root ? resources::RootVersion(*root).Version().value_or(CString()) : CString();
}

void CResourceManager::_aimRepairAtFolderVersion() {
  m_configuredUrls.clear();
  CString held = _heldVersion();
  bool listDamaged = false;
  {
    std::lock_guard<std::mutex> guard(m_run.localMutex);
    listDamaged = m_run.localDamaged;
  }
  if (held.empty() && listDamaged) {
    // A damaged list names nothing; the version last installed is the best guess at what it held, and the
    // repair writes that version's list anew (before, an update waits behind it).
    held = CacheFile::ReadGameInstallVer();
    if (held == CacheFile::kNoInstalledVersion) held.clear();
  }
  // A whole list of no version the launcher knows is checked against the configured version: no other can
  // be named.
  if (held.empty() || held == _runVersion()) return;
  std::vector<std::string> urls;
  for (const std::string& url : m_cdnUrls) {
    const std::optional<std::string> aimed = VersionManifestUrl(url, U8(held));
    if (!aimed) return;  // a list that does not name versions is checked as configured
    urls.push_back(*aimed);
  }
  LOG(INFO) << "repair checks the version the game folder holds " << held << "; the configured version "
            << _runVersion() << " waits for its update";
  {
    std::lock_guard<std::mutex> guard(m_pathMutex);
    m_manifestVersion = held;
  }
  m_configuredUrls = std::exchange(m_cdnUrls, urls);
  m_cdnUrlParts = SplitCdnUrlList(urls);
}

std::optional<resources::FolderHolds> CResourceManager::FolderHoldsFound() const {
  const int found = m_folderHolds.load();
  if (found == kFolderNotJudged) return std::nullopt;
  return static_cast<resources::FolderHolds>(found);
}

RunStart CResourceManager::StartUpdate(const std::vector<std::string>& urls, int mode) {
  const std::optional<CString> root = GetGamePath();
  if (!root || !IsAllowedGameRoot(*root)) {
    _reportRefusedRun(mode, u"game root refused: " + root.value_or(CString()), Refusal::kPlain, Holding::kNothing);
    return RunStart::Refused(RunStart::Outcome::kRefused);
  }
  if (m_startSteps.StartPending() || !_holdRoot(*root)) return _refuseBusyStart(mode);
  const RunId run = _newRun();
  if (!urls.empty()) {
    m_cdnUrls = WithForwardSlashes(urls);
    m_cdnUrlParts = SplitCdnUrlList(urls);
  }
  m_run.mode = mode;
  m_run.offer = Offer::kNone;  // the lists go with the run's first step
  _setRunVersion(CacheFile::ReadCurrentVersion());
  m_folderHolds = kFolderNotJudged;  // the check judges the root anew
  m_startSteps.Run(
      [this] {
        m_run.ClearForReuse();  // the game root and the URLs stay
        InitLocalGameResourceInfos();
        if (_refuseDamagedLocalManifest()) return;  // the run has ended with its reported failure
        _attachDownloader();
        InitCDNResourceInfo();
      },
      true);
  return RunStart::Started(run);
}

bool CResourceManager::_holdRoot(const CString& root) {
  const std::string key = GameRootLock::Key(root);
  if (_ownRunActive()) {
    bool runGoesOn;
    {
      std::lock_guard<std::mutex> guard(m_rootLockMutex);
      runGoesOn = m_rootLock != nullptr || m_run.state.load() != RunState::kIdle;
    }
    // The manager's own run still transfers, rests paused or checks: a second one would work on the same
    // tree and replace the lists its threads read. A run that has ended only waits for its threads to leave.
    if (runGoesOn || !_waitForIdleEngine()) {
      LOG(WARNING) << "game root busy: a run of the resource manager is still going on root=" << root;
      return false;
    }
  }
  std::lock_guard<std::mutex> guard(m_rootLockMutex);
  if (m_rootLock && m_rootLock->key() == key) return true;  // the run rests; the next one goes on with it
  m_rootLock.reset();
  GameRootLock::Outcome outcome;
  m_rootLock = GameRootLock::TryAcquire(root, GameRootLock::Holder::kResourceRun, &outcome);
  if (m_rootLock) return true;
  LOG(WARNING) << (outcome == GameRootLock::Outcome::kBusy ? "game root busy: another run is using it root="
                                                           : "game root lock unavailable, run refused root=")
               << root;
  return false;
}

bool CResourceManager::_holdsRoot() {
  std::lock_guard<std::mutex> guard(m_rootLockMutex);
  return m_rootLock != nullptr;
}

void CResourceManager::_releaseRoot() {
  std::lock_guard<std::mutex> guard(m_rootLockMutex);
  m_rootLock.reset();
}

void CResourceManager::_tellRunEnd(RunStop stop, const EndReport& tell) {
  const RunId run = CurrentRun();  // read before the root goes, after which the next run may start
  _releaseRoot();
  if (stop == RunStop::kAwaitsMainWindow) ReturnFreedMemory();
  m_observer.Call([&](IObserver* o) { tell(o, run); });
}

bool CResourceManager::_ownRunActive() {
  DownloaderTaskDispatcher* dispatcher = Downloader()->GetDispatcher();
  return (dispatcher != nullptr && dispatcher->GetRunningTaskCount() != 0) || m_checkFileMgr.IsRunning();
}

// Not through _reportRepair or _sendMessage: the run that holds the root keeps it. A start that found the
// game held failed at nothing: the listener hears the refusal, never a failed run.
RunStart CResourceManager::_refuseBusyStart(int mode) {
  const std::optional<int> holder = ModeHoldingRoot();
  LOG(WARNING) << "start of mode " << mode << " refused: " << kBusyText;
  m_observer.Call([mode](IObserver* o) { o->StartRefusedBusy(mode); });
  return RunStart::Busy(holder);
}

std::optional<int> CResourceManager::ModeHoldingRoot() {
  if (const RunState state = m_run.state.load(); state == RunState::kPaused || state == RunState::kParkedAfterError)
    return std::nullopt;
  std::lock_guard<std::mutex> guard(m_rootLockMutex);
  if (m_rootLock == nullptr) return std::nullopt;
  return m_run.mode.load();
}

void CResourceManager::_attachDownloader() {
  CCDNResourceDownloader* downloader = Downloader();
  downloader->m_cdnUrls = m_cdnUrls;
  downloader->m_cdnUrlParts = m_cdnUrlParts;
  if (std::optional<CString> folder = GetGameResourcePath()) downloader->m_downloadPath = *folder;
  downloader->SetManifestParsers(
      [this](const CString& text, std::vector<ResoureConfigInfo>* entries) {
        m_preparation.ServersListToRead(text.size());
        return ResourceSerializer::ParseManifestText(text, entries, nullptr, m_preparation.ReadBytes());
      },
      // Runs on the download thread that received "diff.json", while no other thread changes the map.
      // A diff applies to the version the root holds, whatever the settings last recorded for another root.
      [this](const std::string&, const std::string& json, std::vector<ResoureConfigInfo>* entries) {
        m_preparation.ServersListToRead(json.size());
        const CString held = _heldVersion();
        if (held.empty()) {
          LOG(INFO) << "no diff applies: the game folder holds no version the launcher can name";
          return false;
        }
        const bool parsed = ResourceSerializer::ParseDiffManifestJson(U8(held), json, entries, m_run.cdn);
        m_preparation.ReadBytes()->fetch_add(json.size(), std::memory_order_relaxed);
        return parsed;
      });
  // A pre-download writes the packages itself; any other run keeps its part files off them.
  downloader->SetReservedPartFiles(m_run.mode == kModePreDownload ? std::set<CString>() : _preDownloadPackages());
  downloader->SetObserver(this);
}

void CResourceManager::InitCDNResourceInfo() {
  LOG(INFO) << "初始化cdn资源信息";
  _sendMessage(MSG_MANIFEST_REQUESTED);
  if (DownloaderTaskDispatcher* dispatcher = Downloader()->GetDispatcher()) dispatcher->ClearQueue();
  _requestManifest(kTaskResourceConfig);
}

int CResourceManager::_requestManifest(int taskType) {
  std::vector<ResourceCompareInfo> one(1);
  return Downloader()->StartDownload(&one, taskType, false);
}

void CResourceManager::InitLocalGameResourceInfos() {
  m_startSteps.WaitUntilDone();
  LOG(INFO) << "开始校验本地资源";
  m_preparation.Enter(resources::RunPreparation::Step::kReadingLists);
  std::optional<CString> root = GetGamePath();
  if (root && !IsAllowedGameRoot(*root)) {
    LOG(WARNING) << "game root refused, no local manifest read root=" << *root;
    root.reset();
  }
  {
    std::lock_guard<std::mutex> guard(m_run.localMutex);
    m_run.local.clear();
    std::vector<ResoureConfigInfo> entries;
    // What an unfinished uninstall left is named by the list it removes last: no installed game.
    const bool uninstallUnfinished = root && CacheFile::ReadUninstallUnfinished() == *root;
    if (uninstallUnfinished) LOG(INFO) << "an uninstall of " << *root << " is unfinished: nothing is installed";
    // Judged as the uninstaller and every other reader judge it: only the launcher's own list, no longer
    // whole, is damage; a note of the user's that bears its name is none.
    // The list's bytes move the reading's figure as it is parsed and as its entries are taken in.
    const int64_t listBytes = root && !uninstallUnfinished ? QueryFileSize(*root + resources::kVersionRecord) : 0;
    m_preparation.InstalledListToRead(listBytes > 0 ? static_cast<uint64_t>(listBytes) : 0);
    const resources::InstalledListKind list =
        root && !uninstallUnfinished
            ? resources::ReadInstalledList(*root + resources::kVersionRecord, &entries, nullptr, {},
                                           m_preparation.ReadBytes())
            : resources::InstalledListKind::kMissing;
    _takeEntriesInto(entries, m_run.local, false, listBytes > 0 ? static_cast<uint64_t>(listBytes) : 0);
    m_run.localDamaged = list == resources::InstalledListKind::kDamaged;
    m_run.listIsUsersFile = list == resources::InstalledListKind::kUsersFile;
    if (m_run.listIsUsersFile) {
      LOG(WARNING) << "version.txt in " << *root << " is no list of the launcher's; read as nothing installed";
    }
    m_run.versionInstalled = !m_run.local.empty();
    m_run.localAsRead.reset();
    const uint64_t digest = m_run.local.empty() ? 0 : resources::ListDigest(m_run.local);
    // What the window tells of the root from now on, without reading the list itself.
    if (root)
      resources::RootVersion(*root).Found(list, m_run.local.empty() ? std::nullopt : std::optional<uint64_t>(digest));
    if (const std::optional<resources::detail::FileStamp> stamp =
            root ? resources::detail::StampOf(*root + resources::kVersionRecord) : std::nullopt;
        stamp && !m_run.localDamaged && !m_run.local.empty()) {
      m_run.localAsRead = resources::GameRun::ListAsRead{digest, *stamp};
    }
  }
  m_run.finished.clear();
  if (const std::optional<CString> cacheVersion = _cacheVersionFilePath(); root && cacheVersion) {
    // A record cut in its first line is judged by the list just read, not by a second read of it.
    const resources::KnownGameFiles inList = [this](const CString& key) {
      std::lock_guard<std::mutex> guard(m_run.localMutex);
      return m_run.local.count(key) > 0;
    };
    if (resources::IsUsersFileAtRecord(*cacheVersion, inList)) {
      // A note of the user's under the record's name names no finished file; the run's writer leaves it too.
      LOG(WARNING) << "cache version file is the user's, not read: " << *cacheVersion;
      m_cacheVersion.RestartOnNextOpen(false);
    } else {
      // Only a record of finished files: damaged, it records nothing, and the files are fetched again. The
      // run starts the file anew rather than appending to the damage.
      const bool damaged = _loadManifestInto(*cacheVersion, m_run.finished, true) ==
                           ResourceSerializer::ManifestFileState::kDamaged;
      m_cacheVersion.RestartOnNextOpen(damaged);
      if (damaged) LOG(WARNING) << "cache version file damaged, its files are fetched again: " << *cacheVersion;
    }
  }
  LOG(INFO) << "本地资源校验完成";
}

bool CResourceManager::_refuseDamagedLocalManifest() {
  bool damaged;
  {
    std::lock_guard<std::mutex> guard(m_run.localMutex);
    damaged = m_run.localDamaged;
  }
  if (!damaged) return false;
  if (m_run.mode == kModeRepair) {
    // The repair checks every file against the CDN manifest whatever the list says, and writes the list anew.
    LOG(WARNING) << "the installed manifest version.txt is damaged; the repair restores it";
    return false;
  }
  // Read as empty or short, it would make installed files look missing or removed. Nothing is fetched,
  // written or deleted; the run ends told as that damage, which the repair mends, and the file stays for a look.
  LOG(WARNING) << "run of mode " << m_run.mode.load() << " refused: the installed manifest version.txt is damaged";
  const bool preDownload = m_run.mode == kModePreDownload;
  _tellRunEnd(RunStop::kEnded, [preDownload](IObserver* o, RunId run) {
    if (!preDownload) {
      o->OnResourceMessage(run, MSG_LOCAL_MANIFEST_DAMAGED, nullptr);
      return;
    }
    o->OnPreDownloadStatus(run);
    o->OnPreDownloadSize(run, false, 0);
  });
  return true;
}

ResourceSerializer::ManifestFileState CResourceManager::_loadManifestInto(const CString& path, ResourceConfigMap& map,
                                                                           bool cacheVersion) {
  std::vector<ResoureConfigInfo> entries;
  const ResourceSerializer::ManifestFileState state = ResourceSerializer::ReadManifestFile(path, &entries);
  _takeEntriesInto(entries, map, cacheVersion);
  return state;
}

void CResourceManager::_takeEntriesInto(std::vector<ResoureConfigInfo>& entries, ResourceConfigMap& map,
                                        bool cacheVersion, uint64_t listBytes) {
  // Taking the entries in takes about as long as parsing them: the length is known before they count.
  if (!cacheVersion) m_preparation.Listed(entries.size());
  uint64_t taken = 0;
  for (ResoureConfigInfo& entry : entries) {
    m_preparation.Advance();
    m_preparation.Took(listBytes, taken++, entries.size());
    // Read up to its last whole line, the record names only lines written whole; of those, the installed
    // list takes in only entries of the game's shape.
    if (cacheVersion && !resources::IsEntryOfTheGamesShape(entry)) continue;
    if (!IsSafeRelativePath(entry.path)) {
      LOG(WARNING) << "refused unsafe path in local manifest, entry ignored file=" << entry.path;
      continue;
    }
    const CString key = entry.path;
    if (cacheVersion) {
      // The record is appended to in the order files were finished: a later line is the file as a later run
      // (a repair after an interrupted update) left it.
      if (!map.insert_or_assign(key, std::move(entry)).second) DebugLog(u"m_cacheFileConfigInfos插入失败\t" + key);
      continue;
    }
    // Lists are written in path order: each entry then goes in at the end without a search.
    const std::size_t before = map.size();
    map.emplace_hint(map.end(), key, std::move(entry));
    if (map.size() == before) LOG(INFO) << "LocalResourceInfo插入失败" << key;
  }
}

std::optional<CString> CResourceManager::_cacheVersionFilePath() const {
  const std::optional<CString> root = GetGamePath();
  if (!root) return std::nullopt;
  return *root + (m_run.mode == kModePreDownload ? resources::kPreCacheVersionRecord : resources::kCacheVersionRecord);
}

std::optional<CString> CResourceManager::_resourceFilePath(const CString& key) const {
  return resources::ResourceFilePath(GetGameResourcePath(), key);
}

bool CResourceManager::_mayTouch(const CString& path) {
  const std::optional<CString> folder = GetGameResourcePath();
  if (!folder) return false;
  const std::optional<std::string> link = LinkLeadingOut(U8(*folder), U8(path));
  if (!link) return true;
  LOG(WARNING) << "link leads out of the game folder: " << *link << " (the run stops, nothing is written through it)";
  std::lock_guard<std::mutex> guard(m_run.linkMutex);
  if (!m_run.linkLeadingOut) m_run.linkLeadingOut = W(*link);
  return false;
}

std::optional<CString> CResourceManager::_linkLeadingOut() const {
  std::lock_guard<std::mutex> guard(m_run.linkMutex);
  return m_run.linkLeadingOut;
}

void CResourceManager::_reportRefusedRun(int mode, const CString& text, Refusal refusal, Holding holding) {
  LOG(WARNING) << "run of mode " << mode << " refused: " << text;
  if (mode == kModeRepair && refusal == Refusal::kUsersFile) m_repairError.Note(PublicInfo::SAVE_FILE_ERROR, text);
  if (mode == kModePreDownload) {
    m_preDownloadError.Clear();  // refused before any transfer: no transfer error is this run's
    if (refusal == Refusal::kUsersFile) m_preDownloadError.Note(PublicInfo::SAVE_FILE_ERROR, text);
  }
  const EndReport tell = [&](IObserver* o, RunId run) {
    switch (mode) {
      case kModeRepair:
        o->FixGameComplete(run, PublicInfo::FIX_GAME_FAILED, text);
        break;
      case kModePreDownload:
        o->OnPreDownloadComplete(run, kPreDownloadFailed, text);
        break;
      default:
        o->DownloadError(run, PublicInfo::SAVE_FILE_ERROR, text);
        break;
    }
  };
  if (holding == Holding::kTheRoot) {
    _tellRunEnd(RunStop::kEnded, tell);
  } else {
    m_observer.Call([&, run = CurrentRun()](IObserver* o) { tell(o, run); });
  }
}

bool CResourceManager::_entriesAreSafe(const std::vector<ResoureConfigInfo>& entries) const {
  for (const ResoureConfigInfo& entry : entries) {
    // Paths become files under the game folder; version folders and diff package names become parts of
    // URLs. None may climb out of where it belongs.
    if (!IsSafeRelativePath(entry.path) || (!entry.version.empty() && !IsSafeRelativePath(entry.version)) ||
        (!entry.pkgName.empty() && !IsSafeRelativePath(W(entry.pkgName)))) {
      LOG(WARNING) << "refused manifest entry with an unsafe path file=" << entry.path << " folder=" << entry.version
                   << " package=" << entry.pkgName;
      return false;
    }
    // Refused before any request: a file without data would be installed empty under the real file's
    // MD5, and numbers near the 64-bit limit would overflow ranges and sizes.
    const bool fetched =
        !(entry.resourceKind == resources::kResourceDiffEntry && entry.changeType == resources::kChangeRemoved);
    if (const auto problem = EntryNumbers::Problem(entry.offset, entry.length, entry.size, fetched)) {
      LOG(WARNING) << "refused manifest entry file=" << entry.path << ": " << *problem;
      return false;
    }
  }
  return true;
}

void CResourceManager::_trackDot(const std::string& name, const std::map<std::string, std::string>& properties) {
  resources::ServiceRunTracking().Dot(name, properties);
}

void CResourceManager::_sendMessage(int message, ResourceManagerProgressInfoBase* info) {
  std::unique_ptr<ResourceManagerProgressInfoBase> owned(info);
  const EndReport tell = [&](IObserver* o, RunId run) { o->OnResourceMessage(run, message, owned.release()); };
  // After these the run has ended or waits for the main window; the root is free until it goes on. A
  // completed run has already dropped its lists and given their memory back.
  if (message == MSG_COMPLETE) {
    _tellRunEnd(RunStop::kEnded, tell);
  } else if (message == MSG_DOWNLOAD_SIZE || message == MSG_MANIFEST_FAILED) {
    _tellRunEnd(RunStop::kAwaitsMainWindow, tell);
  } else {
    m_observer.Call([&, run = CurrentRun()](IObserver* o) { tell(o, run); });
  }
}

// ---- run control ----

void CResourceManager::Stop(int how) {
  LOG(INFO) << "暂停开始";
  m_startSteps.WaitUntilDone();  // a start under way would begin its transfers after the pause
  CCDNResourceDownloader* downloader = Downloader();
  if (how != 1 && m_run.mode == kModeRepair && m_run.state.load() != RunState::kIdle) {
    // Nobody resumes a stopped repair: it ends here, and its one report says it was stopped.
    m_run.endRequested = true;
    downloader->AbandonRun();
    return;
  }
  if (m_run.state.load() != RunState::kIdle) _setRunState(RunState::kPaused);
  if (how == 1) {
    downloader->Pause();
  } else {
    downloader->EnsureDispatcher();
    downloader->Stop(how);
  }
  if (m_run.mode == kModeRepair) m_progressTracker.pause();
}

void CResourceManager::Restart() {
  LOG(INFO) << "重新开始";
  m_startSteps.WaitUntilDone();
  if (m_run.state.load() != RunState::kIdle) _setRunState(RunState::kTransferring);
  Downloader()->Resume();
  if (m_run.mode == kModeRepair) m_progressTracker.resume();
}

bool CResourceManager::Stop(int how, RunId run) {
  if (run == resources::kNoRun || run != m_run.id.load()) {
    LOG(WARNING) << "stop refused: run " << run << " is not the current run " << m_run.id.load();
    return false;
  }
  Stop(how);
  return true;
}

bool CResourceManager::Restart(RunId run) {
  m_startSteps.WaitUntilDone();  // the run's state is its start's once the steps have run
  const RunState state = m_run.state.load();
  if (run == resources::kNoRun || run != m_run.id.load() ||
      (state != RunState::kPaused && state != RunState::kParkedAfterError)) {
    LOG(WARNING) << "restart refused: run " << run << " is not a paused current run (current " << m_run.id.load()
                 << ")";
    return false;
  }
  Restart();
  return true;
}

// The engine serves one run at a time, into the folder of the manager's current run.
bool CResourceManager::TransfersInto(const CString& folder) const {
  DownloaderTaskDispatcher* dispatcher = Downloader()->GetDispatcher();
  if (dispatcher == nullptr || dispatcher->GetRunningTaskCount() == 0) return false;
  const std::optional<CString> busyFolder = GetGameResourcePath();
  if (!busyFolder) return true;
  const std::string busy = NormalizedFolder(U8(*busyFolder)), wanted = NormalizedFolder(U8(folder));
  return IsSameOrInside(busy, wanted) || IsSameOrInside(wanted, busy);
}

bool CResourceManager::EndRun() {
  m_startSteps.WaitUntilDone();
  const RunState state = m_run.state.load();
  if (state == RunState::kTransferring) return false;
  if (state != RunState::kIdle) {
    LOG(INFO) << "ending the paused or parked run of mode " << m_run.mode.load();
    m_run.endRequested = true;
    Downloader()->AbandonRun();
    if (m_run.mode == kModeRepair) m_progressTracker.resume();
  }
  return _waitForIdleEngine();
}

bool CResourceManager::BusyTransferringInto(const CString& folder) {
  if (!TransfersInto(folder)) return false;
  const RunState state = m_run.state.load();
  if (state == RunState::kPaused || state == RunState::kParkedAfterError) return !EndRun();
  return true;
}

bool CResourceManager::_reportEndedRun() {
  if (!m_run.endRequested.exchange(false)) return false;
  _setRunState(RunState::kIdle);
  _tellRunEnd(RunStop::kEnded, [mode = m_run.mode.load()](IObserver* o, RunId run) {
    switch (mode) {
      case kModeRepair:
        o->FixGameComplete(run, PublicInfo::FIX_GAME_FAILED, u"repair stopped");
        break;
      case kModePreDownload:
        o->OnPreDownloadComplete(run, kPreDownloadFailed, u"pre-download stopped");
        break;
      default:
        o->OnResourceMessage(run, MSG_STOPPED, nullptr);
        break;
    }
  });
  return true;
}

bool CResourceManager::_waitForIdleEngine() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_idleWaitLimitMs.load());
  while (true) {
    DownloaderTaskDispatcher* dispatcher = Downloader()->GetDispatcher();
    if (dispatcher == nullptr || dispatcher->GetRunningTaskCount() == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
}

void CResourceManager::SetSpeedLimit(bool on, uint64_t bytesPerSecond) {
  CCDNResourceDownloader* downloader = Downloader();
  // Kept in the dispatcher, so a limit set before the first download still applies to it.
  downloader->EnsureDispatcher();
  downloader->GetDispatcher()->SetSpeedLimit(on, static_cast<int64_t>(std::min<uint64_t>(bytesPerSecond, INT64_MAX)));
}

void CResourceManager::SetGameRoot(const CString& root) {
  m_startSteps.WaitUntilDone();
  // An offer's lists were read from the folder it was sized for: going on with them would write into another.
  if (GetGamePath() != std::optional<CString>(root)) m_run.offer = Offer::kNone;
  _setGamePaths(root);
}

void CResourceManager::_setGamePaths(const CString& root) {
  {
    std::lock_guard<std::mutex> guard(m_pathMutex);
    m_gamePath = root;
    m_gameResourcePath = root + resources::kGameFolder + u"/";
  }
  Downloader()->m_downloadPath = root + resources::kGameFolder + u"/";
}

std::optional<uint64_t> CResourceManager::TakeInstalledDiskSize() {
  std::lock_guard<std::mutex> guard(m_diskSizeFoundMutex);
  return std::exchange(m_diskSizeFound, std::nullopt);
}

uint64_t CResourceManager::GetGameRealSize() {
  uint64_t sum;
  {
    std::lock_guard<std::mutex> guard(m_run.localMutex);
    sum = resources::InstalledSize(m_run.local);
  }
  LOG(INFO) << "file size= " << sum / kMiB << "MB";
  return sum;
}

void CResourceManager::RecordInstalledSizeLater(std::function<void()> recorded) {
  m_startSteps.Run(
      [this, recorded = std::move(recorded)] {
        InitLocalGameResourceInfos();
        CacheFile::WriteGameSize(static_cast<int64_t>(GetGameRealSize()));
        if (recorded) recorded();
      },
      false);
}

void CResourceManager::CreateEmptyResourceFiles() {
  bool written = true;
  for (const CString& path : m_run.emptyFilePaths) {
    if (_mayTouch(path)) {
      WriteTextFile(path, CString());
    } else {
      written = false;
    }
  }
  if (written) {
    std::lock_guard<std::mutex> guard(m_run.localMutex);
    // The files were just written, so their entries replace what the comparison found out of date.
    for (const ResoureConfigInfo& entry : m_run.emptyEntries) {
      m_run.local.insert_or_assign(entry.path, entry);
    }
  }
  m_run.emptyFilePaths.clear();
  m_run.emptyEntries.clear();
}

// ---- comparison and sizing ----

bool CResourceManager::_isLocalFileValid(const ResoureConfigInfo& entry) const {
  return resources::IsLocalFileValid(GetGameResourcePath(), entry);
}

uint64_t CResourceManager::_missingInstalledFiles() const {
  const std::optional<CString> folder = GetGameResourcePath();
  uint64_t missing = 0;
  for (const auto& [key, entry] : m_run.local) {
    if (!resources::IsLocalFileValid(folder, entry)) ++missing;
  }
  return missing;
}

ManifestFault CResourceManager::_noteManifestFault() {
  // A manifest that arrived but was refused (unsafe paths, no files) is still the server's answer.
  ManifestFault fault = Downloader()->LastManifestFault();
  if (fault == ManifestFault::kNone) fault = ManifestFault::kServerAnswered;
  m_manifestFault = fault;
  return fault;
}

int CResourceManager::CheckCDNAndLocalResourceInvaildFiles(ResourceConfigMap* local, const ResourceConfigMap* cdn,
                                                          std::vector<ResourceCompareInfo>* work,
                                                          std::vector<ResourceCompareInfo>* removal, int) {
  if (local == nullptr || cdn == nullptr || work == nullptr || removal == nullptr) return 0;
  const uint64_t entries = local->size() + cdn->size();
  m_preparation.Enter(resources::RunPreparation::Step::kComparing, entries);
  resources::CompareManifests(GetGameResourcePath(), *local, *cdn, *work, *removal, m_preparation.Counter());
  m_preparation.Finish();
  LOG(INFO) << "compared " << entries << " entries with the disk, " << m_preparation.ComparedPace() << " a second";
  return 1;
}

void CResourceManager::_judgeFolderList() {
  CString manifestVersion;
  {
    std::lock_guard<std::mutex> guard(m_pathMutex);
    manifestVersion = m_manifestVersion;
  }
  // Every manifest a run is served names its version: a root whose list is that manifest holds it.
  resources::RootVersion::LearnManifest(m_run.cdn, manifestVersion);
  m_run.listIsConfiguredManifest = !m_run.localDamaged && resources::ListIsManifest(m_run.local, m_run.cdn);
}

void CResourceManager::_compareRunLists(resources::LocalFiles localFiles) {
  const uint64_t entries = m_run.local.size() + m_run.cdn.size();
  m_preparation.Enter(resources::RunPreparation::Step::kComparing, entries);
  uint64_t diskBytes = 0;
  resources::CompareManifests(GetGameResourcePath(), m_run.local, m_run.cdn, m_run.work, m_run.removal,
                              m_preparation.Counter(), localFiles, &diskBytes);
  const bool looked = localFiles == resources::LocalFiles::kLookOnDisk;
  if (looked) {
    m_run.localFilesLookedAt = true;
    m_run.localDiskBytes = diskBytes;
  }
  m_preparation.Finish(looked);
  LOG(INFO) << "compared " << entries << " entries " << (looked ? "with the disk, " : "as listed, ")
            << m_preparation.ComparedPace() << " a second";
}

int64_t CResourceManager::_getNeedDownloadSize() {
  m_run.emptyFilePaths.clear();
  m_run.emptyEntries.clear();
  const int64_t total =
      resources::TakeEmptyItems(GetGameResourcePath(), m_run.work, m_run.emptyFilePaths, m_run.emptyEntries);
  resources::ServiceRunTracking().WorkSize(total);
  return total;
}

uint64_t CResourceManager::_getDownloadedSize() {
  return resources::TakeFinishedItems(m_run.finished, m_run.work);
}

uint64_t CResourceManager::_getDownloadTempSize(const CString& folder, const CString& extension) {
  const std::optional<CString> gameFolder = GetGameResourcePath();
  if (!gameFolder) return 0;
  resources::PartFileSearch search;
  search.gameFolder = *gameFolder;
  search.folder = folder;
  search.extension = extension;
  const CString current = CacheFile::ReadCurrentVersion();
  search.sameVersion = !current.empty() && CacheFile::ReadDownloadVersion() == current;
  search.splitPartSize = m_splitPartSize;
  search.fillNames = [this](resources::PartFileSearch& named) {
    named.manifestKeys = _manifestKeys();
    named.packages = _reservedPartNames();
  };
  return resources::ResumablePartBytes(search, m_run.work, m_run.staleParts);
}

std::set<CString> CResourceManager::_manifestKeys() {
  std::set<CString> keys;
  {
    std::lock_guard<std::mutex> guard(m_run.localMutex);
    for (const auto& [key, entry] : m_run.local) keys.insert(resources::FolderKey(key));
  }
  for (const ResourceConfigMap* cdn : {&m_run.cdn, &m_run.fullCdn}) {
    for (const auto& [key, entry] : *cdn) keys.insert(resources::FolderKey(key));
  }
  keys.erase(CString());
  return keys;
}

std::set<CString> CResourceManager::_reservedPartNames() {
  std::set<CString> names = _preDownloadPackages();
  static const CString kEnding = resources::kPackageEnding;
  const auto reserve = [&](const CString& key) {
    // A folder key's ending is part of one name of the key as it stands: keys without it need no folder key,
    // which on a large game would be made hundreds of thousands of times.
    if (key.find(kEnding) == CString::npos) return;
    const CString folderKey = resources::FolderKey(key);
    if (folderKey.size() > kEnding.size() &&
        folderKey.compare(folderKey.size() - kEnding.size(), kEnding.size(), kEnding) == 0) {
      names.insert(folderKey);
    }
  };
  {
    std::lock_guard<std::mutex> guard(m_run.localMutex);
    for (const auto& [key, entry] : m_run.local) reserve(key);
  }
  for (const ResourceConfigMap* cdn : {&m_run.cdn, &m_run.fullCdn}) {
    for (const auto& [key, entry] : *cdn) reserve(key);
  }
  return names;
}

int64_t CResourceManager::_getCDNTotalSize() const {
  return resources::ManifestSize(m_run.fullCdn.empty() ? m_run.cdn : m_run.fullCdn);
}

uint64_t CResourceManager::_gameBlockSize() const {
  const std::optional<CString> folder = GetGameResourcePath();
  return folder ? platform::BlockSizeNear(Utf16ToUtf8(*folder)) : 0;
}

uint64_t CResourceManager::_getCDNDiskSize() const {
  return resources::ManifestDiskSize(m_run.fullCdn.empty() ? m_run.cdn : m_run.fullCdn,
                                     _gameBlockSize());
}

void CResourceManager::CDNResourceInfoLoaded(CDNDownloadState state, std::vector<ResoureConfigInfo>& entries,
                                             int taskType) {
  _manifestLoaded(state, entries, taskType, LoadedLists::kReceived);
}

void CResourceManager::_manifestLoaded(CDNDownloadState state, std::vector<ResoureConfigInfo>& entries, int taskType,
                                       LoadedLists lists) {
  if (state == CDN_DOWNLOAD_DONE && !_entriesAreSafe(entries)) state = CDN_DOWNLOAD_FAILED;
  if (state == CDN_DOWNLOAD_DONE && entries.empty() && lists == LoadedLists::kReceived) {
    // A manifest without files would turn every installed file into a removal.
    if (taskType == kTaskDiffConfig) {
      LOG(WARNING) << "diff manifest lists no file, comparing with the full manifest";
      state = CDN_DOWNLOAD_FAILED;
    } else if (m_run.cdn.empty()) {
      LOG(WARNING) << "CDN manifest lists no file";
      state = CDN_DOWNLOAD_FAILED;
    }
  }

  if (state == CDN_DOWNLOAD_DONE) {
    bool localEmpty;
    // Nothing has changed the lists since they were compared: on a large game a second comparison is a
    // second or more.
    if (lists == LoadedLists::kAsCompared && m_run.compared && !m_run.filesFetched) {
      LOG(INFO) << "no diff manifest: the full manifest's comparison stands";
      std::lock_guard<std::mutex> guard(m_run.localMutex);
      localEmpty = m_run.local.empty();
    } else {
      m_run.work.clear();
      m_run.removal.clear();
      if (taskType == kTaskDiffConfig) {
        // The full manifest stays for the files the diff does not carry; only now do the two differ.
        if (m_run.fullCdn.empty()) m_run.fullCdn = std::move(m_run.cdn);
        m_run.cdn.clear();
      } else {
        m_run.fullCdn.clear();  // a run without a diff reads the manifest alone, without a copy
      }
      _sendMessage(MSG_MANIFEST_LOADED);
      m_preparation.KeepReading();
      uint64_t taken = 0;
      for (ResoureConfigInfo& entry : entries) {
        m_preparation.Advance();
        m_preparation.TookFromServersList(taken++, entries.size());
        const CString key = entry.path;
        // A manifest in path order goes in at the end each time, without a search.
        const std::size_t before = m_run.cdn.size();
        m_run.cdn.emplace_hint(m_run.cdn.end(), key, std::move(entry));
        if (m_run.cdn.size() == before) DebugLog(u"CDNResourceInfo插入失败\t" + key);
      }
      {
        std::lock_guard<std::mutex> guard(m_run.localMutex);
        localEmpty = m_run.local.empty();
        // The diff leaves out the files it does not change, which the folder may not hold as listed.
        if (taskType == kTaskDiffConfig) resources::AddWholeFilesTheDiffLeaves(m_run.local, m_run.fullCdn, m_run.cdn);
        const bool judged = taskType == kTaskResourceConfig && !m_run.localFilesLookedAt;
        if (judged) _judgeFolderList();
        // The installed files are looked at once a run: a second comparison (with "diff.json", or with the
        // full manifest again after a download) takes them as the first found them.
        _compareRunLists(m_run.localFilesLookedAt ? resources::LocalFiles::kAsTheyStand
                                                  : resources::LocalFiles::kLookOnDisk);
        if (judged && m_run.mode != kModeRepair && m_run.mode != kModePreDownload) {
          // The comparison took the MD5 of every listed file it found missing or of another size.
          const bool filesAsListed = std::all_of(m_run.local.begin(), m_run.local.end(),
                                                 [](const auto& entry) { return !entry.second.md5.empty(); });
          const resources::FolderHolds holds = !m_run.listIsConfiguredManifest.value_or(false)
                                                   ? resources::FolderHolds::kAnotherVersion
                                               : filesAsListed ? resources::FolderHolds::kWhole
                                                               : resources::FolderHolds::kDamaged;
          m_folderHolds = static_cast<int>(holds);
        }
      }
      LOG(INFO) << "NeedDownload files size= " << m_run.work.size();
      resources::GameRun::ComparedLists compared;
      compared.anyWork = !m_run.work.empty();
      compared.need = _getNeedDownloadSize();  // takes the empty files out of the work
      m_downloadedSize = _getDownloadedSize();
      m_run.compared = compared;
    }
    _goOnWithComparedLists(taskType, localEmpty);
    return;
  }
  if (taskType == kTaskDiffConfig) {
    // Without a usable diff the full manifest of the first request stands.
    std::vector<ResoureConfigInfo> none;
    _manifestLoaded(CDN_DOWNLOAD_DONE, none, kTaskResourceConfig, LoadedLists::kAsCompared);
  } else {
    LOG(INFO) << "校验cdn资源信息失败";
    const ManifestFault fault = _noteManifestFault();
    uint64_t missing = 0;
    {
      // Without the manifest the installed list still says what the game's files are: a game with files
      // missing is told as that, never as one ready to play.
      std::lock_guard<std::mutex> guard(m_run.localMutex);
      missing = _missingInstalledFiles();
    }
    if (missing != 0) LOG(WARNING) << missing << " files of the installed list are missing or of another size";
    _sendMessage(MSG_MANIFEST_FAILED, new ManifestFailedInfo(fault, missing));
  }
  resources::ServiceRunTracking().UpdateChecked(false);
}

void CResourceManager::_goOnWithComparedLists(int taskType, bool localEmpty) {
  const int mode = m_run.mode;
  // Taken now: a run that ends below lets its lists go.
  const int64_t need = m_run.compared->need;
  const bool anyWork = m_run.compared->anyWork;
  // With something of the game known present, "diff.json" is asked for before the part files are looked for
  // and the names they must not take are made: on a large game that takes seconds, and the diff's result
  // does it again.
  const bool diffAskedNow = taskType == kTaskResourceConfig && m_run.tryDiffManifest &&
                            (need != 0 ? !localEmpty || !m_run.finished.empty() : mode != kModeUpdate);
  if (diffAskedNow) {
    m_run.tryDiffManifest = false;
    _requestManifest(kTaskDiffConfig);
    resources::ServiceRunTracking().UpdateChecked(anyWork);
    return;
  }
  const bool packagesBringIt = need != 0 && mode == kModeUpdate && _packagesBringRunVersion();
  // Whether "diff.json" is asked for below depends on the part files found; without that question an update
  // whose version the pre-downloaded packages bring is installed from them by the main button and fetches
  // nothing.
  const bool installedFromPackages = packagesBringIt && !(taskType == kTaskResourceConfig && m_run.tryDiffManifest);
  // Part files lie beside their files in the game folder; what else lies below the root is the user's. With
  // nothing to fetch none can be resumed: the walk through a large game, most of a second, waits for a run
  // that fetches (a re-download after the validation starts its files anew).
  const bool fetches = need != 0 && !installedFromPackages;
  m_run.staleParts.clear();  // found anew for this comparison's work
  m_downloadTempSize =
      fetches ? _getDownloadTempSize(GetGameResourcePath().value_or(CString()), resources::kPackageEnding) : 0;
  // The parts of a file must not take the name of a game file that ends like one.
  if (mode != kModePreDownload && !installedFromPackages) Downloader()->SetReservedPartFiles(_reservedPartNames());
  if (need != 0) {
    const bool nothingPresent = localEmpty && m_run.finished.empty() && m_downloadTempSize == 0;
    if (!nothingPresent && taskType == kTaskResourceConfig && m_run.tryDiffManifest) {
      m_run.tryDiffManifest = false;
      _requestManifest(kTaskDiffConfig);
    } else if (mode == kModeUpdate) {
      const uint64_t whole = _getCDNDiskSize();
      const EndReport tell = [whole](IObserver* o, RunId run) { o->DetectUpdatesRet(run, true, whole); };
      if (packagesBringIt) {
        // The main button installs the pre-downloaded packages of this version: the lists of both versions
        // would only be held while the user decides. A package given up later sizes the download again.
        m_run.Release();
        _tellRunEnd(RunStop::kEnded, tell);
      } else {
        m_run.offer = Offer::kDownload;
        _tellRunEnd(RunStop::kAwaitsMainWindow, tell);
      }
      return;
    } else {
      auto* info = new RequestDownloadTotalSizeNoticeInfo();
      info->needDownloadSize = need;
      info->presentSize = static_cast<int64_t>(m_downloadTempSize + m_downloadedSize);
      info->wholeSize = static_cast<int64_t>(std::min<uint64_t>(_getCDNDiskSize(), INT64_MAX));
      info->nothingPresent = nothingPresent;
      info->nothingInstalled = localEmpty;
      info->gameFilesPresent = nothingPresent && _anyManifestFilePresent();
      info->mode = mode;
      info->needUpdate = true;
      m_run.offer = Offer::kDownload;
      _sendMessage(MSG_DOWNLOAD_SIZE, info);
    }
  } else if (mode == kModeUpdate) {
    _tellRunEnd(RunStop::kAwaitsMainWindow, [](IObserver* o, RunId run) { o->DetectUpdatesRet(run, false, 0); });
    return;
  } else if (m_run.tryDiffManifest) {
    m_run.tryDiffManifest = false;
    _requestManifest(kTaskDiffConfig);
  } else {
    resources::ServiceRunTracking().UpdateChecked(anyWork);
    CreateEmptyResourceFiles();
    // A check refused there has ended with its refusal.
    const bool goesOn = static_cast<bool>(
        _checkGameResource(kCheckRun, false, CheckSteps::kHere, Validation::kAfterComparison));
    if (goesOn && mode == kModeUpdateCheck) {
      // Told last: the listener may start the next run at once, whose hold of the root this one must not drop.
      m_run.Release();  // the check has nothing more to do
      _tellRunEnd(RunStop::kEnded, [](IObserver* o, RunId run) { o->DetectUpdatesRet(run, false, 0); });
    }
    return;
  }
  resources::ServiceRunTracking().UpdateChecked(anyWork);
}

// ---- file runs ----

RunStart CResourceManager::GoOnWithOffer(Offer offer, int checkKind) {
  if (offer == Offer::kNone || !HoldsOffer(offer)) return RunStart::Refused(RunStart::Outcome::kOfferGone);
  // An update check or a game start's check sized the download; the download itself is an install run.
  m_run.mode = offer == Offer::kPreDownload ? kModePreDownload : kModeInstall;
  m_run.offer = Offer::kNone;  // going on takes it, whether or not the check then starts
  return _checkGameResource(checkKind, offer == Offer::kDownload, CheckSteps::kInStartSteps);
}

RunStart CResourceManager::CheckGameResource(int checkKind) {
  return _checkGameResource(checkKind, false, CheckSteps::kInStartSteps);
}

RunStart CResourceManager::_checkGameResource(int checkKind, bool writeEmptyFiles, CheckSteps steps,
                                              Validation validation) {
  DebugLog(u"开始比对CDN与本地资源");
  if (CacheFile::ReadCheckStatus() != 0 && checkKind == kCheckInstalled) {
    _sendMessage(MSG_CHECK_SKIPPED);
    return RunStart::Started();
  }
  // A check asked for while the run's download goes on or rests, or while a run still starts, would start a
  // second one on the same lists: busy, and the run that goes on keeps what it holds.
  if ((steps == CheckSteps::kInStartSteps && m_startSteps.StartPending()) ||
      (m_run.state.load() != RunState::kIdle && _ownRunActive())) {
    LOG(WARNING) << "CheckGameResource refused: the game folder is busy";
    return _refuseBusyStart(m_run.mode.load());
  }
  if (!IsAllowedGameRoot(GetGamePath().value_or(CString()))) {
    _reportRefusedRun(m_run.mode, u"game root refused: " + GetGamePath().value_or(CString()));
    return RunStart::Refused(RunStart::Outcome::kRefused);
  }
  // A run that rested (after its size report, say) takes the root again; one that goes on holds it. Decided
  // before the lists are walked, so the caller hears it at once.
  if (const std::optional<CString> root = GetGamePath(); root && !_holdsRoot() && !_holdRoot(*root)) {
    LOG(WARNING) << "CheckGameResource refused: the game folder is busy";
    return _refuseBusyStart(m_run.mode.load());
  }
  // The offer's lists are this run's from here on; a later run replaces them.
  m_run.offer = Offer::kNone;
  if (steps == CheckSteps::kHere) {
    if (!_goOnWithChecked(writeEmptyFiles, validation)) return RunStart::Refused(RunStart::Outcome::kRefused);
  } else {
    m_startSteps.Run([this, writeEmptyFiles, validation] { _goOnWithChecked(writeEmptyFiles, validation); }, true);
  }
  return RunStart::Started(m_run.id.load());  // the run that sized the work goes on with it
}

bool CResourceManager::_goOnWithChecked(bool writeEmptyFiles, Validation validation) {
  // A refusal below ends the run, which lets the root go whether it took it for this check or has held it
  // since its start (an install check with nothing to fetch goes on by itself).
  if (const std::optional<CString> note = m_run.mode != kModePreDownload ? _usersFileAtList() : std::nullopt) {
    // Its end would write the installed list over the user's file: refused before anything is written. A
    // pre-download writes lists of its own only.
    _reportRefusedRun(m_run.mode, kUsersFileAtListText + *note, Refusal::kUsersFile);
    return false;
  }
  if (const std::optional<CString> note = m_run.mode == kModePreDownload ? _usersFileAtPreDownloadRecord() : std::nullopt) {
    // The pre-download's end writes these records whole, and the package install needs each of them.
    _reportRefusedRun(m_run.mode, resources::kUsersFileAtRecordText + *note, Refusal::kUsersFile);
    return false;
  }
  if (writeEmptyFiles) CreateEmptyResourceFiles();
  // Every file the run will write or delete, before the first of them is touched.
  for (const std::vector<ResourceCompareInfo>* list : {&m_run.removal, &m_run.work}) {
    for (const ResourceCompareInfo& item : *list) {
      if (const std::optional<CString> path = _resourceFilePath(item.name)) _mayTouch(*path);
    }
  }
  if (!m_run.work.empty()) {
    for (const CString& part : m_run.staleParts) _mayTouch(part);
  }
  if (const std::optional<CString> link = _linkLeadingOut()) {
    // The run touched nothing and ends here.
    if (m_run.mode == kModeRepair) {
      // The repair's report names the link itself: the user removes it, not a connection problem.
      LOG(WARNING) << "run of mode " << m_run.mode.load() << " refused: link leads out of the game folder: " << *link;
      _reportRepair(PublicInfo::FIX_GAME_LINK_LEADS_OUT, *link);
    } else {
      _reportRefusedRun(m_run.mode, u"link leads out of the game folder: " + *link);
    }
    return false;
  }
  // Files the new version removes go only once its own files are in place and validated (the end of an
  // install run), so a failed update leaves the installed game whole. Without a download there is nothing
  // to wait for, except in mode 1, whose validation below may still fetch files.
  if (m_run.work.empty() && m_run.mode != kModeInstall) {
    _deleteRemovedFiles(false);
  } else if (!m_run.work.empty()) {
    _deleteRemovedFiles(true);
  }

  if (!m_run.work.empty()) {
    // Only now that the run downloads do the part files it cannot resume go: what the sizing found stale stays
    // for a run refused above, and for a check that never goes on.
    for (const CString& part : m_run.staleParts) DeleteFileIfExists(part);
    m_run.staleParts.clear();
    CacheFile::WriteDownloadVersion(CacheFile::ReadCurrentVersion());
    CacheFile::WriteDownloadStatus(2);
    if (m_run.mode != kModePreDownload) CacheFile::WriteRunKind(m_run.DownloadKind());
    m_run.retryCount = 0;
    m_run.endRequested = false;
    if (m_run.mode == kModePreDownload) {
      if (!_savePreDownloadPlan()) LOG(WARNING) << "pre-download plan could not be written";
      m_preDownloadError.Clear();
    }
    _setRunState(RunState::kTransferring);
    m_run.filesFetched = true;
    Downloader()->StartDownload(&m_run.work, kTaskResourceFile, m_downloadTempSize != 0);
    return true;
  }

  if (m_run.cdn.empty()) {
    bool sizeMatches = false;
    {
      std::lock_guard<std::mutex> guard(m_run.localMutex);
      const int64_t sum = resources::ManifestSize(m_run.local);
      sizeMatches = !m_run.local.empty() && sum != 0 && sum == CacheFile::ReadGameSize();
    }
    if (!sizeMatches) {
      _sendMessage(MSG_MANIFEST_REQUESTED);
      std::this_thread::sleep_for(std::chrono::milliseconds(m_manifestRetryDelayMs.load()));
      m_run.localFilesLookedAt = false;  // the files may have changed meanwhile
      _requestManifest(kTaskResourceConfig);
      return true;
    }
  }
  DebugLog(u"资源校验完毕,没有资源需要更新");
  switch (m_run.mode.load()) {
    case kModeInstall: {
      bool restarted = false;
      if (!TryCompleteAfterValidation(restarted, validation) && !restarted) {
        // Giving up is a failure, never a completion.
        LOG(WARNING) << "CheckGameResource: resource validation did not succeed, the run failed";
        _reportRunEnd(false);
      }
      break;
    }
    case kModeRepair:
      // Only empty files were to fetch, and are written. A repair that makes the root its version ends as
      // one whose check found nothing: its list and version are written anew.
      if (RepairMakesVersion()) {
        _endRepairOfSoundFiles();
        break;
      }
      m_run.Release();
      _tellRunEnd(RunStop::kEnded, [](IObserver* o, RunId run) { o->FixGameComplete(run, PublicInfo::FIX_GAME_SUCCESS, u"success"); });
      break;
    case kModePreDownload:
      m_run.Release();
      _tellRunEnd(RunStop::kEnded, [](IObserver* o, RunId run) { o->OnPreDownloadComplete(run, kPreDownloadNothingToFetch, u"success"); });
      break;
    default:
      break;
  }
  return true;
}

void CResourceManager::_commitDownloadedEntry(const DownloadTaskInfo& task) {
  if (task.type != kTaskResourceFile) return;
  auto found = m_run.cdn.find(task.taskKey);
  if (found == m_run.cdn.end()) return;
  std::lock_guard<std::mutex> guard(m_run.localMutex);
  m_run.local.insert_or_assign(task.taskKey, found->second);
}

void CResourceManager::CDNResourceFileDownloadStart(const DownloadTaskInfo&) {}

void CResourceManager::CDNResourceFileDownloadComplete(const DownloadTaskInfo& task, CDNDownloadState state) {
  if (state == CDN_DOWNLOAD_DONE) _commitDownloadedEntry(task);
}

void CResourceManager::CDNResourceDownloadProgress(int64_t downloaded, int64_t total) {
  resources::ServiceRunTracking().Downloaded(downloaded);
  _sendMessage(MSG_DOWNLOAD_PROGRESS, new ResourceManagerUpdateProgressInfo(downloaded, total));
}

void CResourceManager::CDNResourceDecompressProgress(int64_t done, int64_t total) {
  _sendMessage(MSG_DECOMPRESS_PROGRESS, new ResourceManagerDecompressProgressInfo(done, total));
}

void CResourceManager::CDNResourceAllFilesDownloaded() { _sendMessage(MSG_ALL_FILES_DOWNLOADED); }

void CResourceManager::CDNResourceDownloaderStopedComplete() {
  m_cacheVersion.Close();
  LOG(INFO) << "暂停完成";
  _sendMessage(MSG_STOPPED);
}

void CResourceManager::CDNResourceDownloadError(const int& code, const CString& message) {
  const int mode = m_run.mode;
  if (mode == kModeRepair || mode == kModePreDownload) {
    // Nobody resumes a repair or a pre-download: the run ends with its failure report (the downloader's
    // end report) and its threads leave, so that a later run can start.
    LOG(WARNING) << "transfer gave up in mode " << mode << ", the run fails code=" << code << " message=" << message;
    (mode == kModePreDownload ? m_preDownloadError : m_repairError).Note(code, message);
    Downloader()->AbandonRun();
    return;
  }
  if (mode != kModeInstall) return;
  // The transfers park until the main window resumes or ends the run.
  _setRunState(RunState::kParkedAfterError);
  const auto kind = static_cast<PublicInfo::DOWNLOAD_RETURN_TYPE>(code);
  m_observer.Call([&, run = CurrentRun()](IObserver* o) { o->DownloadError(run, kind, message); });
}

// ---- cache-version file ----

void CResourceManager::AppendCacheVersionEntry(const DownloadTaskInfo& task) { m_cacheVersion.Append(task); }
