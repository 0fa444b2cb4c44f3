// The records that carry the download engine's work: one work item of a run, one download task, one
// combined byte range and the result of a finished task. Plain values, copied between threads freely.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "download/resource_config_info.h"

namespace PublicInfo {

// Kind of a download failure that reaches the user together with a fixed text.
enum DOWNLOAD_RETURN_TYPE {
  SAVE_FILE_ERROR = 1,  // a part file could not be opened for writing
  NETWORK_ERROR = 2,    // no address, unusable address or unstable network
  VALIDATE_ERROR = 3,   // downloaded resources failed validation
};

}  // namespace PublicInfo

// What a task fetches; it also picks the processor that receives the bytes. Typed as the task's field
// is, so any value read from a task is a value of the type.
enum DownloadTaskType : int32_t {
  kTaskResourceConfig = 1,  // the resource manifest, whole
  kTaskResourceFile = 2,    // a byte range of a package, into a part file
  kTaskDiffConfig = 3,      // "diff.json", whole
};

struct DownloadTaskInfo {
  DownloadTaskInfo() = default;
  DownloadTaskInfo(std::vector<std::string> urls, CString taskKey, int32_t type, CString package, int64_t rangeStart,
                   int64_t length, CString md5, int64_t fileSize, int32_t changeType, CString diffPatchMd5);

  std::vector<std::string> urls;  // candidate URLs, most preferred first
  CString taskKey;                // path relative to the game folder; names the part file and keys every map
  int32_t type = 0;
  CString package;
  int64_t rangeStart = -1;  // first byte inside the package; -1 = no range
  int64_t length = 0;
  CString md5;
  int64_t fileSize = 0;
  int32_t changeType = kChangeWholeFile;  // a ChangeType; kChangePatched: the payload is a binary diff
  CString diffPatchMd5;
  uint32_t partCount = 1;            // set by the dispatcher when it splits the task
  uint32_t partIndex = 1;            // 1-based
  // Every part's size, in order: one list that all parts of a split share, so a split costs memory in
  // proportion to its part count and not to its square. Null when not split.
  std::shared_ptr<const std::vector<uint32_t>> partSizes;
  std::size_t PartSizeCount() const { return partSizes ? partSizes->size() : 0; }
  bool splittable = false;
};

struct DownloadTaskResultInfo : DownloadTaskInfo {
  DownloadTaskResultInfo() = default;
  DownloadTaskResultInfo(const DownloadTaskInfo& task, int32_t result) : DownloadTaskInfo(task), result(result) {}

  // 0 success; a libcurl result code (22: HTTP status outside 200-299); -1 when no transfer could run.
  int32_t result = 0;
};

// Byte-contiguous tasks of one package fetched by one ranged request.
struct SegmentDownloadTaskInfo {
  SegmentDownloadTaskInfo() = default;
  explicit SegmentDownloadTaskInfo(const DownloadTaskInfo& task);

  std::vector<std::string> urls;  // those of the first task
  int64_t rangeStart = -1;        // that of the first task
  int64_t length = 0;             // sum over the tasks
  std::vector<DownloadTaskInfo> tasks;  // ascending range start
};

struct ResourceCompareInfo {
  ResourceCompareInfo() = default;
  ResourceCompareInfo(CString name, CString oldMd5, CString md5, int32_t action, CString package, int64_t offset,
                      int64_t length, int64_t size, int32_t entryKind, CString diffPatchMd5, int32_t changeType,
                      std::string fileName);

  CString name;
  CString oldMd5;
  CString md5;
  int32_t action = 1;  // 1 fetch, 2 delete, 3 update
  CString package;
  int64_t offset = -1;
  int64_t length = 0;
  int64_t size = 0;
  int32_t entryKind = kResourceWholeFile;  // a ResourceKind
  CString diffPatchMd5;
  int32_t changeType = kChangeWholeFile;
  std::string fileName;  // diff package holding the payload
};
