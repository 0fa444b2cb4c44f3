#include "resources/game_install.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>
#include <unistd.h>

#include "core/file_helpers.h"
#include "core/log.h"
#include "core/memory_release.h"
#include "core/parallel_jobs.h"
#include "core/recent_rate.h"
#include "core/safe_path.h"
#include "download/download_processor.h"
#include "resources/game_file_names.h"
#include "resources/game_root.h"
#include "resources/game_root_lock.h"
#include "resources/installed_list.h"
#include "resources/package_check.h"
#include "resources/predownload_records.h"
#include "resources/record_files.h"
#include "resources/resource_serializer.h"
#include "resources/root_version.h"

namespace {

using resources::kGameFolder;
using resources::kPreDownloadListRecord;
using resources::kPreVersionRecord;
using resources::kVersionRecord;
// Records of an unfinished pre-download; with the packages gone they describe nothing.
using resources::kPreDownloadPlanRecord;
using resources::kPreCacheVersionRecord;

constexpr char16_t kSuccess[] = u"success";
constexpr char16_t kListError[] = u"get pre download info error";
constexpr char16_t kUnpackError[] = u"zip uncompress error";
constexpr char16_t kVersionWriteError[] = u"write version file error";
constexpr char16_t kStopped[] = u"install stopped";
constexpr char16_t kRootRefused[] = u"game root refused: ";
constexpr char16_t kLinkOut[] = u"link leads out of the game folder: ";
constexpr char16_t kPackageUnreadable[] = u"package not readable";

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Where a package's content is written before it replaces its target.
constexpr char16_t kUnpackSuffix[] = u".unpacking";

}  // namespace

GameInstall::~GameInstall() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_startMutex);
    m_keepRunning = false;
  }
  m_startCondition.notify_all();
  {
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    m_stopping = true;
  }
  m_pauseCondition.notify_all();
  m_thread.join();
}

void GameInstall::StartInstall(const CString& root) {
  LOG(INFO) << "GameInstall StartInstall";
  {
    std::lock_guard<std::mutex> lock(m_startMutex);
    if (m_running.load()) {
      LOG(INFO) << "GameInstall StartInstall ignored: an install is running";
      return;
    }
    if (!m_thread.joinable()) {
      try {
        m_thread = std::thread(&GameInstall::run, this);
      } catch (const std::system_error& e) {
        LOG(WARNING) << "GameInstall could not start its worker thread: " << e.what();
        return;
      }
    }
    m_gameRoot = root;
    GameRootLock::Outcome outcome;
    m_startLock = GameRootLock::TryAcquire(root, GameRootLock::Holder::kPackageInstall, &outcome);
    m_running.store(true);
    m_startRequested = true;
  }
  m_startCondition.notify_all();
}

CString GameInstall::GameRoot() {
  std::lock_guard<std::mutex> lock(m_startMutex);
  return m_gameRoot;
}

void GameInstall::Pause() {
  std::lock_guard<std::mutex> lock(m_pauseMutex);
  m_paused = true;
}

void GameInstall::Resume() {
  {
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    m_paused = false;
  }
  m_pauseCondition.notify_all();
}

void GameInstall::run() {
  LOG(INFO) << "GameInstall run";
  std::unique_lock<std::mutex> lock(m_startMutex);
  while (true) {
    m_startCondition.wait(lock, [this] { return m_startRequested || !m_keepRunning; });
    if (!m_keepRunning) break;
    m_startRequested = false;
    lock.unlock();
    // Reported once the run's own lists and its hold on the root are gone, so the memory they took
    // goes back with the rest.
    const RunResult result = _installOnce();
    _reportResult(result.success, result.message);
    lock.lock();
  }
  // A start accepted just before the destructor began still gets its one result.
  if (m_startRequested) {
    m_startRequested = false;
    lock.unlock();
    _reportResult(false, kStopped);
  }
}

GameInstall::Progress GameInstall::progress() const {
  return {m_phase.load(), m_phaseDone.load(), m_phaseTotal.load(), m_phasePace.load(), m_runPackages.load(), m_toPlace.load()};
}

