// The pre-download run (mode 4): every file of the next version's manifest is fetched as it lies on the
// CDN and kept packed beside its target ("<file>.t") while the installed game stays as it is. At the end
// the packages are listed in "prodownloadinfo.txt" and the next version's manifest is written to
// "preversion.txt"; GameInstall installs the version from both later. "precacheversion.txt" records the
// packages finished so far while the run lasts.
#include "resources/resource_manager.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/file_helpers.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "download/entry_numbers.h"
#include "platform/disk_blocks.h"
#include "resources/game_file_names.h"
#include "resources/record_files.h"
#include "resources/resource_serializer.h"

using resources::kPreCacheVersionRecord;
using resources::kPreDownloadListRecord;
using resources::kPreDownloadPlanRecord;
using resources::kPreVersionRecord;

void CResourceManager::ProDownloadCDNResourceInfoLoaded(CDNDownloadState state, std::vector<ResoureConfigInfo>& entries) {
  {
    std::lock_guard<std::mutex> guard(m_run.packagesMutex);
    m_run.packages.clear();
  }
  m_run.cdn.clear();
  if (state == CDN_DOWNLOAD_DONE && !_entriesAreSafe(entries)) state = CDN_DOWNLOAD_FAILED;
  if (state == CDN_DOWNLOAD_DONE && entries.empty()) {
    // An empty manifest would become an empty "preversion.txt" that installs nothing.
    LOG(WARNING) << "CDN manifest lists no file";
    state = CDN_DOWNLOAD_FAILED;
  }
  bool ok = false;
  if (state == CDN_DOWNLOAD_DONE) {
    for (ResoureConfigInfo& entry : entries) {
      const CString key = entry.path;
      if (!m_run.cdn.emplace(key, std::move(entry)).second) LOG(INFO) << "CDNResourceInfo error" << key;
    }
    m_run.work.clear();
    m_run.removal.clear();
    // Against an empty local side every file of the next version is fetched.
    CheckCDNAndLocalResourceInvaildFiles(&m_run.preDownloadBase, &m_run.cdn, &m_run.work,
                                         &m_run.removal, 1);
    // An empty file has no package to fetch or unpack; "preversion.txt" still lists it, so the first
    // install check after the package install creates it.
    std::erase_if(m_run.work, [](const ResourceCompareInfo& item) { return item.length < 1; });
    m_downloadTempSize = _packedBytesOnDisk();
    ok = true;
  } else {
    LOG(INFO) << "Failed to verify CDN resource information";
    _noteManifestFault();  // told as the server's, as for the other runs
  }
  int64_t total = 0;
  uint64_t disk = 0;
  const uint64_t block = _gameBlockSize();
  for (const ResourceCompareInfo& item : m_run.work) {
    total = EntryNumbers::SaturatingAdd(total, item.length);
    // Each package is a file of its own beside its target.
    const uint64_t blocks = platform::RoundUpToBlock(static_cast<uint64_t>(std::max<int64_t>(item.length, 0)), block);
    disk = blocks > UINT64_MAX - disk ? UINT64_MAX : disk + blocks;
  }
  m_preDownloadDiskSize = ok ? disk : 0;
  if (ok) m_run.offer = Offer::kPreDownload;
  _tellRunEnd(RunStop::kAwaitsMainWindow, [&](IObserver* o, RunId run) {
    if (!ok) o->OnPreDownloadStatus(run);
    o->OnPreDownloadSize(run, ok, total);
  });
}

void CResourceManager::ProDownloadCDNResourceDownloaderStoped(CDNDownloadState state, int taskType) {
  m_cacheVersion.Close();
  if (taskType != kTaskResourceFile) return;
  if (_reportEndedRun()) return;
  _setRunState(RunState::kIdle);
  if (state == CDN_DOWNLOAD_STOPPED) {
    m_observer.Call([run = CurrentRun()](IObserver* o) { o->PreDownloadPause(run); });
    return;
  }
  if (state == CDN_DOWNLOAD_FAILED) {
    LOG(INFO) << "ProDownloadCDNResourceDownloaderStoped download resource file error";
    _tellRunEnd(RunStop::kEnded, [](IObserver* o, RunId run) {
      o->OnPreDownloadComplete(run, kPreDownloadFailed, u"download resource file error");
    });
    return;
  }
  if (!_savePreVersionFile()) LOG(WARNING) << "preversion.txt could not be written";
  std::vector<PublicInfo::PreDownloadInfo> packages;
  {
    std::lock_guard<std::mutex> guard(m_run.packagesMutex);
    packages = m_run.packages;
  }
  if (const std::optional<CString> root = GetGamePath()) {
    ZipFileManager::SavePreDownloadInfo(std::move(packages), *root);
    for (const char16_t* record : {kPreCacheVersionRecord, kPreDownloadPlanRecord})
      resources::RemoveLaunchersRecord(*root + record);
  }
  m_run.Release();
  _tellRunEnd(RunStop::kEnded, [](IObserver* o, RunId run) { o->OnPreDownloadComplete(run, kPreDownloadFinished, u"success"); });
}

