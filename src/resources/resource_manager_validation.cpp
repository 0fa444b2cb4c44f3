// Validation of the files a run has fetched, and their bounded re-download: every finished file is
// checked by size and MD5 as it comes, where its post-processing left it beside the installed file, and
// only then takes that file's place; a file that fails it (or its merge, unpacking or patching) is
// recorded and fetched again in the next batch, a failed diff as the whole file, while the installed file
// stays as it is. The end of a run takes over what was recorded; at most kMaxRetryBatches batches follow,
// then the run fails.
#include "resources/resource_manager.h"

#include <algorithm>

#include "core/file_helpers.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "download/check_file.h"
#include "download/decompress_pool.h"
#include "resources/resource_comparison.h"
#include "resources/record_files.h"
#include "resources/resource_file_helpers.h"
#include "resources/whole_version.h"

namespace {

// Validation re-download batches one run may make.
constexpr int kMaxRetryBatches = 5;

using resources::detail::Downloader;
using resources::detail::FileSizeOrZero;
using resources::detail::PathExists;
using resources::detail::W;

}  // namespace

bool CResourceManager::ValidateDownloadedFile(const DownloadTaskInfo& task, bool& registered) {
  registered = true;
  const std::optional<CString> folder = GetGameResourcePath();
  std::optional<CString> path;
  if (!folder) {
    LOG(INFO) << "single file MD5 validation failed: game root is null, file=" << task.taskKey;
  } else {
    path = SafeJoinPath(*folder, task.taskKey);
  }
  // The new content waits beside the installed file; a file that needed no download (an empty one) is
  // checked where it is.
  std::optional<CString> checked = path;
  if (path && PathExists(StagedResultPath(*path, task))) checked = StagedResultPath(*path, task);
  const int64_t size = checked ? FileSizeOrZero(*checked) : 0;
  CString md5;
  bool valid = checked && PathExists(*checked) && size == task.fileSize && !task.md5.empty();
  if (valid) {
    md5 = CheckFileTool::GetFileMd5(*checked);
    valid = !md5.empty() && EqualsIgnoringAsciiCase(md5, task.md5);
  }
  if (valid && *checked != *path && !(_mayTouch(*path) && PutStagedResultInPlace(*path, task))) {
    LOG(WARNING) << "checked file could not take the installed file's place file=" << task.taskKey;
    valid = false;
  }
  if (valid) {
    LOG(INFO) << "single file MD5 validation success file=" << task.taskKey;
    return true;
  }
  registered = RegisterDownloadedFileFailure(task, false);
  LOG(INFO) << "single file MD5 validation failed file=" << task.taskKey << " expected_size=" << task.fileSize
            << " actual_size=" << size << " expected_md5=" << task.md5 << " actual_md5=" << md5
            << " registered=" << (registered ? 1 : 0);
  return false;
}

bool CResourceManager::RegisterDownloadedFileFailure(const DownloadTaskInfo& task, bool full) {
  const std::optional<CString> path = _resourceFilePath(task.taskKey);
  ResoureConfigInfo entry;
  bool fullDownload = false;
  auto cdn = m_run.cdn.find(task.taskKey);
  const bool diffEntry = cdn != m_run.cdn.end() && cdn->second.resourceKind == resources::kResourceDiffEntry;
  if (full || task.changeType != resources::kChangeWholeFile || diffEntry) {
    auto whole = m_run.fullCdn.find(task.taskKey);
    if (whole == m_run.fullCdn.end()) {
      LOG(INFO) << "cannot register full resource retry: original config missing file=" << task.taskKey;
      return false;
    }
    entry = whole->second;
    entry.changeType = resources::kChangeWholeFile;
    entry.diffPatchMd5.clear();
    entry.pkgName.clear();
    LOG(INFO) << "resource processing failed for diff resource, fallback to full download file=" << task.taskKey;
    fullDownload = true;
  } else if (cdn != m_run.cdn.end()) {
    entry = cdn->second;
  } else {
    entry = ResoureConfigInfo(task.taskKey, task.md5, task.package, task.rangeStart, task.length, task.fileSize);
  }
  {
    std::lock_guard<std::mutex> guard(m_run.invalidMutex);
    m_run.invalid.insert_or_assign(task.taskKey, entry);
  }
  {
    std::lock_guard<std::mutex> guard(m_run.localMutex);
    m_run.local.erase(task.taskKey);
  }
  // Only the content that failed goes: the installed file is the game's until a replacement has passed.
  if (path && _mayTouch(*path)) DeleteFileIfExists(StagedResultPath(*path, task));
  LOG(INFO) << "registered resource file failure file=" << task.taskKey << " full_download=" << fullDownload;
  return true;
}

