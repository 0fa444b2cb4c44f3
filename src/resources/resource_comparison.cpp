#include "resources/resource_comparison.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "core/file_helpers.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "download/cdn_resource_data_processor.h"
#include "download/check_file.h"
#include "download/entry_numbers.h"
#include "platform/disk_blocks.h"
#include "resources/record_files.h"
#include "resources/resource_file_helpers.h"

namespace resources {

using detail::FileSizeOrZero;
using detail::SlashKey;
using detail::U8;
using detail::W;

ResourceCompareInfo MakeCompareItem(const ResoureConfigInfo& entry, CompareAction action, const CString& oldMd5) {
  return ResourceCompareInfo(entry.path, oldMd5, entry.md5, action, entry.version, entry.offset, entry.length,
                             entry.size, entry.resourceKind, entry.diffPatchMd5, entry.changeType, entry.pkgName);
}

std::optional<CString> ResourceFilePath(const std::optional<CString>& gameFolder, const CString& key) {
  if (!gameFolder) return std::nullopt;
  std::optional<CString> path = SafeJoinPath(*gameFolder, key);
  if (!path) LOG(WARNING) << "refused resource path outside the game folder file=" << key;
  return path;
}

bool IsLocalFileValid(const std::optional<CString>& gameFolder, const ResoureConfigInfo& entry) {
  const std::optional<CString> path = ResourceFilePath(gameFolder, entry.path);
  if (!path) return false;
  // One look per file: a comparison makes one for every file of the game.
  struct stat st {};
  return ::stat(U8(*path).c_str(), &st) == 0 && static_cast<int64_t>(st.st_size) == entry.size;
}

LocalFileLook LookAtLocalFile(const std::optional<CString>& gameFolder, const ResoureConfigInfo& entry) {
  const std::optional<CString> path = ResourceFilePath(gameFolder, entry.path);
  if (!path) return {};
  const std::string file = U8(*path);
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) {
    // A link takes nothing of the game's space; whether it stands for the file is what its target says.
    struct stat target {};
    return {::stat(file.c_str(), &target) == 0 && static_cast<int64_t>(target.st_size) == entry.size, 0};
  }
  const uint64_t allocated = S_ISREG(st.st_mode) && st.st_blocks > 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
  return {static_cast<int64_t>(st.st_size) == entry.size, allocated};
}

uint64_t ListDigest(const ResourceConfigMap& list) {
  // FNV-1a over every field that a line of the list carries, each field closed by a mark no text holds.
  uint64_t digest = 14695981039346656037ULL;
  const auto mix = [&digest](uint64_t value) {
    digest ^= value;
    digest *= 1099511628211ULL;
  };
  const auto text = [&mix](const CString& field) {
    for (const char16_t c : field) mix(c);
    mix(0x10000);
  };
  for (const auto& [key, entry] : list) {
    if (entry.md5.empty()) continue;
    text(key);
    text(entry.md5);
    mix(static_cast<uint64_t>(entry.size));
    mix(0x10001);
  }
  return digest;
}

