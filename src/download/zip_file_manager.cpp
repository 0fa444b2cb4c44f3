#include "download/zip_file_manager.h"

#include <limits>

#include "core/file_helpers.h"
#include "core/log.h"
#include "download/decompress_pool.h"

namespace {

constexpr char16_t kListFileName[] = u"/prodownloadinfo.txt";
constexpr char16_t kDebugPrefix[] = u"[predownload] ";

// Leading white space, an optional sign, then digits up to the first other character; saturates at the
// ends of the 64-bit range, and gives 0 when no digit follows.
int64_t ParseSize(const CString& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  uint64_t value = 0;
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const unsigned digit = text[i] - u'0';
    if (value > (limit - digit) / 10) {
      value = limit;
      break;
    }
    value = value * 10 + digit;
  }
  if (negative) return value == 0 ? 0 : static_cast<int64_t>(0 - value);
  return static_cast<int64_t>(value);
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

int ZipFileManager::GetPreDownloadInfo(const CString& folder, std::vector<PublicInfo::PreDownloadInfo>& list) {
  LOG(INFO) << "GetPreDownloadInfo start";
  const CString path = folder + kListFileName;
  DebugLog(kDebugPrefix + path);
  CString text;
  if (!ReadTextFile(path, text)) {
    LOG(INFO) << "GetPreDownloadInfo error";
    return 0;
  }
  DebugLog(kDebugPrefix + text);
  std::vector<CString> lines;
  SplitCString(text, u"\r\n", &lines);
  for (const CString& line : lines) {
    std::vector<CString> fields;
    SplitCString(line, u"=", &fields);
    if (fields.size() < 3) continue;
    list.push_back({fields[0], fields[1], ParseSize(fields[2])});
  }
  LOG(INFO) << "GetPreDownloadInfo end";
  return 1;
}

bool ZipFileManager::Uncompress(const CString& outPath, const CString& packagePath) {
  int openFailed = 0;
  return zip_uncompress(outPath, packagePath, openFailed, nullptr, 0) == 1;
}
