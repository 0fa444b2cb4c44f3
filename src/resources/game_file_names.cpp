#include "resources/game_file_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "core/file_helpers.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "download/zip_file_manager.h"
#include "resources/installed_list.h"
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

bool OfTheGamesShape(const std::vector<ResoureConfigInfo>& entries) {
  return !entries.empty() && std::all_of(entries.begin(), entries.end(), &IsEntryOfTheGamesShape);
}

bool ParsesAsPreDownloadList(const CString& text) {
  std::vector<PublicInfo::PreDownloadInfo> packages;
  return ZipFileManager::ParsePreDownloadList(text, packages) && !packages.empty();
}

bool IsBlank(std::u16string_view text) { return text.find_first_not_of(u" \t\r\n\v\f") == std::u16string_view::npos; }

// A regular file at path, never a link: the only thing of a record's name the uninstaller removes as a record.
bool IsRegularFile(const CString& path) {
  struct stat st {};
  return ::lstat(Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string RecordName(const char16_t* record) { return Utf16ToUtf8(CString(record + 1)); }

bool EndsWith(const CString& text, const CString& ending) {
  return text.size() > ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// A regular file named key below the game folder, reached through the guarded join and no link leading out.
bool IsFileBelow(const CString& gameFolder, const CString& key) {
  const std::optional<CString> path = SafeJoinPath(gameFolder, key);
  return path && IsRegularFile(*path) && !LinkLeadingOut(Utf16ToUtf8(gameFolder), Utf16ToUtf8(*path));
}

// known, or, without it, the keys of the folder's list at root, read once on the first question: only a
// record cut in its first line whose name the disk does not hold asks, so a large list is read at most once
// more, and only then. The folder's list itself is judged by the disk alone.
KnownGameFiles OrTheFoldersList(const CString& path, const KnownGameFiles& known) {
  if (known || EndsWith(path, CString(kInstalledManifest))) return known;
  auto keys = std::make_shared<std::optional<std::unordered_set<CString>>>();
  return [root = RootOfRecord(path), keys](const CString& key) {
    if (!*keys) {
      std::vector<ResoureConfigInfo> entries;
      ReadInstalledList(root + kInstalledManifest, &entries);
      keys->emplace();
      for (const ResoureConfigInfo& entry : entries) (*keys)->insert(entry.path);
    }
    return (*keys)->count(key) > 0;
  };
}

}  // namespace

const std::vector<std::string>& LauncherRecordFiles() {
  static const std::vector<std::string> kRecords = [] {
    std::vector<std::string> names;
    for (const char16_t* record : {kVersionRecord, kCacheVersionRecord, kPreCacheVersionRecord, kPreVersionRecord,
                                   kPreDownloadListRecord, kPreDownloadPlanRecord})
      names.push_back(RecordName(record));
    return names;
  }();
  return kRecords;
}

bool ReadsAsRecord(const CString& text, const std::function<bool(const CString&)>& parse,
                   const std::function<bool(const CString&)>& startsLine) {
  if (parse(text)) return true;
  const std::u16string_view all(text);
  const std::size_t whole = WholeLinesLength(all);
  const std::u16string_view cut = all.substr(whole);
  if (IsBlank(cut)) return false;  // nothing cut: the text was read whole above
  if (!IsBlank(all.substr(0, whole))) return parse(text.substr(0, whole));
  const std::size_t first = cut.find_first_not_of(u" \t\v\f");
  return startsLine(CString(cut.substr(first, cut.find_last_not_of(u" \t\v\f") + 1 - first)));
}

namespace {
bool IsHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
}  // namespace

bool ParsesAsManifest(const CString& text) {
  std::vector<ResoureConfigInfo> entries;
  return ResourceSerializer::ParseManifestText(text, &entries) && OfTheGamesShape(entries);
}

bool IsEntryOfTheGamesShape(const ResoureConfigInfo& entry) {
  return entry.md5.size() == 32 && std::all_of(entry.md5.begin(), entry.md5.end(), &IsHexDigit);
}

namespace {
bool IsEntryOfTheGamesShapeOrCut(const ResoureConfigInfo& entry) {
  return !entry.md5.empty() && entry.md5.size() <= 32 && std::all_of(entry.md5.begin(), entry.md5.end(), &IsHexDigit);
}
}  // namespace

bool StartsALineOfTheGame(const CString& line, const CString& root, const KnownGameFiles& known) {
  // How much of the rest was written tells nothing: a note's digits may look like a digest's ("version=
  // 20240315"), and a kill may cut the launcher's line a digit into its digest. A NUL is no text the launcher
  // writes; a record a crash tore is told by its own judge.
  if (line.find(u'\0') != CString::npos) return false;
  const std::size_t end = std::min(line.find(u'='), line.size());
  const std::size_t first = line.find_first_not_of(u" \t\v\f");
  if (first == CString::npos || first >= end) return false;
  const CString name = line.substr(first, line.find_last_not_of(u" \t\v\f", end - 1) + 1 - first);
  if (!IsSafeRelativePath(name)) return false;
  const CString gameFolder = root + kGameFolder;
  const auto isGameFile = [&](const CString& key) { return IsFileBelow(gameFolder, key) || (known && known(key)); };
  // A key of a file of the game, which a pre-download's records may name before it is installed: its package
  // lies there then. The package list's lines start with the package, whose file may have been installed.
  if (isGameFile(name) || IsFileBelow(gameFolder, name + kPackageEnding)) return true;
  const CString ending = kPackageEnding;
  return EndsWith(name, ending) && isGameFile(name.substr(0, name.size() - ending.size()));
}

namespace {

// A record torn by a crash: the text before its first NUL (space the file system allotted but never wrote)
// is lines of the record's, the last one perhaps cut, or there is no text at all.
bool IsTornManifest(const CString& path) {
  CString text;
  if (ReadRecordFile(path, text) != BoundedRead::kRead) return false;
  const std::size_t nul = text.find(u'\0');
  if (nul == CString::npos) return false;
  if (nul == 0) return text.find_first_not_of(u'\0') == CString::npos;
  std::vector<ResoureConfigInfo> entries;
  return ResourceSerializer::ParseManifestText(text.substr(0, nul), &entries) && !entries.empty() &&
         std::all_of(entries.begin(), entries.end(), &IsEntryOfTheGamesShapeOrCut);
}
}  // namespace

CString JoinUsersFiles(const std::vector<CString>& paths) {
  CString joined;
  for (const CString& path : paths) {
    if (!joined.empty()) joined += u'\n';
    joined += path;
  }
  return joined;
}

bool IsUsersFileAtRecord(const CString& path, const KnownGameFiles& known) {
  const KnownGameFiles gameFiles = OrTheFoldersList(path, known);
  if (EndsWith(path, CString(kPreDownloadListRecord))) {
    CString text;
    const auto startsLine = [&](const CString& line) { return StartsALineOfTheGame(line, RootOfRecord(path), gameFiles); };
    switch (ReadRecordFile(path, text)) {
      case BoundedRead::kRead:
        return !text.empty() && !ReadsAsRecord(text, &ParsesAsPreDownloadList, startsLine);
      case BoundedRead::kTooLarge:
      case BoundedRead::kUnreadable:
        return true;  // larger than any record, or not to be read: no list of the launcher's
      default:
        return false;
    }
  }
  // Every other record is a manifest, written as the installed list is: judged the same way.
  if (ReadInstalledList(path, nullptr, nullptr, gameFiles) != InstalledListKind::kUsersFile) return false;
  // The installed list is judged alone; an unfinished run's records were open when a crash could tear them.
  return EndsWith(path, CString(kVersionRecord)) || !IsTornManifest(path);
}

void RemoveLaunchersRecord(const CString& path) {
  if (IsUsersFileAtRecord(path)) {
    LOG(WARNING) << "a file of the user's bears a record's name and is left as it is: " << path;
    return;
  }
  DeleteFileIfExists(path);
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

RecordedGameFiles ReadGameFileNames(const CString& root, std::atomic<uint64_t>* entriesRead) {
  RecordedGameFiles recorded;
  std::vector<ResoureConfigInfo> entries;
  // The installed list is judged as every run judges it: damaged, it is still the launcher's record.
  const InstalledListKind installed = ReadInstalledList(root + kInstalledManifest, &entries, entriesRead);
  if (IsLaunchersList(installed)) recorded.records.insert(RecordName(kInstalledManifest));
  // A list of nothing tells nothing of the game's files.
  recorded.installed = installed == InstalledListKind::kWhole && !entries.empty()
                           ? ResourceSerializer::ManifestFileState::kRead
                       : installed == InstalledListKind::kMissing ? ResourceSerializer::ManifestFileState::kMissing
                                                                  : ResourceSerializer::ManifestFileState::kDamaged;
  const bool installedHasData =
      std::any_of(entries.begin(), entries.end(), [](const ResoureConfigInfo& entry) { return entry.size > 0; });
  recorded.names.AddEntries(entries);
  // Every other record by the runs' own judge: the launcher's, empty or cut short included, goes with the
  // game, and what its whole lines name of the game's shape is the game's.
  // The installed list just read names the game's files; it is not read again for a record cut short.
  const KnownGameFiles inList = [&recorded](const CString& key) { return recorded.names.keys.count(FolderKey(key)) > 0; };
  const auto isLaunchers = [&](const char16_t* record) {
    if (!IsRegularFile(root + record) || IsUsersFileAtRecord(root + record, inList)) return false;
    recorded.records.insert(RecordName(record));
    return true;
  };
  for (const char16_t* list : kOtherLists) {
    if (!isLaunchers(list)) continue;
    entries.clear();
    if (ResourceSerializer::ReadManifestFile(root + list, &entries, entriesRead) !=
        ResourceSerializer::ManifestFileState::kRead)
      continue;
    std::erase_if(entries, [](const ResoureConfigInfo& entry) { return !IsEntryOfTheGamesShape(entry); });
    recorded.names.AddEntries(entries);
  }
  std::vector<PublicInfo::PreDownloadInfo> packages;
  if (isLaunchers(kPreDownloadListRecord)) ZipFileManager::GetPreDownloadInfo(root, packages);
  for (const PublicInfo::PreDownloadInfo& package : packages) {
    recorded.names.AddPackage(package.source);
    // A package install stopped part way has put some targets in place already.
    recorded.names.AddKey(package.target);
  }
  // An unfinished run is known by its own record, not by a note of that name.
  const bool unfinishedRun = recorded.records.count(RecordName(kUnfinishedRun)) > 0;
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
