// The pre-download list "prodownloadinfo.txt": read whole or refused.
#include "download/zip_file_manager.h"
#include "fuzz_support.h"

// Runs once before any input, so logging stays off for every run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SilenceLog();
  return 0;
}

// A refused list must leave the vector empty, and each accepted entry must name both a source and
// a target; any breach stops the run through a trap.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  CString text;
  Utf8PtrToCString(reinterpret_cast<const char*>(data), size, &text);
  std::vector<PublicInfo::PreDownloadInfo> list;
  const bool read = ZipFileManager::ParsePreDownloadList(text, list);
  if (!read && !list.empty()) __builtin_trap();  // refused means nothing appended
  for (const PublicInfo::PreDownloadInfo& entry : list) {
    if (entry.source.empty() || entry.target.empty()) __builtin_trap();
  }
  return 0;
}
