// The end of a file run: the installed list written, the version recorded and the run's report, and the
// files the new version no longer has removed.
#include <unistd.h>

#include <mutex>

#include "core/cache_file.h"
#include "core/file_helpers.h"
#include "core/log.h"
#include "download/download_processor.h"
#include "resources/folder_predownload.h"
#include "resources/game_file_names.h"
#include "resources/install_record.h"
#include "resources/predownload_leftovers.h"
#include "resources/record_files.h"
#include "resources/resource_comparison.h"
#include "resources/resource_file_helpers.h"
#include "resources/resource_manager.h"
#include "resources/resource_serializer.h"
#include "resources/root_version.h"
#include "resources/run_tracking.h"

namespace {

using resources::detail::Downloader;
using resources::detail::PathExists;
using resources::detail::U8;

}  // namespace

void CResourceManager::CDNResourceDownloaderStoped(CDNDownloadState state, int taskType, int) {
  m_cacheVersion.Close();
  if (taskType != kTaskResourceFile) return;
  if (_reportEndedRun()) return;
  _setRunState(RunState::kIdle);  // a validation batch below transfers again
  bool ok = false;
  if (state == CDN_DOWNLOAD_DONE) {
    bool started = false;
    if (TryRedownloadValidationFailedFiles(started)) {
      ok = FinishDownloadSuccess();
    } else if (started) {
      return;  // the batch's end arrives here again
    }
  } else if (state == CDN_DOWNLOAD_STOPPED) {
    _sendMessage(MSG_STOPPED);
    return;
  }
  if (!ok) LOG(INFO) << "CDNResourceDownloaderStoped resource validation failed";
  _reportRunEnd(ok);
}

void CResourceManager::_reportRunEnd(bool ok) {
  resources::ServiceRunTracking().DownloadEnded(ok);
  // A run that ended well has told its completion already, which let the root go; the listener may have
  // started the next run since, and that run's hold stays.
  if (ok) return;
  if (m_run.listNotItsVersion) {
    m_run.Release();
    _tellRunEnd(RunStop::kEnded, [](IObserver* o, RunId run) {
      o->DownloadError(run, PublicInfo::VALIDATE_ERROR, kListNotItsVersionText);
    });
    return;
  }
  // A failed run keeps its lists for Retry. Files that could not be unpacked onto a full disk are no damaged
  // download: the user must free space.
  const bool noSpace = Downloader()->UnpackRanOutOfSpace();
  const CString text = noSpace ? SaveFailureText(WriteRefusal::kNoSpace, false) : CString(u"resource validation failed");
  const auto kind = noSpace ? PublicInfo::SAVE_FILE_ERROR : PublicInfo::VALIDATE_ERROR;
  _tellRunEnd(RunStop::kAwaitsMainWindow, [&](IObserver* o, RunId run) { o->DownloadError(run, kind, text); });
}

std::size_t CResourceManager::_deleteRemovedFiles(bool onlyBlocking) {
  // A removed file that stands where the new version needs a folder must go before the download.
  const std::vector<bool> inTheWay =
      onlyBlocking ? resources::RemovalsInTheWay(m_run.removal, m_run.work) : std::vector<bool>();
  std::size_t removed = 0;
  std::lock_guard<std::mutex> guard(m_run.localMutex);
  for (std::size_t i = 0; i < m_run.removal.size(); ++i) {
    const ResourceCompareInfo& item = m_run.removal[i];
    if (onlyBlocking && !inTheWay[i]) continue;
    const std::optional<CString> path = _resourceFilePath(item.name);
    if (!path || !PathExists(*path) || !_mayTouch(*path)) continue;
    ::unlink(U8(*path).c_str());
    // A folder the new version no longer has goes with its last file.
    if (const std::optional<CString> folder = GetGameResourcePath()) RemoveEmptiedFolders(*folder, *path);
    m_run.local.erase(item.name);
    ++removed;
  }
  return removed;
}