void GameInstall::_enterPhase(Phase phase, uint64_t total) {
  // The phase that ends leaves its pace for the next run's estimate of the phases still to come.
  std::lock_guard<std::mutex> lock(m_progressMutex);
  const int64_t now = SteadyMs();
  const Phase ended = m_phase.load();
  const uint64_t endedDone = m_phaseDone.load();
  if (ended != Phase::kIdle && endedDone != 0 && endedDone == m_phaseTotal.load()) {
    const int64_t spentMs = std::max<int64_t>(now - m_phaseStartMs - m_phaseHeldMs, 1);
    m_finishedPace[static_cast<int>(ended)] = static_cast<double>(endedDone) * 1000.0 / static_cast<double>(spentMs);
  }
  m_phaseStartMs = now;
  m_phaseHeldMs = 0;
  m_phaseRate.Reset();
  m_phasePace = 0;
  // Total before the phase, so no reader sees the new phase against the old count.
  m_phaseDone = 0;
  m_phaseTotal = total;
  m_phase = phase;
  _tellPhase();
}

void GameInstall::_advancePhase() {
  std::lock_guard<std::mutex> lock(m_progressMutex);
  _advancePhaseLocked();
}

void GameInstall::_advancePhaseLocked() {
  const uint64_t done = m_phaseDone.fetch_add(1) + 1;
  const uint64_t total = m_phaseTotal.load();
  m_phaseRate.Add(SteadyMs(), done);
  m_phasePace = m_phaseRate.PerSecond(total > done ? total - done : 0);
  _tellPhase();
}

void GameInstall::_phaseHeld(int64_t ms) {
  std::lock_guard<std::mutex> lock(m_progressMutex);
  m_phaseHeldMs += ms;
  m_phaseRate.Reset();
  m_phasePace = 0;
}

double GameInstall::FinishedPhasePace(Phase phase) const {
  const int index = static_cast<int>(phase);
  return index > 0 && index < kPhaseCount ? m_finishedPace[index].load() : 0;
}

void GameInstall::_tellPhase() {
  if (IObserver* observer = m_observer.load())
    observer->OnInstallPhase(static_cast<int>(m_phase.load()), m_phaseDone.load(), m_phaseTotal.load());
}

void GameInstall::_reportResult(bool success, const CString& message) {
  // The package list and the manifest of a game of many files are large; the next run reads them again.
  std::vector<PublicInfo::PreDownloadInfo>().swap(m_packages);
  ResourceConfigMap().swap(m_versionInfos);
  ReturnFreedMemory();
  _enterPhase(Phase::kIdle, 0);
  {
    std::lock_guard<std::mutex> lock(m_startMutex);
    m_running.store(false);
  }
  if (IObserver* observer = m_observer.load()) observer->InstallComplete(success, message);
}

bool GameInstall::_waitWhilePaused() {
  std::unique_lock<std::mutex> lock(m_pauseMutex);
  m_pauseCondition.wait(lock, [this] { return !m_paused || m_stopping; });
  return !m_paused;
}

