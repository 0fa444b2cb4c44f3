#include "resources/resource_serializer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include <json/reader.h>
#include <json/value.h>

#include "core/file_helpers.h"
#include "core/log.h"
#include "resources/resource_kinds.h"

namespace ResourceSerializer {

namespace {

bool IsWideSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// A number field: optional sign, then decimal digits and nothing else, inside the signed 64-bit range.
// Anything else is not a number of a manifest and the line is refused.
std::optional<int64_t> ParseInt64(std::u16string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i == text.size()) return std::nullopt;
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    const uint64_t digit = text[i] - u'0';
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return magnitude == limit ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

std::u16string_view Trimmed(std::u16string_view text) {
  std::size_t first = 0, last = text.size();
  while (first < last && IsWideSpace(text[first])) ++first;
  while (last > first && IsWideSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// The fields a line's entry is made of; those after the sixth are read only to see that none is blank.
constexpr std::size_t kEntryFields = 6;
struct LineFields {
  std::u16string_view field[kEntryFields];
  std::size_t count = 0;
};

// The fields of one line: the trimmed texts between runs of "=". False when a field holds only white
// space, which would otherwise cut the line short. Views into line, nothing copied.
bool SplitFields(std::u16string_view line, LineFields* fields) {
  std::size_t position = line.find_first_not_of(u'=');
  while (position != std::u16string_view::npos) {
    std::size_t end = line.find(u'=', position);
    if (end == std::u16string_view::npos) end = line.size();
    const std::u16string_view field = Trimmed(line.substr(position, end - position));
    if (field.empty()) return false;
    if (fields->count < kEntryFields) fields->field[fields->count] = field;
    ++fields->count;
    position = line.find_first_not_of(u'=', end);
  }
  return true;
}

// Shown in a log line: the start of an offending line, never a whole hostile text.
std::string Excerpt(std::u16string_view line) {
  constexpr std::size_t kShown = 160;
  return Utf16ToUtf8(CString(line.substr(0, kShown))) + (line.size() > kShown ? "..." : "");
}

// 1-based number of the line that starts at position; CR LF counts as one line end.
std::size_t LineNumber(const CString& text, std::size_t position) {
  std::size_t number = 1;
  for (std::size_t i = 0; i < position; ++i) {
    if (text[i] == u'\n' || (text[i] == u'\r' && (i + 1 >= text.size() || text[i + 1] != u'\n'))) ++number;
  }
  return number;
}

// Appends the entry of one non-blank line to *list; false, and nothing appended, when the line is not a
// manifest line.
bool AppendLine(std::u16string_view line, std::vector<ResoureConfigInfo>* list) {
  LineFields fields;
  if (!SplitFields(line, &fields) || fields.count < 2) return false;
  const std::size_t n = fields.count;
  std::u16string_view version;
  std::optional<int64_t> offset = 0, length = 0, size = 0;
  if (n == 3) {
    size = ParseInt64(fields.field[2]);
  } else if (n >= 4) {
    version = fields.field[2];
    offset = ParseInt64(fields.field[3]);
    if (n >= 5) length = ParseInt64(fields.field[4]);
    if (n >= 6) size = ParseInt64(fields.field[5]);
  }
  if (!offset || !length || !size) return false;
  // Filled in place: the texts are copied once, straight from the line.
  ResoureConfigInfo& entry = list->emplace_back();
  entry.path.assign(fields.field[0]);
  entry.md5.assign(fields.field[1]);
  entry.version.assign(version);
  entry.offset = *offset;
  entry.length = *length;
  entry.size = *size;
  return true;
}

// The parse both readers share: entries go straight into *list and are taken out again when the text turns
// out damaged. entriesRead, when given, counts the entries as they are read, for a figure shown meanwhile, and
// bytesRead the characters of the text read.
bool ParseInto(const CString& text, std::vector<ResoureConfigInfo>* list, std::atomic<uint64_t>* entriesRead,
               std::atomic<uint64_t>* bytesRead = nullptr) {
  // A NUL byte or a line that does not parse means the text is damaged: the manifest is refused whole
  // rather than read as the shorter list in front of the damage.
  if (const std::size_t nul = text.find(u'\0'); nul != CString::npos) {
    LOG(WARNING) << "manifest refused: NUL character at position " << nul;
    return false;
  }
  std::vector<ResoureConfigInfo> scratch;
  std::vector<ResoureConfigInfo>* entries = list != nullptr ? list : &scratch;
  const std::size_t before = entries->size();
  // One entry a line at most: reserved once, a manifest of a large game is not moved on every growth.
  entries->reserve(before + static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n')) + 1);
  const std::u16string_view all(text);
  // Published in steps: a counter shared with a reader on another thread is not touched on every line.
  constexpr uint64_t kCountStep = 1024;
  uint64_t unpublished = 0;
  std::size_t bytesPublished = 0;
  const auto publishBytes = [&](std::size_t upTo) {
    upTo = std::min(upTo, all.size());
    if (bytesRead != nullptr && upTo > bytesPublished)
      bytesRead->fetch_add(upTo - bytesPublished, std::memory_order_relaxed);
    bytesPublished = std::max(bytesPublished, upTo);
  };
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = start;
    while (end < all.size() && all[end] != u'\n' && all[end] != u'\r') ++end;
    const std::u16string_view line = Trimmed(all.substr(start, end - start));
    const std::size_t lineStart = start;
    start = end + 1;
    if (line.empty()) continue;  // blank lines (and the empty line between CR and LF) carry nothing
    if (!AppendLine(line, entries)) {
      LOG(WARNING) << "manifest refused: line " << LineNumber(text, lineStart)
                   << " is not path=MD5[=...] with whole numbers: " << Excerpt(line);
      entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(before), entries->end());
      if (entriesRead != nullptr) entriesRead->fetch_add(unpublished, std::memory_order_relaxed);
      publishBytes(all.size());
      return false;
    }
    if (++unpublished == kCountStep) {
      if (entriesRead != nullptr) entriesRead->fetch_add(unpublished, std::memory_order_relaxed);
      publishBytes(start);
      unpublished = 0;
    }
  }
  if (entriesRead != nullptr) entriesRead->fetch_add(unpublished, std::memory_order_relaxed);
  publishBytes(all.size());
  return true;
}

// Writes every entry of the maps in order through one writer.
bool WriteMaps(const CString& path, std::initializer_list<const ResourceConfigMap*> maps) {
  ManifestFileWriter writer(path);
  if (!writer.IsOpen()) return false;
  for (const ResourceConfigMap* map : maps) {
    for (const auto& [key, info] : *map) {
      if (!writer.WriteEntry(info)) return false;
    }
  }
  return writer.Commit();
}

// A JSON member that must be a string when present; absent reads as empty text.
bool ReadString(const Json::Value& object, const char* key, std::string* out) {
  const Json::Value& value = object[key];
  if (value.isNull()) {
    out->clear();
    return true;
  }
  if (!value.isString()) return false;
  *out = value.asString();
  return true;
}

// A JSON member that must be a non-negative integer when present; absent reads as 0.
bool ReadOffset(const Json::Value& object, const char* key, int64_t* out) {
  const Json::Value& value = object[key];
  if (value.isNull()) {
    *out = 0;
    return true;
  }
  if (!value.isIntegral() || !value.isInt64() || value.asInt64() < 0) return false;
  *out = value.asInt64();
  return true;
}

bool ReadDiffEntries(const Json::Value& element, std::vector<ResoureConfigInfo>* list,
                     const ResourceConfigMap& cdnInfos) {
  std::string newVer, pkgName;
  if (!ReadString(element, "newVer", &newVer) || !ReadString(element, "pkgName", &pkgName)) return false;
  const CString version = Utf8ToCString(newVer);
  std::vector<ResoureConfigInfo> entries;
  for (const Json::Value& file : element["fileList"]) {
    if (!file.isObject()) return false;
    std::string filePath, fileMd5, patchMd5;
    int64_t offset = 0, length = 0;
    const Json::Value& changeType = file["changeType"];
    if (!ReadString(file, "filePath", &filePath) || !ReadString(file, "fileMd5", &fileMd5) ||
        !ReadString(file, "diffPatchMD5", &patchMd5) || !ReadOffset(file, "offsetStart", &offset) ||
        !ReadOffset(file, "length", &length) || !(changeType.isNull() || changeType.isInt())) {
      return false;
    }
    const CString path = Utf8ToCString(filePath);
    auto known = cdnInfos.find(path);
    ResoureConfigInfo info = known != cdnInfos.end() ? known->second : ResoureConfigInfo();
    info.version = version;
    info.resourceKind = resources::kResourceDiffEntry;
    info.pkgName = pkgName;
    info.path = path;
    info.changeType = changeType.isNull() ? resources::kChangeWholeFile : changeType.asInt();
    info.offset = offset;
    info.length = length;
    info.md5 = Utf8ToCString(fileMd5);
    info.diffPatchMd5 = Utf8ToCString(patchMd5);
    entries.push_back(std::move(info));
  }
  list->insert(list->end(), entries.begin(), entries.end());
  return true;
}

}  // namespace

CString Utf8ToCString(const std::string& text) { return text.empty() ? CString() : Utf8ToUtf16(text); }

bool ParseManifestText(CString text, std::vector<ResoureConfigInfo>* list, std::atomic<uint64_t>* entriesRead,
                       std::atomic<uint64_t>* bytesRead) {
  return ParseInto(text, list, entriesRead, bytesRead);
}

ManifestFileState ReadManifestFile(const CString& path, std::vector<ResoureConfigInfo>* list,
                                   std::atomic<uint64_t>* entriesRead) {
  DebugLog(u"资源配置文件路径:\t" + path);
  CString text;
  switch (ReadRecordFile(path, text)) {
    case BoundedRead::kRead:
      break;
    case BoundedRead::kMissing:
    case BoundedRead::kFolder:
    case BoundedRead::kUnreadable:
      return ManifestFileState::kMissing;
    case BoundedRead::kLink:
      // A record is never read through a link: what it leads to is no record of this root.
      LOG(WARNING) << "manifest file is a link and is not read: " << path;
      return ManifestFileState::kDamaged;
    case BoundedRead::kNotAFile:
    case BoundedRead::kTooLarge:
      // A pipe would hold the run, a file of gigabytes its memory: neither is a list the launcher wrote.
      LOG(WARNING) << "manifest file is no regular file of at most " << kLargestRecordBytes
                   << " bytes and is not read: " << path;
      return ManifestFileState::kDamaged;
  }
  std::vector<ResoureConfigInfo> scratch;
  std::vector<ResoureConfigInfo>* entries = list != nullptr ? list : &scratch;
  const std::size_t before = entries->size();
  // A line cut short names nothing: the part of it that was written may read as an entry of another size.
  text.resize(WholeLinesLength(text));
  if (!ParseInto(text, entries, entriesRead)) {
    LOG(WARNING) << "manifest file is damaged and was not read: " << path;
    return ManifestFileState::kDamaged;
  }
  // What was read, in one line: the text of a large game's manifest would flood the output for seconds.
  DebugLog(u"资源配置文件内容:\t" + Utf8ToUtf16(std::to_string(entries->size() - before) + " entries, " +
                                           std::to_string(text.size()) + " characters"));
  return ManifestFileState::kRead;
}

bool ReadResourceConfigFile(CString path, std::vector<ResoureConfigInfo>* list) {
  if (list == nullptr) return false;
  return ReadManifestFile(path, list) == ManifestFileState::kRead;
}

bool WriteManifestFile(const CString& path, const ResourceConfigMap& infos) {
  if (infos.empty()) return false;
  return WriteMaps(path, {&infos});
}

bool WriteMergedManifestFile(const CString& path, const ResourceConfigMap& first, const ResourceConfigMap& second) {
  if (first.empty() && second.empty()) return false;
  return WriteMaps(path, {&first, &second});
}

bool ParseDiffManifestJson(std::string installedVersion, std::string jsonText, std::vector<ResoureConfigInfo>* list,
                           const ResourceConfigMap& cdnInfos) {
  if (list == nullptr) return false;
  try {
    Json::Value root;
    // The whole text must be the one JSON value: a NUL or anything after the value is damage, not an end.
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (jsonText.find('\0') != std::string::npos ||
        !reader->parse(jsonText.data(), jsonText.data() + jsonText.size(), &root, &errors)) {
      LOG(INFO) << "Failed to parse JSON diff, error code:" << errors;
      return false;
    }
    if (!root.isArray() || root.empty()) return false;
    for (const Json::Value& element : root) {
      if (!element.isObject()) continue;
      const Json::Value& oldVer = element["oldVer"];
      const std::string old = oldVer.isString() ? oldVer.asString() : std::string();
      if (!(oldVer.isNull() || oldVer.isString()) || old != installedVersion) continue;
      if (!element["fileList"].isArray()) continue;
      if (!ReadDiffEntries(element, list, cdnInfos)) {
        LOG(WARNING) << "diff manifest element for version " << installedVersion << " holds values of a wrong type";
        return false;
      }
      return true;
    }
    return false;
  } catch (const std::exception& e) {
    LOG(WARNING) << "diff manifest could not be read: " << e.what();
    return false;
  }
}

// ---- ManifestFileWriter ----

ManifestFileWriter::ManifestFileWriter(const CString& target)
    : m_file(target.empty() ? std::string() : Utf16ToUtf8(target), 0644) {
  if (m_file.IsOpen()) m_buffer.reserve(kBufferSize);
}

ManifestFileWriter::~ManifestFileWriter() = default;

bool ManifestFileWriter::WriteEntry(const ResoureConfigInfo& info) {
  const CString line = info.path + u"=" + info.md5 + u"=" + Utf8ToUtf16(std::to_string(info.size)) + u"\r\n";
  m_buffer += Utf16ToUtf8(line);
  return m_buffer.size() < kBufferSize || Flush();
}

bool ManifestFileWriter::Flush() {
  if (!m_file.Write(m_buffer.data(), m_buffer.size())) return false;
  m_buffer.clear();
  return true;
}

bool ManifestFileWriter::Commit() { return Flush() && m_file.Commit(); }

}  // namespace ResourceSerializer