bool CResourceManager::FinishDownloadSuccess() {
  if (const std::optional<CString> link = _linkLeadingOut()) {
    LOG(WARNING) << "run not complete, a link leads out of the game folder: " << *link;
    m_cacheVersion.Close();
    return false;
  }
  _deleteRemovedFiles(false);
  // A repair has made every file of its manifest sound: the list names them all, a damaged or cut one too.
  bool listLeftAsRead = false;
  const bool saved = m_run.mode == kModeRepair ? _restoreCheckedList() != ListRestore::kFailed
                                               : _saveLocalVersionFile(&listLeftAsRead);
  {
    // A run that fetched nothing and left the list as it read it leaves every listed file as its comparison
    // found it: the space they take is known without looking at them again.
    std::lock_guard<std::mutex> guard(m_diskSizeFoundMutex);
    m_diskSizeFound.reset();
    if (saved && listLeftAsRead && !m_run.filesFetched && m_run.localDiskBytes) m_diskSizeFound = *m_run.localDiskBytes;
  }
  if (!saved) {
    // The cache-version file stays: it still records what this run finished.
    LOG(WARNING) << "version file could not be written, the run is not complete";
    m_cacheVersion.Close();
    return false;
  }
  if (m_run.mode == kModeInstall && !_listIsRunManifest()) {
    // The list names what is on disk as it says, and that is not the version: no completion to tell. Nothing
    // is left to resume either; the repair makes the folder the version.
    LOG(WARNING) << "the installed list is not the manifest of version " << _runVersion() << ", the run failed";
    m_run.listNotItsVersion = true;
    m_cacheVersion.Close();
    if (const std::optional<CString> cacheVersion = _cacheVersionFilePath()) resources::RemoveLaunchersRecord(*cacheVersion);
    return false;
  }
  if (m_run.mode == kModeInstall) {
    // The files now equal the manifest this run compared them with, so that manifest's version is the one
    // installed, whatever an earlier download of this root was for (an install check after a package
    // install or of a located folder downloads nothing and leaves "download_version" as it was).
    CString version = _runVersion();
    if (version.empty()) version = CacheFile::ReadDownloadVersion();
    if (version.empty()) version = CacheFile::ReadCurrentVersion();
    _recordInstalledVersion(version);
  }
  m_cacheVersion.Close();
  if (const std::optional<CString> cacheVersion = _cacheVersionFilePath()) resources::RemoveLaunchersRecord(*cacheVersion);
  if (m_run.mode != kModeRepair) _notifyResourceComplete();
  return true;
}

void CResourceManager::_recordInstalledVersion(const CString& version) {
  const CString before = CacheFile::ReadGameInstallVer();
  // The pre-download this folder holds, read before the record uses it up.
  const CString preDownloaded = GetGamePath() ? resources::PreDownloadedVersionIn(*GetGamePath()) : CString();
  if (!resources::RecordFinishedInstall(version)) {
    LOG(INFO) << "skip installed game version commit: target version is empty";
    return;
  }
  LOG(INFO) << "committed installed game version after resource completion version=" << version;
  _endPreDownloadMadeUseless(before != version, preDownloaded == version);
}

bool CResourceManager::_packagesBringRunVersion() const {
  // Only packages in this run's folder bring anything to it.
  const CString version = _runVersion();
  const std::optional<CString> root = GetGamePath();
  return !version.empty() && root && resources::PreDownloadedVersionIn(*root) == version;
}

void CResourceManager::_endPreDownloadMadeUseless(bool versionChanged, bool preDownloadedInstalled) {
  const std::optional<CString> root = GetGamePath();
  if (!root) return;
  // An update ends an unfinished pre-download: its packages would be resumed into the next one.
  if (versionChanged && resources::HasUnfinishedPreDownload(*root)) {
    resources::RemoveUnfinishedPreDownload(*root);
    m_removedPreDownload = true;
  }
  // The version the packages were for is installed without them.
  if (preDownloadedInstalled) {
    resources::RemoveFinishedPreDownload(*root);
    return;
  }
  // Records that can install nothing over the list just written (cut short, emptied, of the version now
  // installed) are replaced by the update; a pre-download of another version waits. A run that installed no
  // version of its own (a start's check) does not read them.
  if (!versionChanged) return;
  std::lock_guard<std::mutex> guard(m_run.localMutex);
  if (resources::RemoveUnusableFinishedPreDownload(*root, m_run.local)) m_removedPreDownload = true;
}

std::optional<CString> CResourceManager::_usersFileAtList() {
  const std::optional<CString> root = GetGamePath();
  std::lock_guard<std::mutex> guard(m_run.localMutex);
  if (!root || !m_run.listIsUsersFile) return std::nullopt;
  return *root + resources::kVersionRecord;
}

