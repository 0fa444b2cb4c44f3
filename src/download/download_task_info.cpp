/*
 * Defines the constructors of the download records. Each takes its strings and URL list by value
 * and moves them into the fields.
 */
#include "download/download_task_info.h"

#include <utility>

DownloadTaskInfo::DownloadTaskInfo(SharedUrls urls, CString taskKey, int32_t type, CString package,
                                   int64_t rangeStart, int64_t length, CString md5, int64_t fileSize,
                                   int32_t changeType, CString diffPatchMd5)
    : urls(std::move(urls)),
      taskKey(std::move(taskKey)),
      type(type),
      package(std::move(package)),
      rangeStart(rangeStart),
      length(length),
      md5(std::move(md5)),
      fileSize(fileSize),
      changeType(changeType),
      diffPatchMd5(std::move(diffPatchMd5)) {}

// Starts a combined range from a single task: the range takes that task's URLs, start and length,
// and its list holds one copy of the task. Copying urls shares the task's SharedUrls list instead
// of duplicating the vector.
SegmentDownloadTaskInfo::SegmentDownloadTaskInfo(const DownloadTaskInfo& task)
    : urls(task.urls), rangeStart(task.rangeStart), length(task.length), tasks{task} {}

ResourceCompareInfo::ResourceCompareInfo(CString name, CString oldMd5, CString md5, int32_t action, CString package,
                                         int64_t offset, int64_t length, int64_t size, int32_t entryKind,
                                         CString diffPatchMd5, int32_t changeType, std::string fileName)
    : name(std::move(name)),
      oldMd5(std::move(oldMd5)),
      md5(std::move(md5)),
      action(action),
      package(std::move(package)),
      offset(offset),
      length(length),
      size(size),
      entryKind(entryKind),
      diffPatchMd5(std::move(diffPatchMd5)),
      changeType(changeType),
      fileName(std::move(fileName)) {}
