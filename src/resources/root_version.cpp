#include "resources/root_version.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/cache_file.h"
#include "core/log.h"
#include "resources/record_files.h"
#include "resources/resource_comparison.h"
#include "resources/resource_file_helpers.h"

namespace resources {

namespace {

// The settings member that keeps the manifests the launcher was served, one "<digest> <version>" a line,
// the latest last.
constexpr char16_t kServedManifests[] = u"served_manifests";
// Enough for every version a copy kept aside may still hold; the oldest is forgotten first.
constexpr std::size_t kServedManifestsKept = 32;

using Served = std::deque<std::pair<uint64_t, CString>>;

std::mutex& TableMutex() {
  static std::mutex mutex;  // guards the settings member kServedManifests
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

void LearnDigest(uint64_t digest, const CString& version) {
  if (version.empty() || std::any_of(version.begin(), version.end(), [](char16_t c) { return c < u' '; })) return;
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

// What the last run that read or wrote each root's list found there, with the file as it was then: a list
// changed since (by hand, by a copy) is not known until a run reads it again. A launcher meets few roots.
struct ListFound {
  InstalledListKind kind = InstalledListKind::kMissing;
  std::optional<uint64_t> filesDigest;  // the ListDigest of a whole list that names files
  std::optional<detail::FileStamp> stamp;
};
std::mutex g_foundMutex;  // guards g_found
std::map<CString, ListFound> g_found;

// What the root's list is known to be now: a missing list is seen without a run; none when the file is
// not as the last run left it.
std::optional<ListFound> KnownAt(const CString& root) {
  const std::optional<detail::FileStamp> stamp = detail::StampOf(root + kVersionRecord);
  if (!stamp) return ListFound{};
  std::lock_guard<std::mutex> guard(g_foundMutex);
  const auto found = g_found.find(root);
  if (found == g_found.end() || found->second.stamp != stamp) return std::nullopt;
  return found->second;
}

}  // namespace

bool HoldsInstalledGame(InstalledListKind kind, bool listsFiles) {
  return kind == InstalledListKind::kDamaged || (kind == InstalledListKind::kWhole && listsFiles);
}

std::optional<CString> RootVersion::Version() const {
  const std::optional<ListFound> found = KnownAt(m_root);
  if (!found) return std::nullopt;
  if (found->kind != InstalledListKind::kWhole || !found->filesDigest) return CString();
  return VersionOfDigest(*found->filesDigest);
}

std::optional<bool> RootVersion::HoldsGame() const {
  const std::optional<ListFound> found = KnownAt(m_root);
  if (!found) return std::nullopt;
  return HoldsInstalledGame(found->kind, found->filesDigest.has_value());
}

void RootVersion::Found(InstalledListKind kind, std::optional<uint64_t> filesDigest) const {
  if (kind != InstalledListKind::kWhole) filesDigest.reset();
  const std::optional<detail::FileStamp> stamp = detail::StampOf(m_root + kVersionRecord);
  std::lock_guard<std::mutex> guard(g_foundMutex);
  g_found.insert_or_assign(m_root, ListFound{kind, filesDigest, stamp});
}

void RootVersion::Wrote(const ResourceConfigMap& list) const {
  Found(InstalledListKind::kWhole, list.empty() ? std::nullopt : std::optional<uint64_t>(ListDigest(list)));
}

void RootVersion::LearnHeldVersion(const CString& version) const {
  const std::optional<ListFound> found = KnownAt(m_root);
  if (!found || !found->filesDigest) {
    LOG(WARNING) << "no list written at " << m_root << " to learn version " << version << " by";
    return;
  }
  LearnDigest(*found->filesDigest, version);
}

void RootVersion::LearnManifest(const ResourceConfigMap& manifest, const CString& version) {
  if (!manifest.empty()) LearnDigest(ListDigest(manifest), version);
}

}  // namespace resources
