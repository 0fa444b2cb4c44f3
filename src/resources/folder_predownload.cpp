#include "resources/folder_predownload.h"

#include <sys/stat.h>

#include "core/cache_file.h"
#include "resources/record_files.h"

namespace resources {

namespace {

bool HoldsRecord(const CString& path) {
  struct stat st {};
  return ::lstat(Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// A pre-download is waiting at all: "pre_download_install" 1 with a version.
CString RecordedVersion() {
  if (CacheFile::ReadPreDownloadInstallation() != 1) return {};
  return CacheFile::ReadPreDownloadVer();
}

}  // namespace

bool HoldsFinishedPreDownload(const CString& root) {
  return !root.empty() && HoldsRecord(root + kPreDownloadListRecord) && HoldsRecord(root + kPreVersionRecord);
}

bool PreDownloadRecordedFor(const CString& root, const CString& version) {
  if (version.empty() || RecordedVersion() != version) return false;
  const CString recordedRoot = CacheFile::ReadPreDownloadRoot();
  return recordedRoot.empty() || recordedRoot == root;
}

CString PreDownloadedVersionIn(const CString& root) {
  const CString version = RecordedVersion();
  if (!PreDownloadRecordedFor(root, version) || !HoldsFinishedPreDownload(root)) return {};
  return version;
}

CString LostPreDownloadIn(const CString& root) {
  // A pre-download recorded for no root may be another folder's: nothing says this one lost it.
  const CString version = RecordedVersion();
  if (version.empty() || root.empty() || CacheFile::ReadPreDownloadRoot() != root || HoldsFinishedPreDownload(root))
    return {};
  return version;
}

void RecordFinishedPreDownload(const CString& root, const CString& version) {
  // The root first: a version without it would read as recorded for every root.
  CacheFile::WritePreDownloadRoot(root);
  CacheFile::WritePreDownloadVer(version);
  CacheFile::WritePreDownloadInstallation(1);
}

void ForgetFinishedPreDownload() {
  CacheFile::WritePreDownloadInstallation(0);
  CacheFile::WritePreDownloadVer(CString());
}

}  // namespace resources
