#include "resources/whole_version.h"

#include "base/text.h"
#include "core/log.h"

namespace resources {

std::size_t AddWholeFilesTheDiffLeaves(const ResourceConfigMap& local, const ResourceConfigMap& full,
                                       ResourceConfigMap& diff) {
  // All three maps are in key order: one walk along them, no search. The additions go in behind the walk's
  // place in diff, so it never meets them.
  std::size_t added = 0;
  auto installed = local.begin();
  auto carried = diff.begin();
  for (const auto& [key, entry] : full) {
    while (carried != diff.end() && carried->first < key) ++carried;
    if (carried != diff.end() && carried->first == key) continue;
    while (installed != local.end() && installed->first < key) ++installed;
    const bool asListed = installed != local.end() && installed->first == key && !installed->second.md5.empty() &&
                          EqualsIgnoringAsciiCase(installed->second.md5, entry.md5);
    if (asListed) continue;
    diff.emplace_hint(carried, key, entry);
    ++added;
  }
  if (added != 0) LOG(INFO) << added << " files the diff does not carry are missing or differ: fetched whole";
  return added;
}

bool ListIsManifest(const ResourceConfigMap& list, const ResourceConfigMap& manifest) {
  auto served = manifest.begin();
  for (const auto& [key, entry] : list) {
    if (entry.md5.empty()) continue;
    if (served == manifest.end() || served->first != key || !EqualsIgnoringAsciiCase(served->second.md5, entry.md5) ||
        served->second.size != entry.size)
      return false;
    ++served;
  }
  return served == manifest.end();
}

}  // namespace resources
