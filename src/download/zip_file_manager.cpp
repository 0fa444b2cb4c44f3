#include "download/zip_file_manager.h"

#include <limits>
#include <optional>

#include "core/file_helpers.h"
#include "core/log.h"
#include "download/decompress_pool.h"

namespace {

constexpr char16_t kListFileName[] = u"/prodownloadinfo.txt";
constexpr char16_t kDebugPrefix[] = u"[predownload] ";

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

CString Trimmed(const CString& text, std::size_t first, std::size_t last) {
  while (first < last && IsSpace(text[first])) ++first;
  while (last > first && IsSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// An optional sign and decimal digits, nothing else, inside the signed 64-bit range.
std::optional<int64_t> ParseSize(const CString& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i == text.size()) return std::nullopt;
  uint64_t value = 0;
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    const unsigned digit = text[i] - u'0';
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (negative) return value == 0 ? 0 : static_cast<int64_t>(0 - value);
  return static_cast<int64_t>(value);
}

// One non-blank line: source=target=size, fields trimmed, runs of "=" counting as one, fields after the
// third ignored. Nothing when a field is missing or only white space, or the size is no whole number.
std::optional<PublicInfo::PreDownloadInfo> ParseLine(const CString& line) {
  std::vector<CString> fields;
  for (std::size_t position = line.find_first_not_of(u'='); position != CString::npos;
       position = line.find_first_not_of(u'=', position)) {
    std::size_t end = line.find(u'=', position);
    if (end == CString::npos) end = line.size();
    CString field = Trimmed(line, position, end);
    if (field.empty()) return std::nullopt;
    fields.push_back(std::move(field));
    position = end;
  }
  if (fields.size() < 3) return std::nullopt;
  const std::optional<int64_t> size = ParseSize(fields[2]);
  if (!size) return std::nullopt;
  return PublicInfo::PreDownloadInfo{fields[0], fields[1], *size};
}

}  // namespace

ZipFileManager& ZipFileManager::GetInstance() {
  static ZipFileManager* instance = new ZipFileManager();
  return *instance;
}

void ZipFileManager::SavePreDownloadInfo(std::vector<PublicInfo::PreDownloadInfo> list, const CString& folder) {
  LOG(INFO) << "SavePreDownloadInfo start";
  CString text;
  for (const PublicInfo::PreDownloadInfo& info : list) {
    text += info.source + u"=" + info.target + u"=" + Utf8ToUtf16(std::to_string(info.size)) + u"\r\n";
  }
  const CString path = folder + kListFileName;
  if (!WriteTextFile(path, text)) LOG(INFO) << "SavePreDownloadInfo write error " << path;
  LOG(INFO) << "SavePreDownloadInfo end";
}

bool ZipFileManager::ParsePreDownloadList(const CString& text, std::vector<PublicInfo::PreDownloadInfo>& list) {
  // Read whole or not at all: a shorter list would install part of a version.
  if (text.find(u'\0') != CString::npos) {
    LOG(WARNING) << "pre-download list refused: NUL character";
    return false;
  }
  std::vector<PublicInfo::PreDownloadInfo> entries;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find_first_of(u"\r\n", start);
    if (end == CString::npos) end = text.size();
    const CString line = Trimmed(text, start, end);
    start = end + 1;
    if (line.empty()) continue;
    std::optional<PublicInfo::PreDownloadInfo> entry = ParseLine(line);
    if (!entry) {
      LOG(WARNING) << "pre-download list refused: line is not source=target=size: " << line.substr(0, 160);
      return false;
    }
    entries.push_back(std::move(*entry));
  }
  list.insert(list.end(), entries.begin(), entries.end());
  return true;
}

int ZipFileManager::GetPreDownloadInfo(const CString& folder, std::vector<PublicInfo::PreDownloadInfo>& list) {
  LOG(INFO) << "GetPreDownloadInfo start";
  const CString path = folder + kListFileName;
  DebugLog(kDebugPrefix + path);
  CString text;
  switch (ReadRecordFile(path, text)) {
    case BoundedRead::kRead:
      break;
    case BoundedRead::kLink:
      LOG(WARNING) << "GetPreDownloadInfo error: the list is a link and is not read " << path;
      return 0;
    case BoundedRead::kNotAFile:
    case BoundedRead::kTooLarge:
      LOG(WARNING) << "GetPreDownloadInfo error: the list is no regular file of at most " << kLargestRecordBytes
                   << " bytes and is not read " << path;
      return 0;
    default:
      LOG(INFO) << "GetPreDownloadInfo error";
      return 0;
  }
  DebugLog(kDebugPrefix + text);
  // The list is written whole, never appended to: a last line without its end is a list cut short (a copy
  // stopped part way). That line names nothing, and the lines before it would install part of a version.
  if (const std::size_t whole = WholeLinesLength(text); !Trimmed(text, whole, text.size()).empty()) {
    LOG(WARNING) << "GetPreDownloadInfo refused the list cut short " << path;
    return 0;
  }
  if (!ParsePreDownloadList(text, list)) {
    LOG(WARNING) << "GetPreDownloadInfo refused the damaged list " << path;
    return 0;
  }
  LOG(INFO) << "GetPreDownloadInfo end";
  return 1;
}

bool ZipFileManager::Uncompress(const CString& outPath, const CString& packagePath) {
  int openFailed = 0;
  return zip_uncompress(outPath, packagePath, openFailed, nullptr, 0) == 1;
}
