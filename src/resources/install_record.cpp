#include "resources/install_record.h"

#include <vector>

#include "core/cache_file.h"
#include "core/log.h"
#include "core/memory_release.h"
#include "core/safe_path.h"
#include "platform/disk_blocks.h"
#include "resources/folder_predownload.h"
#include "resources/installed_list.h"
#include "resources/record_files.h"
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
  // Only the pre-download of the game folder being recorded is used up; a finished one that lies in another
  // folder still waits there. An unfinished one was the game folder's, as a change of folder ends it.
  const bool finished = CacheFile::ReadPreDownloadInstallation() == 1;
  if (CacheFile::ReadPreDownloadVer() == version &&
      (!finished || PreDownloadRecordedFor(CacheFile::ReadGamePath(), version))) {
    CacheFile::WritePreDownloadInstallation(0);
    CacheFile::WritePreDownloadVer(CString());
    LOG(INFO) << "the pre-download of the installed version is used up version=" << version;
  }
  return true;
}

namespace {

uint64_t ManifestSizeOf(const CString& root) {
  std::vector<ResoureConfigInfo> entries;
  if (ReadInstalledList(root + resources::kVersionRecord, &entries) != InstalledListKind::kWhole) return 0;
  ResourceConfigMap manifest;
  for (ResoureConfigInfo& entry : entries) {
    const CString key = entry.path;
    manifest.emplace(key, std::move(entry));
  }
  return InstalledSize(manifest);
}

std::optional<uint64_t> DiskSizeOf(const CString& root) {
  std::vector<ResoureConfigInfo> entries;
  if (ReadInstalledList(root + resources::kVersionRecord, &entries) != InstalledListKind::kWhole) return std::nullopt;
  uint64_t sum = 0;
  for (const ResoureConfigInfo& entry : entries) {
    const std::optional<CString> file = SafeJoinPath(root + kGameFolder, entry.path);
    if (file) sum += platform::AllocatedBytes(Utf16ToUtf8(*file));
  }
  return sum;
}

}  // namespace

// Both read a large game's whole manifest for one figure, on the main thread after a run has ended and
// given its memory back: nothing else would return what the read took.
uint64_t InstalledManifestSize(const CString& root) {
  const uint64_t size = ManifestSizeOf(root);
  ReturnFreedMemory();
  return size;
}

std::optional<uint64_t> InstalledDiskSize(const CString& root) {
  const std::optional<uint64_t> size = DiskSizeOf(root);
  ReturnFreedMemory();
  return size;
}

}  // namespace resources
