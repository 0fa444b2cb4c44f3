// A finished pre-download's records, read whole or not at all: the package list ("prodownloadinfo.txt") and
// the next version's manifest ("preversion.txt"). Both are written whole at the pre-download's end; one cut
// short (a copy of the folder stopped part way), damaged or naming nothing would install part of a version:
// fewer packages, or fewer files of the next version, so that the installed files after the cut look removed.
// A package install from such records installs nothing, and the records stay the launcher's until the update
// that brings a version replaces them. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/text.h"
#include "download/zip_file_manager.h"
#include "download/resource_config_info.h"

namespace resources {

enum class PreDownloadRecord {
  kRead,        // read whole, naming at least one entry
  kMissing,     // no file of that name
  kNotWhole,    // cut short (its last line without its end), damaged, a link in its place, or naming nothing
  kUnreadable,  // not read for a reason that may pass (no access, a read error)
};

// The package list of root; packages receives its entries only when it is read whole.
PreDownloadRecord ReadPackageList(const CString& root, std::vector<PublicInfo::PreDownloadInfo>& packages);
// The next version's manifest of root; entries receives its entries only when it is read whole. entriesRead,
// when given, grows as the entries are parsed.
PreDownloadRecord ReadNextVersion(const CString& root, std::vector<ResoureConfigInfo>& entries,
                                  std::atomic<uint64_t>* entriesRead = nullptr);

// The first file of next (by its key) that a package install would leave as it is although the installed
// version differs: not in unchanged (the files the installed list gives next's digest) and brought by no
// package of packages. An empty file needs none: the pre-download fetches nothing for it, and the install
// check after the package install creates it. Nothing when every changed file has its package.
std::optional<CString> FileWithoutPackage(const ResourceConfigMap& next, const std::unordered_set<CString>& unchanged,
                                          const std::vector<PublicInfo::PreDownloadInfo>& packages);

}  // namespace resources
