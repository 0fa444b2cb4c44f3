#include "resources/predownload_leftovers.h"

#include <unistd.h>

#include <unordered_set>
#include <vector>

#include "core/file_helpers.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "resources/resource_serializer.h"
#include "download/zip_file_manager.h"
#include "resources/game_file_names.h"
#include "resources/predownload_records.h"
#include "resources/record_files.h"
#include "resources/resource_file_helpers.h"

namespace resources {
namespace {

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

bool RemoveUnusableFinishedPreDownload(const CString& root, const ResourceConfigMap& installed) {
  // A file of the user's at either name is neither judged nor removed, nor what the other names.
  if (!IsLaunchersRecord(root, kPreDownloadListRecord) || !IsLaunchersRecord(root, kPreVersionRecord)) return false;
  std::vector<PublicInfo::PreDownloadInfo> packages;
  std::vector<ResoureConfigInfo> entries;
  const PreDownloadRecord list = ReadPackageList(root, packages);
  const PreDownloadRecord next = ReadNextVersion(root, entries);
  if (list == PreDownloadRecord::kMissing && next == PreDownloadRecord::kMissing) return false;
  // Not read now, perhaps readable later: nothing tells it unusable.
  if (list == PreDownloadRecord::kUnreadable || next == PreDownloadRecord::kUnreadable) return false;
  // The packages its records name, the whole lines of one cut short too: those it does not name are stale part
  // files to the update, which removes them as such.
  std::vector<CString> names;
  for (const PublicInfo::PreDownloadInfo& package : packages) names.push_back(package.source);
  if (next != PreDownloadRecord::kRead) {
    ResourceSerializer::ReadManifestFile(root + kPreVersionRecord, &entries);
    for (const ResoureConfigInfo& entry : entries) names.push_back(entry.path + kPackageEnding);
  } else {
    for (const ResoureConfigInfo& entry : entries) names.push_back(entry.path + kPackageEnding);
    if (list == PreDownloadRecord::kRead) {
      ResourceConfigMap nextVersion;
      for (ResoureConfigInfo& entry : entries) nextVersion.emplace(entry.path, std::move(entry));
      std::unordered_set<CString> unchanged;
      for (const auto& [key, entry] : nextVersion) {
        const auto found = installed.find(key);
        if (found != installed.end() && !entry.md5.empty() && EqualsIgnoringAsciiCase(found->second.md5, entry.md5))
          unchanged.insert(key);
      }
      const bool installedAlready = unchanged.size() == nextVersion.size();
      if (!installedAlready && !FileWithoutPackage(nextVersion, unchanged, packages)) return false;
    }
  }
  if (list != PreDownloadRecord::kRead) {
    CString text;
    std::vector<PublicInfo::PreDownloadInfo> whole;
    if (ReadRecordFile(root + kPreDownloadListRecord, text) == BoundedRead::kRead &&
        ZipFileManager::ParsePreDownloadList(text.substr(0, WholeLinesLength(text)), whole)) {
      for (const PublicInfo::PreDownloadInfo& package : whole) names.push_back(package.source);
    }
  }
  const CString gameFolder = root + kGameFolder;
  // A file of the installed version that ends like a package is the game's.
  for (const CString& package : names)
    if (!installed.count(package)) RemovePackage(gameFolder, package);
  // The records go last: an interrupted removal is taken up again by the next one.
  DeleteFileIfExists(root + kPreDownloadListRecord);
  DeleteFileIfExists(root + kPreVersionRecord);
  LOG(INFO) << "a finished pre-download that installs nothing over the installed version was removed, packages "
            << names.size();
  return true;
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