bool IsDiffTargetInstalled(const std::optional<CString>& gameFolder, const ResoureConfigInfo& entry) {
  if (!gameFolder || entry.resourceKind != kResourceDiffEntry || entry.changeType == kChangeRemoved ||
      entry.size < 0 || entry.md5.empty()) {
    return false;
  }
  const std::optional<CString> path = SafeJoinPath(*gameFolder, entry.path);
  if (!path) return false;
  const int fd = ::open(U8(*path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == entry.size;
  ::close(fd);
  if (!sized) return false;
  const CString md5 = CheckFileTool::GetFileMd5(*path);
  return !md5.empty() && EqualsIgnoringAsciiCase(md5, entry.md5);
}

void CompareManifests(const std::optional<CString>& gameFolder, ResourceConfigMap& local, const ResourceConfigMap& cdn,
                      std::vector<ResourceCompareInfo>& work, std::vector<ResourceCompareInfo>& removal,
                      std::atomic<uint64_t>* compared, LocalFiles localFiles, uint64_t* localDiskBytes) {
  const auto count = [compared] {
    if (compared) compared->fetch_add(1, std::memory_order_relaxed);
  };
  if (localFiles == LocalFiles::kLookOnDisk) {
    uint64_t allocated = 0;
    for (auto& [key, entry] : local) {
      const LocalFileLook look = LookAtLocalFile(gameFolder, entry);
      if (!look.valid) entry.md5.clear();
      allocated = allocated > UINT64_MAX - look.allocated ? UINT64_MAX : allocated + look.allocated;
      count();
    }
    if (localDiskBytes) *localDiskBytes = allocated;
  } else if (compared) {
    compared->fetch_add(local.size(), std::memory_order_relaxed);
  }
  if (local.empty()) {
    for (const auto& [key, entry] : cdn) work.push_back(MakeCompareItem(entry, kActionFetch, CString()));
    if (compared) compared->fetch_add(cdn.size(), std::memory_order_relaxed);
    return;
  }
  bool sawDiff = false;
  // Both lists are in key order: the installed entry of each CDN entry is found walking along, not searched.
  auto installed = local.begin();
  for (const auto& [key, entry] : cdn) {
    count();
    if (entry.resourceKind == kResourceDiffEntry) {
      sawDiff = true;
      if (IsDiffTargetInstalled(gameFolder, entry)) {
        local.insert_or_assign(key, entry);
        LOG(INFO) << "diff target already installed, skip patch download file=" << key << " size=" << entry.size;
      } else if (entry.changeType == kChangeRemoved) {
        removal.push_back(MakeCompareItem(entry, kActionDelete, CString()));
      } else {
        work.push_back(MakeCompareItem(entry, kActionUpdate, CString()));
      }
      continue;
    }
    while (installed != local.end() && installed->first < key) ++installed;
    const auto found = installed != local.end() && installed->first == key ? installed : local.end();
    if (found == local.end()) {
      work.push_back(MakeCompareItem(entry, kActionFetch, CString()));
    } else if (found->second.md5 != entry.md5) {
      work.push_back(MakeCompareItem(entry, kActionUpdate, found->second.md5));
    }
  }
  // A diff names its deletions itself.
  if (sawDiff) return;
  // "\" and "/" name the same file: a file the CDN lists in the other spelling is the one it fetches or
  // keeps, and removing it would delete that file after the run.
  // Most installed entries are listed by the CDN as they are: the other spellings are only made for the rest.
  std::optional<std::set<CString>> listed;
  auto listedAsIs = cdn.begin();
  for (const auto& [key, entry] : local) {
    while (listedAsIs != cdn.end() && listedAsIs->first < key) ++listedAsIs;
    if (listedAsIs != cdn.end() && listedAsIs->first == key) continue;
    if (!listed) {
      listed.emplace();
      for (const auto& [cdnKey, cdnEntry] : cdn) listed->insert(SlashKey(cdnKey));
    }
    if (!listed->count(SlashKey(key))) removal.push_back(MakeCompareItem(entry, kActionDelete, CString()));
  }
}

bool FoundByComparison(const ResourceConfigMap& local, const ResoureConfigInfo& cdnEntry) {
  const auto found = local.find(cdnEntry.path);
  return found != local.end() && !found->second.md5.empty() && found->second.md5 == cdnEntry.md5 &&
         found->second.size == cdnEntry.size;
}

std::vector<bool> RemovalsInTheWay(const std::vector<ResourceCompareInfo>& removal,
                                   const std::vector<ResourceCompareInfo>& work) {
  std::vector<bool> inTheWay(removal.size(), false);
  if (removal.empty() || work.empty()) return inTheWay;
  // Sorted, the paths that begin with a folder follow one another from the first not before it.
  std::vector<CString> paths;
  paths.reserve(work.size());
  for (const ResourceCompareInfo& item : work) paths.push_back(SlashKey(item.name));
  std::sort(paths.begin(), paths.end());
  for (std::size_t i = 0; i < removal.size(); ++i) {
    const CString folder = SlashKey(removal[i].name) + u"/";
    const auto first = std::lower_bound(paths.begin(), paths.end(), folder);
    inTheWay[i] = first != paths.end() && first->compare(0, folder.size(), folder) == 0;
  }
  return inTheWay;
}

bool IsSplitItem(const ResourceCompareInfo& item, int64_t splitPartSize) {
  // Only whole files are split; the parts of one carry its name, so they are recognised whatever the mode
  // of the comparison that finds them.
  return item.changeType == kChangeWholeFile && item.length > splitPartSize;
}

int64_t PartCount(const ResourceCompareInfo& item, int64_t splitPartSize) {
  return IsSplitItem(item, splitPartSize) ? (item.length + splitPartSize - 1) / splitPartSize : 1;
}

CString PartMark(const ResourceCompareInfo& item, int64_t splitPartSize, const std::set<CString>& packages) {
  const int64_t count = PartCount(item, splitPartSize);
  return PartFileMark(SlashKey(item.name), static_cast<uint32_t>(std::min<int64_t>(count, UINT32_MAX)), packages);
}

int64_t TakeEmptyItems(const std::optional<CString>& gameFolder, std::vector<ResourceCompareInfo>& work,
                       std::vector<CString>& emptyPaths, std::vector<ResoureConfigInfo>& emptyEntries) {
  int64_t total = 0;
  std::vector<ResourceCompareInfo> kept;
  kept.reserve(work.size());
  for (ResourceCompareInfo& item : work) {
    total = EntryNumbers::SaturatingAdd(total, item.length);
    if (item.length >= 1) {
      kept.push_back(std::move(item));
      continue;
    }
    if (std::optional<CString> path = ResourceFilePath(gameFolder, item.name)) emptyPaths.push_back(*path);
    ResoureConfigInfo entry;
    entry.path = item.name;
    entry.md5 = item.md5;
    entry.size = 0;  // the file is created empty; a size of -1 would never match it again
    emptyEntries.push_back(std::move(entry));
  }
  work = std::move(kept);
  return total;
}

uint64_t TakeFinishedItems(const ResourceConfigMap& cacheVersionEntries, std::vector<ResourceCompareInfo>& work) {
  if (cacheVersionEntries.empty()) return 0;
  uint64_t sum = 0;
  std::vector<ResourceCompareInfo> kept;
  for (ResourceCompareInfo& item : work) {
    auto cached = cacheVersionEntries.find(item.name);
    if (cached != cacheVersionEntries.end() && cached->second.md5 == item.md5) {
      sum += static_cast<uint64_t>(item.length);
    } else {
      kept.push_back(std::move(item));
    }
  }
  work = std::move(kept);
  LOG(INFO) << "cache size= " << sum / detail::kMiB << "MB";
  return sum;
}

CString FolderKey(const CString& key) {
  const std::optional<CString> joined = SafeJoinPath(CString(u"."), key);
  return joined ? joined->substr(2) : CString();
}

bool IsEnginePartName(const CString& name, const std::set<CString>& keys) {
  static const CString kEnding = kPackageEnding;
  static const CString kMark = u".cur";
  auto endsWith = [](const CString& text, const CString& ending) {
    return text.size() > ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
  };
  if (keys.count(name) || !endsWith(name, kEnding)) return false;
  auto isKeyWithMarks = [&](CString stem) {
    for (;;) {
      if (keys.count(stem)) return true;
      if (!endsWith(stem, kMark)) return false;
      stem.resize(stem.size() - kMark.size());
    }
  };
  const CString stem = name.substr(0, name.size() - kEnding.size());
  if (isKeyWithMarks(stem)) return true;
  // Part n of a split file: the number as the engine writes it, from 1 and without leading zeros.
  const std::size_t underscore = stem.find_last_of(u'_');
  if (underscore == CString::npos || underscore + 1 >= stem.size() || stem[underscore + 1] == u'0') return false;
  const bool digits = std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(underscore) + 1, stem.end(),
                                  [](char16_t c) { return c >= u'0' && c <= u'9'; });
  return digits && isKeyWithMarks(stem.substr(0, underscore));
}

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size a part file named key (its path below the game folder without the extension) may have: that of
// the part of the first work item it belongs to; no value when it belongs to none.
std::optional<int64_t> ExpectedPartSize(const CString& key, const PartFileSearch& search,
                                        const std::vector<ResourceCompareInfo>& work) {
  const int64_t split = search.splitPartSize;
  for (const ResourceCompareInfo& item : work) {
    // The part files' names without their ending: marked when a package bears the usual ones.
    const CString name = SlashKey(item.name) + PartMark(item, split, search.packages);
    if (!IsSplitItem(item, split)) {
      if (EqualsIgnoringAsciiCase(key, name)) return item.length;
      continue;
    }
    if (key.size() <= name.size() + 1 || !EqualsIgnoringAsciiCase(key.substr(0, name.size() + 1), name + u"_"))
      continue;
    const CString digits = key.substr(name.size() + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }) ||
        digits.size() > 9) {
      continue;
    }
    const int64_t n = std::stoll(U8(digits));
    if (n < 1 || n > PartCount(item, split)) continue;
    return std::min(item.length - (n - 1) * split, split);
  }
  return std::nullopt;
}

}  // namespace

