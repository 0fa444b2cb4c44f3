// Names for the numbers that manifest entries and work items carry. ResoureConfigInfo, ResourceCompareInfo
// and DownloadTaskInfo keep them as plain integers: the values of the manifest files and of "diff.json",
// which the download engine reads as well.
#pragma once

#include <cstdint>

#include "download/resource_config_info.h"

namespace resources {

// ResourceCompareInfo::action: what a run does with a work item.
enum CompareAction : int32_t {
  kActionFetch = 1,   // the file is missing
  kActionDelete = 2,  // the new version no longer has the file
  kActionUpdate = 3,  // the file differs, comes from "diff.json", or is fetched again after a failure
};

// Where an entry comes from, and the "changeType" of a "diff.json" entry: named with the manifest
// entry, which the download engine reads as well.
using ::ChangeType;
using ::kChangeAdded;
using ::kChangePatched;
using ::kChangeRemoved;
using ::kChangeWholeFile;
using ::kResourceDiffEntry;
using ::kResourceWholeFile;
using ::ResourceKind;

}  // namespace resources
