// The resource manager's listener and the game state the page shows: InitGame starts the install check,
// its result becomes the game state, InitDataWeb sends it to the page as notification type 1.
#include <filesystem>
#include <memory>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/log.h"
#include "mainwnd/main_wnd.h"
#include "platform/drives.h"

namespace {

// Free bytes of the file system that holds path (or would hold it: the nearest existing folder above it).
uint64_t FreeBytesFor(const std::u16string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path probe = fs::path(Utf16ToUtf8(path));
  while (!probe.empty() && !fs::exists(probe, error)) {
    fs::path parent = probe.parent_path();
    if (parent == probe) break;
    probe = parent;
  }
  uint64_t free_bytes = 0;
  if (probe.empty() || !platform::Drives().FreeBytes(probe.string(), &free_bytes)) return 0;
  return free_bytes;
}

}  // namespace

void MainWnd::InitDataWeb(uint64_t game_package_size) {
  LOG(INFO) << "InitDataWeb";
  const int state = m_gameState.load();
  Json::Value data(Json::objectValue);
  data["game_state"] = state;
  data["game_package_size"] = Json::UInt64(game_package_size);
  data["install_drive"] = Json::UInt64(FreeBytesFor(_getGameRootPath()));
  data["pre_download_install"] =
      m_preDownloadedPackage ? static_cast<int>(CacheFile::ReadPreDownloadInstallation()) : 2;
  if (state == mainwnd::kGameNeedsDownload) data["missing_file"] = m_sameVersion.load();
  if (m_sameVersion.load() != 0 && state == mainwnd::kGameInstalled) data["check_status"] = CacheFile::ReadCheckStatus();
  NotifyWeb(NOTIFY_GAME_STATE, data);
}

void MainWnd::InitGame(const std::vector<std::string>& cdn_list) {
  LOG(INFO) << "InitGame start";
  m_speed.downloaded = 0;
  m_speed.SetLastSampled(0);
  m_downloadStatus = mainwnd::kDownloadIdle;
  CResourceManager* manager = CResourceManager::GetInstance();
  manager->m_observer = this;
  manager->Start(_getGameRootPath(), cdn_list, 1);
  LOG(INFO) << "InitGame InitManager";
  if (CacheFile::ReadSpeedLimit() == 1)
    manager->SetSpeedLimit(true, static_cast<uint64_t>(CacheFile::ReadSpeedLimitSize()));
}

void MainWnd::OnResourceMessage(int message, ResourceManagerProgressInfoBase* info) {
  std::unique_ptr<ResourceManagerProgressInfoBase> owned(info);  // deleted whatever the message
  switch (message) {
    case CResourceManager::MSG_DOWNLOAD_SIZE: {
      auto* notice = dynamic_cast<RequestDownloadTotalSizeNoticeInfo*>(info);
      if (!notice) return;
      bool damaged = false;
      if (notice->nothingPresent) {
        m_gameState = mainwnd::kGameNothingInstalled;
      } else {
        m_gameState = mainwnd::kGameNeedsDownload;
        const std::u16string current = CacheFile::ReadCurrentVersion();
        if (CacheFile::ReadDownloadStatus() != mainwnd::kDownloadIdle && CacheFile::ReadDownloadVersion() == current &&
            !current.empty())
          m_gameState = mainwnd::kGameResumable;
        if (m_gameState == mainwnd::kGameNeedsDownload && m_sameVersion.load() != 0 && notice->needUpdate) {
          m_gameState = mainwnd::kGameFilesDamaged;
          damaged = true;
        }
      }
      if (notice->mode == 2 && !damaged) {
        DetectUpdatesRet(notice->needUpdate, 0);
      } else {
        InitDataWeb(static_cast<uint64_t>(notice->wholeSize));
      }
      return;
    }
    case CResourceManager::MSG_MANIFEST_FAILED:
      if (m_checkPurpose.load() == mainwnd::kCheckPurposeGameStart) {
        m_gameState = mainwnd::kGameInstalled;
        DetectUpdatesRet(false, 0);
      } else {
        m_gameState = mainwnd::kGameManifestUnavailable;
        InitDataWeb(0);
      }
      return;
    case CResourceManager::MSG_CHECK_SKIPPED:
      InitDataWeb(0);
      return;
    default:
      return;  // progress, completion and stop reports come with the download functions
  }
}

void MainWnd::OnResourceMessageCopy(int, ResourceManagerProgressInfoBase* info) { delete info; }

void MainWnd::DownloadError(const PublicInfo::DOWNLOAD_RETURN_TYPE&, const CString& text) {
  LOG(INFO) << "DownloadError msg= " << text;
  m_extract.active = false;
  m_extract.extracted = 0;
  m_extract.extract_total = 0;
  m_extract.SetSpeed(0);
  m_extract.SetRemainingSeconds(0);
  m_downloadStatus = mainwnd::kDownloadFailed;
  CacheFile::WriteDownloadStatus(mainwnd::kDownloadFailed);
}
