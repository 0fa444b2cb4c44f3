#include "resources/resource_serializer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include <json/reader.h>
#include <json/value.h>

#include "core/file_helpers.h"
#include "core/log.h"

namespace ResourceSerializer {

namespace {

bool IsWideSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The C library's wide-text to 64-bit conversion: leading white space, an optional sign, then digits up
// to the first other character; no digits give 0, values beyond the range are clamped.
int64_t ParseInt64(const CString& text) {
  std::size_t i = 0;
  while (i < text.size() && IsWideSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
  bool overflow = false;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const uint64_t digit = text[i] - u'0';
    if (overflow || magnitude > (limit - digit) / 10) {
      overflow = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (overflow) return negative ? INT64_MIN : INT64_MAX;
  if (negative) return magnitude == limit ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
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
    info.resourceKind = 3;
    info.pkgName = pkgName;
    info.path = path;
    info.changeType = changeType.isNull() ? -1 : changeType.asInt();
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

bool ParseManifestText(CString text, std::vector<ResoureConfigInfo>* list) {
  std::vector<CString> lines;
  SplitCString(std::move(text), u"\r\n", &lines);
  for (const CString& line : lines) {
    std::vector<CString> fields;
    SplitCString(line, u"=", &fields);
    const std::size_t n = fields.size();
    if (n < 2) continue;
    CString version;
    int64_t offset = 0, length = 0, size = 0;
    if (n == 3) {
      size = ParseInt64(fields[2]);
    } else if (n >= 4) {
      version = fields[2];
      offset = ParseInt64(fields[3]);
      if (n >= 5) length = ParseInt64(fields[4]);
      if (n >= 6) size = ParseInt64(fields[5]);
    }
    if (list != nullptr) list->emplace_back(fields[0], fields[1], version, offset, length, size);
  }
  return true;
}

bool ReadResourceConfigFile(CString path, std::vector<ResoureConfigInfo>* list) {
  if (list == nullptr) return false;
  DebugLog(u"资源配置文件路径:\t" + path);
  CString text;
  if (!ReadTextFile(path, text)) return false;
  DebugLog(u"资源配置文件内容:\r\n" + text);
  return ParseManifestText(std::move(text), list);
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
    Json::Reader reader;
    if (!reader.parse(jsonText, root, false)) {
      LOG(INFO) << "Failed to parse JSON diff, error code:" << reader.getFormattedErrorMessages();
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

ManifestFileWriter::ManifestFileWriter(const CString& target) : m_target(Utf16ToUtf8(target)) {
  if (m_target.empty()) return;
  m_tempPath = m_target + ".writing";
  m_fd = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (m_fd >= 0) m_buffer.reserve(kBufferSize);
}

ManifestFileWriter::~ManifestFileWriter() {
  if (m_fd >= 0) ::close(m_fd);
  if (!m_committed && !m_tempPath.empty()) ::unlink(m_tempPath.c_str());
}

bool ManifestFileWriter::WriteEntry(const ResoureConfigInfo& info) {
  const CString line = info.path + u"=" + info.md5 + u"=" + Utf8ToUtf16(std::to_string(info.size)) + u"\r\n";
  m_buffer += Utf16ToUtf8(line);
  return m_buffer.size() < kBufferSize || Flush();
}

bool ManifestFileWriter::Flush() {
  std::size_t done = 0;
  while (done < m_buffer.size()) {
    const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  m_buffer.clear();
  return true;
}

bool ManifestFileWriter::Commit() {
  if (m_fd < 0 || !Flush()) return false;
  // The data must be on disk before the rename makes it the manifest.
  const bool synced = ::fsync(m_fd) == 0;
  const bool closed = ::close(m_fd) == 0;
  m_fd = -1;
  if (!synced || !closed || std::rename(m_tempPath.c_str(), m_target.c_str()) != 0) return false;
  m_committed = true;
  const std::size_t slash = m_target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : m_target.substr(0, slash == 0 ? 1 : slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace ResourceSerializer