GameInstall::RunResult GameInstall::_installOnce() {
  // The start's hold on the root, kept until the result is reported: no other run may change the folder
  // while packages replace files. Taken over first, so that every way out of the run lets it go.
  std::unique_ptr<GameRootLock> lock;
  {
    std::lock_guard<std::mutex> guard(m_startMutex);
    lock = std::move(m_startLock);
  }
  m_packages.clear();
  m_runPackages = m_toPlace = 0;
  ForgetCheckedFolders();  // links put in place since the last run are found
  m_totalBytes = m_doneBytes = m_speed = 0;
  m_remainingSeconds = 0;
  // Reading the list of 100,000 packages takes seconds: the page names that from the start.
  _enterPhase(Phase::kPreparing, 0);

  // Before the list below the root is read.
  if (!IsAllowedGameRoot(m_gameRoot)) {
    LOG(WARNING) << "GameInstall refused the game root: \"" << m_gameRoot << "\"";
    return {false, kRootRefused + m_gameRoot};
  }
  if (!lock) {
    LOG(WARNING) << "GameInstall refused, game root busy or not lockable: " << m_gameRoot;
    return {false, kFolderBusy};
  }

  // The package list, the next version's list and the installed one are read and the installed one written
  // over: a file of the user's under one of their names is taken for none of them, and nothing is installed.
  // The installed list is judged by its own read below, which is the judgement itself.
  // One refusal names every such file, so the user moves them all before the next try.
  const auto refuseUsersFiles = [&](const std::vector<const char16_t*>& records) -> RunResult {
    std::vector<CString> files;
    for (const char16_t* record : records) {
      LOG(WARNING) << "GameInstall refused, a file of the user's bears a record's name: " << m_gameRoot + record;
      files.push_back(m_gameRoot + record);
    }
    return {false, resources::kUsersFileAtRecordText + resources::JoinUsersFiles(files)};
  };
  std::vector<const char16_t*> usersFiles;
  for (const char16_t* record : {kPreDownloadListRecord, kPreVersionRecord}) {
    if (resources::IsUsersFileAtRecord(m_gameRoot + record)) usersFiles.push_back(record);
  }
  if (!usersFiles.empty()) {
    // The installed list is judged as its read below would judge it; read only for a refusal already made.
    if (resources::IsUsersFileAtRecord(m_gameRoot + kVersionRecord)) usersFiles.push_back(kVersionRecord);
    return refuseUsersFiles(usersFiles);
  }
  if (struct stat st {}; ::lstat(Utf16ToUtf8(m_gameRoot + kPreDownloadListRecord).c_str(), &st) != 0 && errno == ENOENT) {
    LOG(INFO) << "GameInstall: " << kNoPackages << " " << m_gameRoot;
    return {false, kNoPackages};
  }

  // Until the list's length is known, the preparing phase counts the entries read of the three lists. Each
  // takes seconds on a game of 100,000 files: the installed manifest is read beside the other two, so the
  // count moves as often as one after the other and the wait is a third shorter.
  using resources::PreDownloadRecord;
  PreDownloadRecord listRead = PreDownloadRecord::kMissing;
  PreDownloadRecord nextRead = PreDownloadRecord::kMissing;
  std::vector<ResoureConfigInfo> installedEntries;  // read before the commit replaces it
  resources::InstalledListKind installedList = resources::InstalledListKind::kMissing;
  RunParallelJobs(2, 2, [&](std::size_t i, unsigned) {
    if (i == 0) {
      listRead = resources::ReadPackageList(m_gameRoot, m_packages);
      if (listRead != PreDownloadRecord::kRead) return true;
      m_phaseDone.fetch_add(m_packages.size());
      nextRead = _loadPreVersionFile();
    } else {
      installedList = resources::ReadInstalledList(m_gameRoot + kVersionRecord, &installedEntries);
      m_phaseDone.fetch_add(installedEntries.size());
    }
    return true;
  });
  if (installedList == resources::InstalledListKind::kUsersFile) return refuseUsersFiles({kVersionRecord});
  // Records cut short, damaged or of nothing would install part of a version, or none with the next one's list
  // written: nothing is touched, and the version comes by the update instead.
  const auto refuseNotWhole = [&](const char* why) -> RunResult {
    LOG(WARNING) << "GameInstall refused, the pre-download's records are not whole: " << why;
    return {false, kRecordsNotWhole};
  };
  if (listRead == PreDownloadRecord::kMissing) {
    LOG(INFO) << "GameInstall: " << kNoPackages << " " << m_gameRoot;
    return {false, kNoPackages};
  }
  if (listRead == PreDownloadRecord::kNotWhole) return refuseNotWhole("the package list");
  if (nextRead == PreDownloadRecord::kNotWhole) return refuseNotWhole("the next version's manifest");
  // Without it the packages would be installed under the old version's list, which then names them damaged.
  if (nextRead == PreDownloadRecord::kMissing) return refuseNotWhole("no next version's manifest");
  if (listRead == PreDownloadRecord::kUnreadable || nextRead == PreDownloadRecord::kUnreadable) {
    LOG(INFO) << kListError;
    return {false, kListError};
  }
  InstalledVersion installed = _compareInstalledVersion(installedEntries);
  std::vector<ResoureConfigInfo>().swap(installedEntries);
  // Every file the installed version holds otherwise must come with a package, or the install would leave it
  // of the version before under the next version's list.
  if (const std::optional<CString> file = resources::FileWithoutPackage(m_versionInfos, installed.unchanged, m_packages)) {
    LOG(WARNING) << "GameInstall: no package brings " << *file;
    return refuseNotWhole("the package list does not name every changed file");
  }
  m_phaseDone = 0;  // the entries read are no packages: the run's count of them starts below
  m_toPlace = std::count_if(m_packages.begin(), m_packages.end(), [&](const PublicInfo::PreDownloadInfo& package) {
    return !installed.unchanged.count(package.target);
  });
  m_runPackages = m_packages.size();

  // Every entry is checked before anything is unpacked, so a bad list changes no file at all.
  const CString gameFolder = m_gameRoot + kGameFolder;
  std::vector<PackagePaths> paths;
  paths.reserve(m_packages.size());
  // A target the list names twice gets the content of its last package; the others are only checked (with
  // the manifest's MD5 they must have the same content), as two would write the same file beside it.
  std::unordered_map<CString, std::size_t> lastOfTarget;
  _enterPhase(Phase::kPreparing, m_packages.size());
  for (const PublicInfo::PreDownloadInfo& package : m_packages) {
    const std::optional<CString> source = SafeJoinPath(gameFolder, package.source);
    const std::optional<CString> target = SafeJoinPath(gameFolder, package.target);
    if (!source || !target || *source == *target) {
      LOG(WARNING) << "refused pre download entry: " << package.source << u"=" << package.target;
      LOG(INFO) << kListError;
      return {false, kListError};
    }
    // The unpack writes beside the target and renames over it; the package is deleted afterwards.
    for (const CString* path : {&*source, &*target}) {
      if (const std::optional<std::string> link = LinkLeadingOut(Utf16ToUtf8(gameFolder), Utf16ToUtf8(*path))) {
        LOG(WARNING) << "GameInstall stopped, a link leads out of the game folder: " << *link;
        return {false, kLinkOut + Utf8ToUtf16(*link)};
      }
    }
    lastOfTarget[*target] = paths.size();
    paths.push_back({*source, *target, false});
    // Sizes only weigh the progress; a negative or overflowing one must not make it meaningless.
    const int64_t size = std::max<int64_t>(package.size, 0);
    if (__builtin_add_overflow(m_totalBytes, size, &m_totalBytes)) m_totalBytes = INT64_MAX;
    _advancePhase();
  }
  for (const auto& [target, index] : lastOfTarget) paths[index].writes = true;
  std::unordered_map<CString, std::size_t>().swap(lastOfTarget);

  std::vector<char> written;
  switch (_unpackBesideTargets(paths, installed.unchanged, &written)) {
    case UnpackOutcome::kUnpacked:
      break;
    case UnpackOutcome::kDamaged:
      return {false, kPackageDamaged};
    case UnpackOutcome::kUnreadable:
      return {false, kPackageUnreadable};
    case UnpackOutcome::kNotWritten:
      return {false, kUnpackError};
    case UnpackOutcome::kNoSpace:
      return {false, kNoSpace};
    case UnpackOutcome::kStopped:
      LOG(INFO) << "GameInstall stopped while paused";
      return {false, kStopped};
  }
  std::unordered_set<CString>().swap(installed.unchanged);
  switch (_placeUnpacked(paths, written)) {
    case UnpackOutcome::kUnpacked:
      break;
    case UnpackOutcome::kStopped:
      LOG(INFO) << "GameInstall stopped while paused";
      return {false, kStopped};
    case UnpackOutcome::kNoSpace:
      return {false, kNoSpace};
    default:
      return {false, kUnpackError};
  }

  // The packages are the only way back to the new version until its manifest is recorded.
  if (!_commitPreVersion()) {
    LOG(INFO) << "GameInstall " << kVersionWriteError;
    return {false, kVersionWriteError};
  }
  _deleteRemovedFiles(installed.removed);
  // Removing 100,000 packages takes many seconds after the bar is full. Each passed its check as a regular
  // file of its name, so a plain unlink is enough.
  _enterPhase(Phase::kRemoving, paths.size());
  RunParallelJobs(paths.size(), _threadsFor(kFileThreads), [&](std::size_t i, unsigned) {
    ::unlink(Utf16ToUtf8(paths[i].source).c_str());
    _advancePhase();
    return true;
  });
  // The list names packages that are gone now; a later install must not try them again.
  DeleteFileIfExists(m_gameRoot + kPreDownloadListRecord);
  return {true, kSuccess};
}