// ---- re-download ----

bool CResourceManager::TryRedownloadValidationFailedFiles(bool& started) {
  started = false;
  ResourceConfigMap taken;
  {
    std::lock_guard<std::mutex> guard(m_run.invalidMutex);
    taken.swap(m_run.invalid);
  }
  if (taken.empty()) {
    m_run.retryCount = 0;
    return true;
  }
  if (++m_run.retryCount > kMaxRetryBatches) {
    LOG(INFO) << "resource processing retry limit exceeded, retry=" << m_run.retryCount << " file_count=" << taken.size();
    return false;
  }
  LOG(INFO) << "resource processing failed, redownload file_count=" << taken.size() << " retry=" << m_run.retryCount;
  if (_redownloadFiles(taken, true) != 0) {
    started = true;
  } else {
    LOG(INFO) << "failed to start resource processing redownload batch";
  }
  return false;
}

int CResourceManager::_redownloadFiles(const ResourceConfigMap& entries, bool restartNow) {
  m_run.work.clear();
  for (const auto& [key, entry] : entries) {
    m_run.work.push_back(resources::MakeCompareItem(entry, resources::kActionUpdate, entry.md5));
  }
  if (m_run.work.empty()) return 0;
  _discardFailedFiles(m_run.work);
  if (restartNow) {
    m_downloadTempSize = 0;
    _setRunState(RunState::kTransferring);
    m_run.filesFetched = true;
    return Downloader()->StartDownload(&m_run.work, kTaskResourceFile, false);
  }
  m_progressTracker.start(static_cast<uint64_t>(std::max<int64_t>(_getNeedDownloadSize(), 0)));
  m_progressTracker.setObserver(this);
  CreateEmptyResourceFiles();
  _checkGameResource(kCheckRun, false, CheckSteps::kHere);
  return 1;
}

void CResourceManager::_discardFailedFiles(const std::vector<ResourceCompareInfo>& items) {
  _trackDot("check_file_fail", {{"fail_file_count", std::to_string(items.size())}});
  const std::set<CString> reserved = _reservedPartNames();
  for (const ResourceCompareInfo& item : items) _deleteResourceFile(item, reserved);
  std::lock_guard<std::mutex> guard(m_run.localMutex);
  for (const ResourceCompareInfo& item : items) m_run.local.erase(item.name);
}

void CResourceManager::_deleteResourceFile(const ResourceCompareInfo& item, const std::set<CString>& reserved) {
  const std::optional<CString> path = _resourceFilePath(item.name);
  // The file itself stays until its new content has passed its check and is renamed over it; what an
  // earlier attempt downloaded goes, so the new one starts afresh.
  if (!path || !_mayTouch(*path) || m_run.mode != kModeInstall) return;
  const int64_t split = m_splitPartSize;
  const int64_t count = resources::PartCount(item, split);
  // The parts the engine would write: a package or game file that bears their usual name is left alone.
  const CString stem = *path + resources::PartMark(item, split, reserved);
  DeleteFileIfExists(stem + resources::kPackageEnding);
  if (count < 2) return;
  for (int64_t i = 1; i <= count; ++i)
    DeleteFileIfExists(stem + u"_" + W(std::to_string(i)) + resources::kPackageEnding);
}