uint64_t ResumablePartBytes(const PartFileSearch& search, const std::vector<ResourceCompareInfo>& work,
                            std::vector<CString>& stale) {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(U8(search.gameFolder)).lexically_normal();
  const CString& extension = search.extension;
  // Compared in UTF-8: the walk passes every file of a large game, and the ending is ASCII.
  const std::string ending = U8(extension);

  std::vector<fs::path> parts;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(U8(search.folder), fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string& path = it->path().native();
    if (path.size() < ending.size() ||
        !std::equal(ending.begin(), ending.end(), path.end() - static_cast<std::ptrdiff_t>(ending.size()),
                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); }))
      continue;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) parts.push_back(it->path());
  }

  if (parts.empty()) return 0;
  PartFileSearch named;
  const PartFileSearch* names = &search;
  if (search.fillNames) {
    named = search;
    named.fillNames(named);
    names = &named;
  }

  uint64_t total = 0;
  for (const fs::path& part : parts) {
    const CString full = W(part.string());
    const int64_t size = FileSizeOrZero(full);
    // The path under the game folder; without the extension it is the key of its work item.
    const fs::path relative = part.lexically_normal().lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") continue;
    CString key = W(relative.generic_string());
    // Packages of the next version look like part files; they wait for their install.
    if (names->packages.count(key)) continue;
    // Game files and the user's own files may end alike; only names the engine writes parts under are its.
    if (!IsEnginePartName(key, names->manifestKeys)) continue;
    if (!search.sameVersion) {
      stale.push_back(full);
      continue;
    }
    key.resize(key.size() - extension.size());
    const std::optional<int64_t> expected = ExpectedPartSize(key, *names, work);
    if (expected && size <= *expected) {
      total += static_cast<uint64_t>(size);
      continue;
    }
    if (expected) {
      LOG(INFO) << "invalid download temp file path=" << full << " actual=" << size << " expected=" << *expected;
    }
    stale.push_back(full);
  }
  return total;
}

int64_t ManifestSize(const ResourceConfigMap& manifest) {
  int64_t sum = 0;
  for (const auto& [key, entry] : manifest) sum = EntryNumbers::SaturatingAdd(sum, entry.size);
  return sum;
}

uint64_t InstalledSize(const ResourceConfigMap& manifest) {
  uint64_t sum = 0;
  for (const auto& [key, entry] : manifest) sum += static_cast<uint64_t>(entry.size);
  return sum;
}

uint64_t ManifestDiskSize(const ResourceConfigMap& manifest, uint64_t block) {
  uint64_t sum = 0;
  for (const auto& [key, entry] : manifest) {
    const uint64_t blocks = platform::RoundUpToBlock(static_cast<uint64_t>(std::max<int64_t>(entry.size, 0)), block);
    sum = blocks > UINT64_MAX - sum ? UINT64_MAX : sum + blocks;
  }
  return sum;
}

}  // namespace resources