unsigned GameInstall::_threadsFor(unsigned phaseDefault) const {
  const unsigned chosen = m_packageThreads.load();
  return chosen != 0 ? chosen : phaseDefault;
}

bool GameInstall::_holdWhilePaused(unsigned worker, RecentRate* recent) {
  const int64_t beforeWait = SteadyMs();
  if (!_waitWhilePaused()) return false;
  // A pause is no part of the pace; every worker waits it out, one counts it.
  if (const int64_t held = SteadyMs() - beforeWait; worker == 0 && held >= RecentRate::kMinGapMs) {
    _phaseHeld(held);
    if (recent) {
      std::lock_guard<std::mutex> lock(m_progressMutex);
      recent->Reset();
    }
  }
  return true;
}

CString GameInstall::_besideTarget(const PackagePaths& package) { return package.target + kUnpackSuffix; }

GameInstall::InstalledVersion GameInstall::_compareInstalledVersion(const std::vector<ResoureConfigInfo>& entries) const {
  InstalledVersion installed;
  // Without a manifest of the next version every installed file would look removed.
  if (m_versionInfos.empty()) return installed;
  for (const ResoureConfigInfo& entry : entries) {
    const auto next = m_versionInfos.find(entry.path);
    if (next == m_versionInfos.end()) {
      installed.removed.push_back(entry.path);
    } else if (!entry.md5.empty() && EqualsIgnoringAsciiCase(entry.md5, next->second.md5)) {
      installed.unchanged.insert(entry.path);
    }
  }
  return installed;
}

