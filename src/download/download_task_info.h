// The records that carry the download engine's work: one work item of a run, one download task, one
// combined byte range and the result of a finished task. Plain values, copied between threads freely.
#pragma once

#include <cstdint>
#include <initializer_list>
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

// The candidate URLs of a task, most preferred first. Every task of a run has the same list, and a run may
// have a hundred thousand tasks, each copied a few times on its way: they share one list instead of
// copying it. Read-only; assigning a new list replaces it for this copy alone.
class SharedUrls {
 public:
  SharedUrls() = default;
  SharedUrls(std::vector<std::string> urls)  // NOLINT: a list of URLs is what a task holds
      : urls_(urls.empty() ? nullptr : std::make_shared<const std::vector<std::string>>(std::move(urls))) {}
  SharedUrls(std::initializer_list<std::string> urls) : SharedUrls(std::vector<std::string>(urls)) {}

  const std::vector<std::string>& List() const { return urls_ ? *urls_ : Empty(); }
  operator const std::vector<std::string>&() const { return List(); }  // NOLINT: used where a list is taken
  bool empty() const { return List().empty(); }
  std::size_t size() const { return List().size(); }
  const std::string& front() const { return List().front(); }
  const std::string& operator[](std::size_t i) const { return List()[i]; }
  std::vector<std::string>::const_iterator begin() const { return List().begin(); }
  std::vector<std::string>::const_iterator end() const { return List().end(); }
  void clear() { urls_.reset(); }

 private:
  static const std::vector<std::string>& Empty() {
    static const std::vector<std::string> none;
    return none;
  }
  std::shared_ptr<const std::vector<std::string>> urls_;
};

// What a task fetches; it also picks the processor that receives the bytes. Typed as the task's field
// is, so any value read from a task is a value of the type.
enum DownloadTaskType : int32_t {
  kTaskResourceConfig = 1,  // the resource manifest, whole
  kTaskResourceFile = 2,    // a byte range of a package, into a part file
  kTaskDiffConfig = 3,      // "diff.json", whole
};

struct DownloadTaskInfo {
  DownloadTaskInfo() = default;
  DownloadTaskInfo(SharedUrls urls, CString taskKey, int32_t type, CString package, int64_t rangeStart,
                   int64_t length, CString md5, int64_t fileSize, int32_t changeType, CString diffPatchMd5);

  SharedUrls urls;  // candidate URLs, most preferred first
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

  SharedUrls urls;  // those of the first task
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
