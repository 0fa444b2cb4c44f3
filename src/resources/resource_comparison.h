// The comparison of a local manifest with the CDN manifest, and the sizes of the work it finds: free
// functions over the maps, the work list and the game folder (the folder that holds the game's files,
// root + "/game/"), which is only read: nothing is written or deleted. Any thread; the caller keeps the
// maps and lists still meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "base/text.h"
#include "download/download_task_info.h"
#include "download/resource_config_info.h"
#include "resources/resource_kinds.h"

namespace resources {

// A work item of the entry: every field from the entry, with the action and the previous MD5 given.
ResourceCompareInfo MakeCompareItem(const ResoureConfigInfo& entry, CompareAction action, const CString& oldMd5);

// The file of key below the game folder; no value when the folder is unknown or the key is refused (the
// refusal is logged).
std::optional<CString> ResourceFilePath(const std::optional<CString>& gameFolder, const CString& key);

// Whether the entry's file exists below the game folder with the entry's size; its MD5 is not read.
bool IsLocalFileValid(const std::optional<CString>& gameFolder, const ResoureConfigInfo& entry);

// Whether the file of a diff entry is already the result of that diff: a regular file of the entry's size
// whose MD5 equals the entry's, ignoring case.
bool IsDiffTargetInstalled(const std::optional<CString>& gameFolder, const ResoureConfigInfo& entry);

// Whether a comparison looks at the local entries' files. On a large game that is most of its time, so a run
// looks once: its next comparison (with "diff.json" after the full manifest, say) takes the entries as the
// first left them (a missing file's entry has lost its MD5).
enum class LocalFiles { kLookOnDisk, kAsTheyStand };

// Appends the files to fetch or update to work and those to delete to removal, both in path order. Keys
// are compared as text, but a local file that the CDN lists with the other separator ("\" or "/") is never
// a removal. Local entries whose file is missing or of another size lose their MD5, so they are fetched
// again; a diff target already on disk becomes the local entry of its path instead of work. compared, when
// given, counts the entries of both manifests as they are compared (local.size() + cdn.size() in all).
// localDiskBytes, when given and the files are looked at, receives what the disk holds of the local entries'
// files (as platform::AllocatedBytes counts it): the installed game's size on disk, from the same look.
void CompareManifests(const std::optional<CString>& gameFolder, ResourceConfigMap& local, const ResourceConfigMap& cdn,
                      std::vector<ResourceCompareInfo>& work, std::vector<ResourceCompareInfo>& removal,
                      std::atomic<uint64_t>* compared = nullptr, LocalFiles localFiles = LocalFiles::kLookOnDisk,
                      uint64_t* localDiskBytes = nullptr);

// What one look at a local entry's file found: whether it is there with the entry's size (as
// IsLocalFileValid says), and the space it takes (as platform::AllocatedBytes says: 0 but for a regular
// file, links not followed).
struct LocalFileLook {
  bool valid = false;
  uint64_t allocated = 0;
};
LocalFileLook LookAtLocalFile(const std::optional<CString>& gameFolder, const ResoureConfigInfo& entry);

// A digest of what a list written as "version.txt" holds (each entry's path, MD5 and size, in map order; an
// entry without an MD5 is written as no line): equal digests, the same lines. A run that would write back
// what it read leaves the file alone.
uint64_t ListDigest(const ResourceConfigMap& list);

// Whether a comparison that looked at the local files (LocalFiles::kLookOnDisk) found the file of the CDN
// entry as the entry wants it: the local entry of its path has the same MD5 text and size, and it kept its
// MD5, so its file was there with that size. A check right after that comparison need not look again.
bool FoundByComparison(const ResourceConfigMap& local, const ResoureConfigInfo& cdnEntry);

// For each removal item, whether it stands where a work item needs a folder: the work item's path begins
// with the removed file's path and a separator ("\\" and "/" alike). Such a file must go before the download.
std::vector<bool> RemovalsInTheWay(const std::vector<ResourceCompareInfo>& removal,
                                   const std::vector<ResourceCompareInfo>& work);

// ---- part files ("<name>.t", or "<name>_<n>.t" for part n of a split item) ----

// Only whole files longer than a part are split.
bool IsSplitItem(const ResourceCompareInfo& item, int64_t splitPartSize);
// How many part files the item is written to: one, or as many parts as a split item has.
int64_t PartCount(const ResourceCompareInfo& item, int64_t splitPartSize);
// The mark between the item's path and the endings of its part files (see PartFileMark): empty unless a
// pre-downloaded package already bears one of their usual names.
CString PartMark(const ResourceCompareInfo& item, int64_t splitPartSize, const std::set<CString>& packages);

// ---- sizing ----

// The bytes the work list still needs (its lengths, summed without overflow). Items of length below 1
// leave the list: the file is made empty instead, and its path and manifest entry are appended to
// emptyPaths and emptyEntries.
int64_t TakeEmptyItems(const std::optional<CString>& gameFolder, std::vector<ResourceCompareInfo>& work,
                       std::vector<CString>& emptyPaths, std::vector<ResoureConfigInfo>& emptyEntries);

// The bytes of the work items an interrupted run already finished: those that the cache-version entries
// list with the same MD5 text. They leave the work list.
uint64_t TakeFinishedItems(const ResourceConfigMap& cacheVersionEntries, std::vector<ResourceCompareInfo>& work);

// The form a key names its file in below the game folder: '/'-separated, runs of separators as one, as the
// guarded join makes it. Empty for a key the join refuses.
CString FolderKey(const CString& key);

// Whether name (a path below the game folder, in the form of FolderKey) is one the engine writes a part file
// under for one of keys (FolderKey form, the local and CDN manifests' keys): a key, any number of part
// marks, then ".t" or "_<n>.t". A name that is itself a key is a game file, never a part file.
bool IsEnginePartName(const CString& name, const std::set<CString>& keys);

// A search for the part files of a work list.
struct PartFileSearch {
  CString gameFolder;        // part files are keyed by their path below it
  CString folder;            // searched with its sub-folders
  CString extension;         // the ending of part files, compared ignoring case
  bool sameVersion = false;  // they belong to the version now wanted; otherwise every one is deleted
  int64_t splitPartSize = 0;
  // Names part files must not take ('/'-separated, below the game folder): pre-downloaded packages and
  // game files that end like part files. Left alone; the parts of a file beside one carry a mark.
  std::set<CString> packages;
  std::set<CString> manifestKeys;  // FolderKey of every key of the local and CDN manifests
  // When set, fills packages and manifestKeys once a file with the extension is found: for a large game the
  // names cost more than the search, which mostly finds no such file.
  std::function<void(PartFileSearch&)> fillNames;
};

// The bytes held in part files that a work item can resume: at most as long as the part they stand for.
// Every other part file of the engine's (IsEnginePartName) is stale: its full path is appended to stale, for
// the run to delete once it goes on to download; the search itself removes nothing, so a run refused later,
// or a check that only sizes the work, leaves the folder as it was. Files of other names ending alike (game
// files, the user's own) are never stale, and links are not followed.
uint64_t ResumablePartBytes(const PartFileSearch& search, const std::vector<ResourceCompareInfo>& work,
                            std::vector<CString>& stale);

// Sum of the manifest's sizes, without overflow.
int64_t ManifestSize(const ResourceConfigMap& manifest);
// Sum of the sizes as the installed game's size: each size taken as unsigned.
uint64_t InstalledSize(const ResourceConfigMap& manifest);
// The space the manifest's files take once written to a file system of block bytes per block: each file
// rounded up to whole blocks, without overflow.
uint64_t ManifestDiskSize(const ResourceConfigMap& manifest, uint64_t block);

}  // namespace resources
