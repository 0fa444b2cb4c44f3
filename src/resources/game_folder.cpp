#include "resources/game_folder.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/cache_file.h"
#include "core/log.h"
#include "resources/installed_list.h"
#include "resources/record_files.h"
#include "resources/resource_comparison.h"

namespace resources {

namespace {

// The settings member that keeps the manifests the launcher was served, one "<digest> <version>" a line,
// the latest last.
constexpr char16_t kServedManifests[] = u"served_manifests";
// Enough for every version a copy kept aside may still hold; the oldest is forgotten first.
constexpr std::size_t kServedManifestsKept = 32;

using Served = std::deque<std::pair<uint64_t, CString>>;

std::mutex& TableMutex() {
  static std::mutex mutex;  // guards the settings member kServedManifests and the look below
  return mutex;
}

CString DigestText(uint64_t digest) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, digest);
  return Utf8ToUtf16(text);
}

Served ReadServed() {
  Served served;
  CString text;
  if (!CacheFile::ReadJsonValue(kServedManifests, text)) return served;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(u'\n', at);
    if (end == CString::npos) end = text.size();
    const CString line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t space = line.find(u' ');
    if (space != 16 || space + 1 >= line.size()) continue;  // no line of this table: it names nothing
    const std::string hex = Utf16ToUtf8(line.substr(0, space));
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      continue;
    served.emplace_back(std::stoull(hex, nullptr, 16), line.substr(space + 1));
  }
  return served;
}

CString VersionOfDigest(uint64_t digest) {
  std::lock_guard<std::mutex> guard(TableMutex());
  const Served served = ReadServed();
  // The latest wins: a version served again under the same name with other files names its files now.
  for (auto it = served.rbegin(); it != served.rend(); ++it)
    if (it->first == digest) return it->second;
  return CString();
}

// The last look at a root's list: a start of the page asks often, and a large game's list is long.
struct LastLook {
  CString root;
  detail::FileStamp stamp;
  uint64_t digest = 0;
};
std::mutex g_lookMutex;  // guards g_look
std::optional<LastLook> g_look;

}  // namespace

bool ListIsManifest(const ResourceConfigMap& list, const ResourceConfigMap& manifest) {
  return list.size() == manifest.size() &&
         std::equal(list.begin(), list.end(), manifest.begin(), [](const auto& mine, const auto& served) {
           return mine.first == served.first && EqualsIgnoringAsciiCase(mine.second.md5, served.second.md5) &&
                  mine.second.size == served.second.size;
         });
}

CString GameFolder::Version() const {
  const CString path = m_root + kVersionRecord;
  const std::optional<detail::FileStamp> stamp = detail::StampOf(path);
  if (!stamp) return CString();
  {
    std::lock_guard<std::mutex> guard(g_lookMutex);
    if (g_look && g_look->root == m_root && g_look->stamp == *stamp) return VersionOfDigest(g_look->digest);
  }
  std::vector<ResoureConfigInfo> entries;
  if (ReadInstalledList(path, &entries) != InstalledListKind::kWhole || entries.empty()) return CString();
  ResourceConfigMap list;
  for (ResoureConfigInfo& entry : entries) {
    const CString key = entry.path;
    list.insert_or_assign(key, std::move(entry));
  }
  const uint64_t digest = ListDigest(list);
  {
    std::lock_guard<std::mutex> guard(g_lookMutex);
    g_look = LastLook{m_root, *stamp, digest};
  }
  return VersionOfDigest(digest);
}

void GameFolder::SawList(const CString& root, const detail::FileStamp& stamp, uint64_t digest) {
  std::lock_guard<std::mutex> guard(g_lookMutex);
  g_look = LastLook{root, stamp, digest};
}

CString GameFolder::VersionOfList(uint64_t digest) { return VersionOfDigest(digest); }

void GameFolder::LearnHeldVersion(const CString& version) const {
  std::vector<ResoureConfigInfo> entries;
  if (ReadInstalledList(m_root + kVersionRecord, &entries) != InstalledListKind::kWhole) return;
  ResourceConfigMap list;
  for (ResoureConfigInfo& entry : entries) {
    const CString key = entry.path;
    list.insert_or_assign(key, std::move(entry));
  }
  LearnManifest(list, version);
}

void GameFolder::LearnManifest(const ResourceConfigMap& manifest, const CString& version) {
  if (manifest.empty() || version.empty() ||
      std::any_of(version.begin(), version.end(), [](char16_t c) { return c < u' '; }))
    return;
  const uint64_t digest = ListDigest(manifest);
  std::lock_guard<std::mutex> guard(TableMutex());
  Served served = ReadServed();
  if (!served.empty() && served.back().first == digest && served.back().second == version) return;
  std::erase_if(served, [&](const auto& known) { return known.first == digest || known.second == version; });
  served.emplace_back(digest, version);
  while (served.size() > kServedManifestsKept) served.pop_front();
  CString text;
  for (const auto& [known, name] : served) text += DigestText(known) + u" " + name + u"\n";
  if (!CacheFile::WriteJsonValue(kServedManifests, text))
    LOG(WARNING) << "the manifest of version " << version << " could not be remembered";
}

}  // namespace resources
