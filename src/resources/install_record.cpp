#include "resources/install_record.h"

#include <vector>

#include "core/cache_file.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "platform/disk_blocks.h"
#include "resources/resource_comparison.h"
#include "resources/resource_serializer.h"

namespace resources {

namespace {
constexpr int kDownloadIdle = 1;  // "download_status": no download running
}  // namespace

bool RecordFinishedInstall(const CString& version) {
  if (version.empty()) {
    LOG(INFO) << "finished install not recorded: the installed version is not known";
    return false;
  }
  CacheFile::WriteGameInstallVer(version);
  CacheFile::WriteDownloadVersion(version);
  CacheFile::WriteDownloadStatus(kDownloadIdle);
  if (CacheFile::ReadPreDownloadVer() == version) {
    CacheFile::WritePreDownloadInstallation(0);
    CacheFile::WritePreDownloadVer(CString());
    LOG(INFO) << "the pre-download of the installed version is used up version=" << version;
  }
  return true;
}

uint64_t InstalledManifestSize(const CString& root) {
  std::vector<ResoureConfigInfo> entries;
  if (!ResourceSerializer::ReadResourceConfigFile(root + u"/version.txt", &entries)) return 0;
  ResourceConfigMap manifest;
  for (ResoureConfigInfo& entry : entries) {
    const CString key = entry.path;
    manifest.emplace(key, std::move(entry));
  }
  return InstalledSize(manifest);
}

std::optional<uint64_t> InstalledDiskSize(const CString& root) {
  std::vector<ResoureConfigInfo> entries;
  if (!ResourceSerializer::ReadResourceConfigFile(root + u"/version.txt", &entries)) return std::nullopt;
  uint64_t sum = 0;
  for (const ResoureConfigInfo& entry : entries) {
    const std::optional<CString> file = SafeJoinPath(root + u"/game", entry.path);
    if (file) sum += platform::AllocatedBytes(Utf16ToUtf8(*file));
  }
  return sum;
}

}  // namespace resources
