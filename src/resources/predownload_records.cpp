#include "resources/predownload_records.h"

#include "core/file_helpers.h"
#include "core/log.h"
#include "resources/record_files.h"
#include "resources/resource_serializer.h"

namespace resources {

namespace {

// The text of the record at path, when it is there to be judged whole; the other outcomes say why not.
PreDownloadRecord ReadWholeText(const CString& path, CString& text) {
  switch (ReadRecordFile(path, text)) {
    case BoundedRead::kRead:
      break;
    case BoundedRead::kMissing:
      return PreDownloadRecord::kMissing;
    case BoundedRead::kUnreadable:
      return PreDownloadRecord::kUnreadable;
    default:
      // A link, a folder, a pipe, a file larger than any record: nothing the pre-download wrote there.
      LOG(WARNING) << "pre-download record is no regular file of a record's size: " << path;
      return PreDownloadRecord::kNotWhole;
  }
  // Written whole, its last line with its end: a last line without one was cut short.
  if (text.find_first_not_of(u" \t\v\f", WholeLinesLength(text)) != CString::npos) {
    LOG(WARNING) << "pre-download record cut short: " << path;
    return PreDownloadRecord::kNotWhole;
  }
  return PreDownloadRecord::kRead;
}

}  // namespace

PreDownloadRecord ReadPackageList(const CString& root, std::vector<PublicInfo::PreDownloadInfo>& packages) {
  CString text;
  const CString path = root + kPreDownloadListRecord;
  if (const PreDownloadRecord read = ReadWholeText(path, text); read != PreDownloadRecord::kRead) return read;
  std::vector<PublicInfo::PreDownloadInfo> read;
  // A pre-download that fetched nothing writes no list: one of no package was emptied.
  if (!ZipFileManager::ParsePreDownloadList(text, read) || read.empty()) {
    LOG(WARNING) << "pre-download list damaged or empty: " << path;
    return PreDownloadRecord::kNotWhole;
  }
  packages.insert(packages.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
  return PreDownloadRecord::kRead;
}

PreDownloadRecord ReadNextVersion(const CString& root, std::vector<ResoureConfigInfo>& entries,
                                  std::atomic<uint64_t>* entriesRead) {
  CString text;
  const CString path = root + kPreVersionRecord;
  if (const PreDownloadRecord read = ReadWholeText(path, text); read != PreDownloadRecord::kRead) return read;
  std::vector<ResoureConfigInfo> read;
  // The pre-download writes no manifest of nothing.
  if (!ResourceSerializer::ParseManifestText(std::move(text), &read, entriesRead) || read.empty()) {
    LOG(WARNING) << "next version's manifest damaged or empty: " << path;
    return PreDownloadRecord::kNotWhole;
  }
  entries.insert(entries.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
  return PreDownloadRecord::kRead;
}

std::optional<CString> FileWithoutPackage(const ResourceConfigMap& next, const std::unordered_set<CString>& unchanged,
                                          const std::vector<PublicInfo::PreDownloadInfo>& packages) {
  std::unordered_set<CString> brought;
  brought.reserve(packages.size());
  for (const PublicInfo::PreDownloadInfo& package : packages) brought.insert(package.target);
  for (const auto& [key, entry] : next) {
    if (entry.size != 0 && !unchanged.count(key) && !brought.count(key)) return key;
  }
  return std::nullopt;
}

}  // namespace resources
