#include "resources/predownload_leftovers.h"

#include <unistd.h>

#include <vector>

#include "core/file_helpers.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "resources/resource_serializer.h"
#include "download/zip_file_manager.h"
#include "resources/record_files.h"
#include "resources/resource_file_helpers.h"

namespace resources {
namespace {

constexpr char16_t kGameFolder[] = u"/game";
constexpr char16_t kPackageEnding[] = u".t";

// Removes one package named relative to the game folder; a name that leaves it, or a link on the way
// that does, removes nothing.
void RemovePackage(const CString& gameFolder, const CString& package) {
  const CString ending = kPackageEnding;
  if (package.size() <= ending.size() || package.compare(package.size() - ending.size(), ending.size(), ending) != 0)
    return;
  const std::optional<CString> path = SafeJoinPath(gameFolder, package);
  if (!path || !StaysInFolder(gameFolder, *path)) return;
  if (::unlink(Utf16ToUtf8(*path).c_str()) == 0) RemoveEmptiedFolders(gameFolder, *path);
}

}  // namespace

bool HasUnfinishedPreDownload(const CString& root) {
  return detail::PathExists(root + kPreCacheVersionRecord) || detail::PathExists(root + kPreDownloadPlanRecord);
}

void RemoveUnfinishedPreDownload(const CString& root) {
  const CString gameFolder = root + kGameFolder;
  std::size_t removed = 0;
  for (const char16_t* record : {kPreDownloadPlanRecord, kPreCacheVersionRecord}) {
    std::vector<ResoureConfigInfo> entries;
    ResourceSerializer::ReadResourceConfigFile(root + record, &entries);
    for (const ResoureConfigInfo& entry : entries) RemovePackage(gameFolder, entry.path + kPackageEnding);
    removed += entries.size();
  }
  // The records go last: an interrupted removal is taken up again by the next one.
  DeleteFileIfExists(root + kPreCacheVersionRecord);
  DeleteFileIfExists(root + kPreDownloadPlanRecord);
  LOG(INFO) << "unfinished pre-download removed, entries " << removed;
}

void RemoveFinishedPreDownload(const CString& root) {
  const CString gameFolder = root + kGameFolder;
  std::vector<PublicInfo::PreDownloadInfo> listed;
  ZipFileManager::GetPreDownloadInfo(root, listed);
  for (const PublicInfo::PreDownloadInfo& package : listed) RemovePackage(gameFolder, package.source);
  DeleteFileIfExists(root + kPreDownloadListRecord);
  DeleteFileIfExists(root + kPreVersionRecord);
  LOG(INFO) << "finished pre-download removed, packages " << listed.size();
}

}  // namespace resources