GameInstall::UnpackOutcome GameInstall::_unpackBesideTargets(const std::vector<PackagePaths>& paths,
                                                             const std::unordered_set<CString>& unchanged,
                                                             std::vector<char>* written) {
  _enterPhase(Phase::kChecking, paths.size());
  std::mutex failuresMutex;
  std::map<std::size_t, resources::PackageCheck> failures;  // guarded by failuresMutex
  std::atomic<bool> stopped{false};
  // Set by the job of that package only, read once every job has ended.
  written->assign(paths.size(), 0);
  const std::size_t first = RunParallelJobs(paths.size(), _threadsFor(kPackageThreads), [&](std::size_t i, unsigned worker) {
    if (!_holdWhilePaused(worker, nullptr)) {
      stopped = true;
      return false;
    }
    const auto entry = m_versionInfos.find(m_packages[i].target);
    const CString md5 = entry != m_versionInfos.end() ? entry->second.md5 : CString();
    // Most of a version is the same as the one before it. A target that already holds its content stays: no
    // package to read, no file to write and none to free in its place, which is most of the install's time
    // on a disk that discards freed blocks.
    if (paths[i].writes && entry != m_versionInfos.end() && unchanged.count(m_packages[i].target) &&
        resources::HoldsContent(paths[i].target, entry->second.size, md5)) {
      _advancePhase();
      return true;
    }
    resources::PackageCheck check =
        resources::CheckPackage(paths[i].source, m_packages[i].size, md5, paths[i].writes ? _besideTarget(paths[i]) : CString());
    _advancePhase();
    if (check.state == resources::PackageState::kWhole) {
      (*written)[i] = paths[i].writes;
      return true;
    }
    std::lock_guard<std::mutex> lock(failuresMutex);
    failures.emplace(i, std::move(check));
    return false;
  });
  if (first == paths.size()) {
    m_toPlace = std::count(written->begin(), written->end(), 1);
    return UnpackOutcome::kUnpacked;
  }
  // Nothing of the next version is in place yet: what was written beside the targets goes, and the
  // installed game is as it was.
  RunParallelJobs(paths.size(), _threadsFor(kFileThreads), [&](std::size_t i, unsigned) {
    if ((*written)[i]) ::unlink(Utf16ToUtf8(_besideTarget(paths[i])).c_str());
    return true;
  });
  if (stopped) return UnpackOutcome::kStopped;
  // The first package of the list that failed decides, as if they had been checked one by one.
  const resources::PackageCheck& check = failures.at(first);
  LOG(WARNING) << "GameInstall: package " << m_packages[first].source << " " << check.reason;
  switch (check.state) {
    case resources::PackageState::kUnreadable:
      return UnpackOutcome::kUnreadable;
    case resources::PackageState::kNotWritten:
      LOG(INFO) << kUnpackError << paths[first].target;
      return WriteRefusalOf(check.error) == WriteRefusal::kNoSpace ? UnpackOutcome::kNoSpace : UnpackOutcome::kNotWritten;
    default:
      break;
  }
  // Installing the rest would leave a mixed game; the version is downloaded as an update instead.
  std::vector<CString> sources;
  sources.reserve(paths.size());
  for (const PackagePaths& package : paths) sources.push_back(package.source);
  _removePreDownload(sources);
  return UnpackOutcome::kDamaged;
}

