#include "resources/game_file_names.h"

#include <sys/stat.h>

#include <algorithm>

#include "download/zip_file_manager.h"
#include "resources/record_files.h"
#include "resources/resource_comparison.h"

namespace resources {

namespace {

constexpr const char16_t* kInstalledManifest = kVersionRecord;
// Lists that name files beside the installed ones: what an unfinished run completed, and the next version a
// pre-download fetched or planned.
constexpr const char16_t* kOtherLists[] = {kCacheVersionRecord, kPreCacheVersionRecord, kPreDownloadPlanRecord,
                                           kPreVersionRecord};
constexpr const char16_t* kUnfinishedRun = kCacheVersionRecord;

bool EndsWith(const CString& text, const CString& ending) {
  return text.size() > ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

const std::vector<std::string>& LauncherRecordFiles() {
  static const std::vector<std::string> kRecords = [] {
    std::vector<std::string> names;
    for (const char16_t* record : {kVersionRecord, kCacheVersionRecord, kPreCacheVersionRecord, kPreVersionRecord,
                                   kPreDownloadListRecord, kPreDownloadPlanRecord})
      names.push_back(Utf16ToUtf8(CString(record + 1)));
    return names;
  }();
  return kRecords;
}

void GameFileNames::AddKey(const CString& key) {
  const CString name = FolderKey(key);
  if (name.empty()) return;  // a key the guarded join refuses names nothing below the game folder
  if (!keys.insert(name).second) return;
  for (std::size_t slash = name.find(u'/'); slash != CString::npos; slash = name.find(u'/', slash + 1)) {
    folders.insert(name.substr(0, slash));
  }
}

void GameFileNames::AddPackage(const CString& package) {
  const CString name = FolderKey(package);
  if (name.empty() || !packages.insert(name).second) return;
  for (std::size_t slash = name.find(u'/'); slash != CString::npos; slash = name.find(u'/', slash + 1)) {
    folders.insert(name.substr(0, slash));
  }
}

void GameFileNames::AddEntries(const std::vector<ResoureConfigInfo>& entries) {
  for (const ResoureConfigInfo& entry : entries) AddKey(entry.path);
}

RecordedGameFiles ReadGameFileNames(const CString& root) {
  RecordedGameFiles recorded;
  std::vector<ResoureConfigInfo> entries;
  recorded.installed = ResourceSerializer::ReadManifestFile(root + kInstalledManifest, &entries);
  const bool installedHasData =
      std::any_of(entries.begin(), entries.end(), [](const ResoureConfigInfo& entry) { return entry.size > 0; });
  recorded.names.AddEntries(entries);
  for (const char16_t* list : kOtherLists) {
    entries.clear();
    if (ResourceSerializer::ReadResourceConfigFile(root + list, &entries)) recorded.names.AddEntries(entries);
  }
  std::vector<PublicInfo::PreDownloadInfo> packages;
  ZipFileManager::GetPreDownloadInfo(root, packages);
  for (const PublicInfo::PreDownloadInfo& package : packages) {
    recorded.names.AddPackage(package.source);
    // A package install stopped part way has put some targets in place already.
    recorded.names.AddKey(package.target);
  }
  struct stat st {};
  const bool unfinishedRun = ::lstat(Utf16ToUtf8(root + kUnfinishedRun).c_str(), &st) == 0;
  recorded.incomplete =
      recorded.installed != ResourceSerializer::ManifestFileState::kRead || unfinishedRun || !installedHasData;
  return recorded;
}

bool IsGameFileName(const CString& name, const GameFileNames& names) {
  if (names.keys.count(name) || names.packages.count(name)) return true;
  if (IsEnginePartName(name, names.keys)) return true;
  for (const char16_t* ending : {u".unpacking", u".merge"}) {
    const CString suffix(ending);
    if (EndsWith(name, suffix) && names.keys.count(name.substr(0, name.size() - suffix.size()))) return true;
  }
  return false;
}

}  // namespace resources