bool CResourceManager::_saveLocalVersionFile(bool* leftAsRead) {
  if (leftAsRead) *leftAsRead = false;
  if (const std::optional<CString> note = _usersFileAtList()) {
    LOG(WARNING) << "the installed list is not written: " << *note << " is the user's file";
    return false;
  }
  const std::optional<CString> root = GetGamePath();
  const std::optional<CString> path = root ? std::optional<CString>(*root + resources::kVersionRecord) : std::nullopt;
  ResourceConfigMap copy;
  {
    std::lock_guard<std::mutex> guard(m_run.localMutex);
    // Files an interrupted run finished are lines of this list only where they are this run's manifest's, as
    // its comparison took them for done: one of another version (an update a repair of the folder's own
    // version came after) names a file the repair has put back or never checked.
    const ResourceConfigMap& manifest = m_run.fullCdn.empty() ? m_run.cdn : m_run.fullCdn;
    for (const auto& [key, entry] : m_run.finished) {
      const auto served = manifest.find(key);
      if (served != manifest.end() && served->second.md5 == entry.md5) m_run.local.insert_or_assign(key, entry);
    }
    for (const ResourceCompareInfo& item : m_run.removal) m_run.local.erase(item.name);
    if (m_run.local.empty()) return true;
    // A large game's list is seconds to copy and write, and a start that found every file in place has
    // nothing to add: the file still as it was read keeps its lines.
    if (path && m_run.localAsRead && m_run.localAsRead->digest == resources::ListDigest(m_run.local) &&
        resources::detail::StampOf(*path) == m_run.localAsRead->file) {
      LOG(INFO) << "installed list unchanged, version.txt left as it is";
      if (leftAsRead) *leftAsRead = true;
      return true;
    }
    copy = m_run.local;
  }
  // An entry the comparison found missing or damaged has no MD5 and cannot be written as a line that reads
  // back; left out, the file counts as missing and the next run fetches it.
  std::erase_if(copy, [](const auto& item) { return item.second.md5.empty(); });
  if (!path || !ResourceSerializer::WriteManifestFile(*path, copy)) return false;
  // What the folder holds now is known without reading the list again.
  resources::RootVersion(*root).Wrote(copy);
  std::lock_guard<std::mutex> guard(m_run.localMutex);
  m_run.localAsRead.reset();  // what was read is gone
  return true;
}

bool CResourceManager::_anyManifestFilePresent() const {
  for (const auto& [key, entry] : m_run.cdn) {
    const std::optional<CString> path = _resourceFilePath(key);
    if (path && resources::detail::PathExists(*path)) return true;
  }
  return false;
}

CResourceManager::ListRestore CResourceManager::_restoreCheckedList() {
  {
    std::lock_guard<std::mutex> guard(m_run.localMutex);
    for (const auto& [key, entry] : m_run.cdn) {
      auto local = m_run.local.find(key);
      if (local != m_run.local.end() && local->second.size == entry.size &&
          EqualsIgnoringAsciiCase(local->second.md5, entry.md5))
        continue;
      m_run.local.insert_or_assign(key, entry);
    }
  }
  // Judged against the file as it was read, not against the list in memory: the files the repair fetched, and
  // those it removed of another version, are in that already.
  bool leftAsRead = false;
  if (!_saveLocalVersionFile(&leftAsRead)) return ListRestore::kFailed;
  if (leftAsRead) return ListRestore::kWhole;
  LOG(INFO) << "the repair wrote the installed list anew from the manifest it checked";
  return ListRestore::kRestored;
}

void CResourceManager::_notifyResourceComplete() {
  // Recorded before the report, so a listener that hears of the completion finds the size in place.
  CacheFile::WriteGameSize(_getCDNTotalSize());
  m_run.Release();
  _sendMessage(MSG_COMPLETE);
  std::function<void()> probe;
  {
    std::lock_guard<std::mutex> guard(m_endToldProbeMutex);
    probe = m_endToldProbe;
  }
  if (probe) probe();
}

void CResourceManager::SetEndToldProbeForTest(std::function<void()> probe) {
  std::lock_guard<std::mutex> guard(m_endToldProbeMutex);
  m_endToldProbe = std::move(probe);
}
