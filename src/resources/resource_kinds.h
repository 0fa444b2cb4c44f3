// Names for the numbers that manifest entries and work items carry. ResoureConfigInfo, ResourceCompareInfo
// and DownloadTaskInfo keep them as plain integers: the values of the manifest files and of "diff.json",
// which the download engine reads as well.
#pragma once

#include <cstdint>

namespace resources {

// ResourceCompareInfo::action: what a run does with a work item.
enum CompareAction : int32_t {
  kActionFetch = 1,   // the file is missing
  kActionDelete = 2,  // the new version no longer has the file
  kActionUpdate = 3,  // the file differs, comes from "diff.json", or is fetched again after a failure
};

// ResoureConfigInfo::resourceKind, ResourceCompareInfo::entryKind: where an entry comes from.
enum ResourceKind : int32_t {
  kResourceWholeFile = -1,  // the full manifest, or a manifest file of the game root
  kResourceDiffEntry = 3,   // "diff.json": the file changes against the installed version
};

// "changeType" of a "diff.json" entry, kept in ResoureConfigInfo, ResourceCompareInfo and DownloadTaskInfo.
enum ChangeType : int32_t {
  kChangeWholeFile = -1,  // no diff entry: the file comes whole from the full version's package
  kChangeAdded = 1,       // the diff package holds the file whole
  kChangePatched = 2,     // the diff package holds a binary patch against the installed file
  kChangeRemoved = 3,     // the new version removes the file; nothing is fetched
};

}  // namespace resources