uint64_t CResourceManager::_packedBytesOnDisk() const {
  const std::optional<CString> folder = GetGameResourcePath();
  if (!folder) return 0;
  uint64_t bytes = 0;
  for (const ResourceCompareInfo& item : m_run.work) {
    const std::optional<CString> package = SafeJoinPath(*folder, item.name + resources::kPackageEnding);
    if (!package) continue;
    std::error_code ec;
    const auto size = std::filesystem::file_size(Utf16ToUtf8(*package), ec);
    // A package longer than its range is fetched afresh; it holds nothing of this run.
    if (ec || size > static_cast<uint64_t>(std::max<int64_t>(item.length, 0))) continue;
    bytes = EntryNumbers::SaturatingAdd(static_cast<int64_t>(bytes), static_cast<int64_t>(size));
  }
  return bytes;
}

std::pair<int, CString> CResourceManager::LastPreDownloadError() const { return m_preDownloadError.Read(); }

bool CResourceManager::_savePreDownloadPlan() {
  const std::optional<CString> root = GetGamePath();
  ResourceConfigMap planned;
  for (const ResourceCompareInfo& item : m_run.work) {
    if (auto found = m_run.cdn.find(item.name); found != m_run.cdn.end()) {
      planned.insert(*found);
    }
  }
  return root && ResourceSerializer::WriteManifestFile(*root + kPreDownloadPlanRecord, planned);
}

bool CResourceManager::_savePreVersionFile() {
  {
    // Without an installed version there is nothing the packages update.
    std::lock_guard<std::mutex> guard(m_run.localMutex);
    if (m_run.local.empty()) return true;
  }
  const std::optional<CString> root = GetGamePath();
  // Once the packages are installed, the next version's manifest is the installed one.
  return root && ResourceSerializer::WriteManifestFile(*root + kPreVersionRecord, m_run.cdn);
}

bool CResourceManager::_refusePreDownloadWithoutInstalledGame() {
  const CString root = GetGamePath().value_or(CString());
  // Judged by the one rule the window's card judges by, on what this run's start read.
  if (resources::RootVersion(root).HoldsGame().value_or(false)) return false;
  // Nothing is written: no package, no record, no part file beside a folder that holds no game of the launcher's.
  _releaseRoot();
  if (const std::optional<CString> note = _usersFileAtList()) {
    _reportRefusedRun(kModePreDownload, kUsersFileAtListText + *note, Refusal::kUsersFile);
  } else {
    _reportRefusedRun(kModePreDownload, kNoInstalledGameText + root);
  }
  return true;
}

std::optional<CString> CResourceManager::_usersFileAtPreDownloadRecord() const {
  const std::optional<CString> root = GetGamePath();
  if (!root) return std::nullopt;
  std::vector<CString> files;
  for (const char16_t* record : {kPreDownloadPlanRecord, kPreDownloadListRecord, kPreVersionRecord}) {
    if (resources::IsUsersFileAtRecord(*root + record)) files.push_back(*root + record);
  }
  if (files.empty()) return std::nullopt;
  return resources::JoinUsersFiles(files);
}

std::set<CString> CResourceManager::_preDownloadPackages() {
  std::set<CString> packages;
  const std::optional<CString> root = GetGamePath();
  if (!root) return packages;
  auto add = [&](const CString& source) {
    // Joined to "." for the '/'-separated form of a path that a safe join accepts; "./" is then dropped.
    if (std::optional<CString> joined = SafeJoinPath(CString(u"."), source)) packages.insert(joined->substr(2));
  };
  std::vector<PublicInfo::PreDownloadInfo> listed;
  ZipFileManager::GetPreDownloadInfo(*root, listed);
  for (const PublicInfo::PreDownloadInfo& package : listed) add(package.source);
  for (const char16_t* record : {kPreCacheVersionRecord, kPreDownloadPlanRecord}) {
    if (resources::IsUsersFileAtRecord(*root + record)) continue;
    std::vector<ResoureConfigInfo> entries;
    ResourceSerializer::ReadResourceConfigFile(*root + record, &entries);
    for (const ResoureConfigInfo& entry : entries) add(entry.path + resources::kPackageEnding);
  }
  return packages;
}

void CResourceManager::ProDownloadCDNResourceFileDownloadStart(const DownloadTaskInfo&) {}

void CResourceManager::ProDownloadCDNResourceFileDownloadComplete(const DownloadTaskInfo&, CDNDownloadState) {}

void CResourceManager::ProDownloadCDNResourceDownloadProgress(int64_t downloaded, int64_t total) {
  m_observer.Call([&, run = CurrentRun()](IObserver* o) { o->OnPreDownloadProgress(run, downloaded, total); });
}

void CResourceManager::ProDownloadCDNResourceDecompressProgress(int64_t done, int64_t total) {
  CDNResourceDecompressProgress(done, total);
}

void CResourceManager::ProDownloadRegisterPackageFile(const PublicInfo::PreDownloadInfo& info) {
  std::lock_guard<std::mutex> guard(m_run.packagesMutex);
  m_run.packages.push_back(info);
}

void CResourceManager::ProDownloadCDNResourceDownloaderStopedComplete() {
  m_cacheVersion.Close();
  m_observer.Call([run = CurrentRun()](IObserver* o) { o->PreDownloadPause(run); });
}
