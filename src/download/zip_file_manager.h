// The pre-download list: which packages a pre-download run fetched and which resource each unpacks to,
// kept in "prodownloadinfo.txt" until the packages are installed; and the unpacking of one package.
#pragma once

#include <cstdint>
#include <vector>

#include "base/text.h"

namespace PublicInfo {

struct PreDownloadInfo {
  CString source;  // the downloaded package, relative to the game folder (task key + ".t")
  CString target;  // the resource it unpacks to (the task key)
  int64_t size = 0;
};

}  // namespace PublicInfo

// One line per entry: source "=" target "=" size, each line ending in CR LF. There is no escaping: a path
// holding "=" or with surrounding white space does not read back as written.
class ZipFileManager {
 public:
  static ZipFileManager& GetInstance();

  // Replaces folder + "/prodownloadinfo.txt" with the list; failures are only logged.
  static void SavePreDownloadInfo(std::vector<PublicInfo::PreDownloadInfo> list, const CString& folder);
  // Appends the file's entries to list; nonzero when the file could be read, 0 otherwise. A file that is
  // not a whole list (a NUL character, a non-blank line that is not source=target=size with a whole
  // number, a last line without its end) is refused: 0, and list stays as it was.
  static int GetPreDownloadInfo(const CString& folder, std::vector<PublicInfo::PreDownloadInfo>& list);
  // The reading of that file's text: appends the entries, or returns false and leaves list alone.
  static bool ParsePreDownloadList(const CString& text, std::vector<PublicInfo::PreDownloadInfo>& list);

  // Unpacks one gzip package onto outPath (replaced only once the whole package was unpacked).
  bool Uncompress(const CString& outPath, const CString& packagePath);
};
