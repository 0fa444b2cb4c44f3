// How the decompression pool reports a job to whoever queued it (the CDN downloader).
#pragma once

#include <cstdint>

#include "base/text.h"

class CDNResourceDecompressObserver {
 public:
  // A job has begun; total is the size of its downloaded source file.
  virtual void OnDecompressStart(const CString& taskKey, int64_t total) = 0;
  virtual void OnDecompressProgress(const CString& taskKey, int64_t done, int64_t total) = 0;
  // The end of every job, successful or not.
  virtual void OnDecompressComplete(const CString& taskKey, int64_t size, bool success) = 0;
  // Before the end of a job that failed because the disk or the quota was full when its output was written.
  virtual void OnDecompressNoSpace(const CString&) {}
  virtual ~CDNResourceDecompressObserver() = default;
};