GameInstall::UnpackOutcome GameInstall::_placeUnpacked(const std::vector<PackagePaths>& paths,
                                                       const std::vector<char>& written) {
  const int64_t startSeconds = NowSeconds();
  std::vector<std::size_t> toPlace;
  int64_t keptBytes = 0;  // of the packages whose content is already in place, or written by another
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (written[i]) {
      toPlace.push_back(i);
    } else if (__builtin_add_overflow(keptBytes, std::max<int64_t>(m_packages[i].size, 0), &keptBytes)) {
      keptBytes = INT64_MAX;
    }
  }
  _enterPhase(Phase::kUnpacking, toPlace.size());
  RecentRate recent;  // guarded by m_progressMutex
  // m_progressMutex held.
  const auto reportDone = [&](int64_t bytes) {
    if (__builtin_add_overflow(m_doneBytes, bytes, &m_doneBytes)) m_doneBytes = INT64_MAX;
    const int64_t elapsed = std::max<int64_t>(NowSeconds() - startSeconds, 1);
    m_speed = m_doneBytes / elapsed;
    // The recent pace once it is known (a pause or a slow stretch does not linger in it); before that the
    // mean. Nothing measurable done yet (only empty packages): no estimate rather than a guess.
    recent.Add(SteadyMs(), static_cast<uint64_t>(m_doneBytes));
    const double recentLeft = recent.SecondsLeft(static_cast<uint64_t>(m_totalBytes));
    if (recentLeft > 0) {
      m_remainingSeconds = static_cast<int32_t>(std::min<double>(recentLeft, INT32_MAX));
    } else {
      m_remainingSeconds = m_speed > 0 ? static_cast<int32_t>((m_totalBytes - m_doneBytes) / m_speed) : 0;
    }
    if (IObserver* observer = m_observer.load()) {
      observer->OnInstallProgress(m_doneBytes, m_totalBytes, m_speed, m_remainingSeconds);
    }
  };
  if (keptBytes > 0) {
    std::lock_guard<std::mutex> lock(m_progressMutex);
    reportDone(keptBytes);
  }
  std::atomic<bool> stopped{false};
  std::atomic<bool> noSpace{false};  // a rename needed room the disk did not have
  // Set by the job of that package only, read once every job has ended.
  std::vector<char> placed(paths.size(), 0);
  const std::size_t failed = RunParallelJobs(toPlace.size(), _threadsFor(kFileThreads), [&](std::size_t k, unsigned worker) {
    if (!_holdWhilePaused(worker, &recent)) {
      stopped = true;
      return false;
    }
    const std::size_t i = toPlace[k];
    // Each rename frees the replaced file; a file system that discards freed blocks at once waits for that,
    // which is why many go at once.
    if (::rename(Utf16ToUtf8(_besideTarget(paths[i])).c_str(), Utf16ToUtf8(paths[i].target).c_str()) != 0) {
      const int error = errno;
      LOG(INFO) << kUnpackError << paths[i].target << " rename errno=" << error;
      if (WriteRefusalOf(error) == WriteRefusal::kNoSpace) noSpace = true;
      return false;
    }
    placed[i] = 1;
    std::lock_guard<std::mutex> lock(m_progressMutex);
    _advancePhaseLocked();
    reportDone(std::max<int64_t>(m_packages[i].size, 0));
    return true;
  });
  if (failed == toPlace.size()) return UnpackOutcome::kUnpacked;
  // The targets already replaced stay (the packages are kept to install them all again); nothing is left
  // beside the others.
  RunParallelJobs(paths.size(), _threadsFor(kFileThreads), [&](std::size_t i, unsigned) {
    if (written[i] && !placed[i]) ::unlink(Utf16ToUtf8(_besideTarget(paths[i])).c_str());
    return true;
  });
  if (stopped) return UnpackOutcome::kStopped;
  return noSpace ? UnpackOutcome::kNoSpace : UnpackOutcome::kNotWritten;
}