bool CResourceManager::CollectInvalidResources(std::vector<ResourceCompareInfo>& list, Validation validation) {
  CCDNResourceDownloader* downloader = Downloader();
  // The comparison has just looked at these files; looking again would double a large game's wait.
  std::unique_lock<std::mutex> localGuard(m_run.localMutex, std::defer_lock);
  if (validation == Validation::kAfterComparison) localGuard.lock();
  const auto seen = [&](const ResoureConfigInfo& entry) {
    return validation == Validation::kAfterComparison && m_run.localFilesLookedAt &&
           resources::FoundByComparison(m_run.local, entry);
  };
  for (const auto& [key, entry] : m_run.cdn) {
    const bool failed = downloader->ContainsTaskKey(key);
    if (entry.resourceKind == resources::kResourceDiffEntry) {
      if (!failed) {
        LOG(INFO) << "差分资源跳过最终文件校验 file= " << key;
        continue;
      }
      auto whole = m_run.fullCdn.find(key);
      if (whole == m_run.fullCdn.end()) {
        LOG(INFO) << "差分合并失败，未找到全量配置 file= " << key;
        continue;
      }
      LOG(INFO) << "差分合并失败，加入全量重下 file= " << key;
      ResourceCompareInfo item = resources::MakeCompareItem(whole->second, resources::kActionUpdate, CString());
      item.diffPatchMd5.clear();
      item.fileName.clear();
      item.changeType = resources::kChangeWholeFile;
      list.push_back(std::move(item));
    } else if (failed) {
      LOG(INFO) << "差分合并失败，跳过校验 file= " << key;
    } else if (!seen(entry) && !_isLocalFileValid(entry)) {
      LOG(INFO) << "资源校验失败 file= " << key;
      list.push_back(resources::MakeCompareItem(entry, resources::kActionUpdate, CString()));
    }
  }
  return true;
}

bool CResourceManager::TryCompleteAfterValidation(bool& restarted, Validation validation) {
  restarted = false;
  LOG(INFO) << "开始资源校验";
  std::vector<ResourceCompareInfo> list;
  CollectInvalidResources(list, validation);
  if (list.empty()) {
    LOG(INFO) << "资源校验完成";
    m_run.retryCount = 0;
    _trackDot("check_file_end", {{"check_status_success", "1"}});
    return FinishDownloadSuccess();
  }
  CCDNResourceDownloader* downloader = Downloader();
  std::erase_if(list, [&](const ResourceCompareInfo& item) {
    const bool skip = item.entryKind == resources::kResourceDiffEntry && downloader->ContainsTaskKey(item.name);
    if (skip) LOG(INFO) << "差分合并失败，不重试 diff file= " << item.name;
    return skip;
  });
  if (list.empty()) {
    LOG(INFO) << "差分合并失败文件已跳过，校验流程继续完成";
    m_run.retryCount = 0;
    return FinishDownloadSuccess();
  }
  if (++m_run.retryCount > kMaxRetryBatches) {
    LOG(INFO) << "资源校验重试次数超限 retry=" << m_run.retryCount;
    return false;
  }
  LOG(INFO) << "资源校验失败，重下文件数=" << list.size() << " retry=" << m_run.retryCount;
  _discardFailedFiles(list);
  m_downloadTempSize = 0;
  m_run.filesFetched = true;
  downloader->StartDownload(&list, kTaskResourceFile, false);
  restarted = true;
  return false;
}

bool CResourceManager::_listIsRunManifest() {
  std::lock_guard<std::mutex> guard(m_run.localMutex);
  return resources::ListIsManifest(m_run.local, m_run.fullCdn.empty() ? m_run.cdn : m_run.fullCdn);
}
