#include "resources/predownload_leftovers.h"

#include <unistd.h>

#include <vector>

#include "core/file_helpers.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "resources/resource_serializer.h"
#include "download/zip_file_manager.h"
#include "resources/game_file_names.h"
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

// Whether the record at root is the launcher's to read and remove; a file of the user's of its name stays.
bool IsLaunchersRecord(const CString& root, const char16_t* record) {
  if (!IsUsersFileAtRecord(root + record)) return true;
  LOG(WARNING) << "a file of the user's bears a pre-download record's name and is left as it is: " << root + record;
  return false;
}

}  // namespace

bool HasUnfinishedPreDownload(const CString& root) {
  for (const char16_t* record : {kPreCacheVersionRecord, kPreDownloadPlanRecord}) {
    if (detail::PathExists(root + record) && !IsUsersFileAtRecord(root + record)) return true;
  }
  return false;
}

void RemoveUnfinishedPreDownload(const CString& root) {
  const CString gameFolder = root + kGameFolder;
  std::size_t removed = 0;
  std::vector<const char16_t*> records;
  for (const char16_t* record : {kPreDownloadPlanRecord, kPreCacheVersionRecord}) {
    if (!IsLaunchersRecord(root, record)) continue;
    records.push_back(record);
    std::vector<ResoureConfigInfo> entries;
    ResourceSerializer::ReadResourceConfigFile(root + record, &entries);
    for (const ResoureConfigInfo& entry : entries) RemovePackage(gameFolder, entry.path + kPackageEnding);
    removed += entries.size();
  }
  // The records go last: an interrupted removal is taken up again by the next one.
  for (const char16_t* record : records) DeleteFileIfExists(root + record);
  LOG(INFO) << "unfinished pre-download removed, entries " << removed;
}

void RemoveFinishedPreDownload(const CString& root) {
  const CString gameFolder = root + kGameFolder;
  std::vector<PublicInfo::PreDownloadInfo> listed;
  const bool listIsLaunchers = IsLaunchersRecord(root, kPreDownloadListRecord);
  if (listIsLaunchers) ZipFileManager::GetPreDownloadInfo(root, listed);
  for (const PublicInfo::PreDownloadInfo& package : listed) RemovePackage(gameFolder, package.source);
  if (listIsLaunchers) DeleteFileIfExists(root + kPreDownloadListRecord);
  RemoveLaunchersRecord(root + kPreVersionRecord);
  LOG(INFO) << "finished pre-download removed, packages " << listed.size();
}

}  // namespace resources