void GameInstall::_removePreDownload(const std::vector<CString>& sources) {
  const CString gameFolder = m_gameRoot + kGameFolder;
  for (const CString& source : sources) {
    // A folder the pre-download made for the next version's files goes with its last package.
    if (DeleteFileIfExists(source)) RemoveEmptiedFolders(gameFolder, source);
  }
  for (const char16_t* record : {kPreDownloadListRecord, kPreVersionRecord, kPreDownloadPlanRecord, kPreCacheVersionRecord})
    resources::RemoveLaunchersRecord(m_gameRoot + record);
  m_versionInfos.clear();
}

void GameInstall::_deleteRemovedFiles(const std::vector<CString>& removed) {
  const CString gameFolder = m_gameRoot + kGameFolder;
  for (const CString& relative : removed) {
    const std::optional<CString> path = SafeJoinPath(gameFolder, relative);
    if (!path || !StaysInFolder(gameFolder, *path)) continue;
    // A folder the new version no longer has goes with its last file.
    if (::unlink(Utf16ToUtf8(*path).c_str()) == 0) RemoveEmptiedFolders(gameFolder, *path);
  }
}

bool GameInstall::_commitPreVersion() {
  // The manifest read before the packages were checked is the one they were checked against.
  if (!_writeVersionFile()) return false;
  DeleteFileIfExists(m_gameRoot + kPreVersionRecord);
  return true;
}

resources::PreDownloadRecord GameInstall::_loadPreVersionFile() {
  m_versionInfos.clear();
  std::vector<ResoureConfigInfo> entries;
  const resources::PreDownloadRecord read = resources::ReadNextVersion(m_gameRoot, entries, &m_phaseDone);
  for (ResoureConfigInfo& entry : entries) {
    const CString path = entry.path;
    if (!m_versionInfos.emplace(path, std::move(entry)).second) DebugLog(u"LocalResourceInfo插入失败\t" + path);
  }
  return read;
}

bool GameInstall::_writeVersionFile() {
  if (!ResourceSerializer::WriteManifestFile(m_gameRoot + kVersionRecord, m_versionInfos)) return false;
  // What the root holds now is known without reading the list again.
  resources::RootVersion(m_gameRoot).Wrote(m_versionInfos);
  return true;
}
