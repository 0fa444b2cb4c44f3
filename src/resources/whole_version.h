// What makes a run's result one whole version of the game: the files an update fetches besides its diff,
// and whether an installed list is the manifest of a version. Free functions over the maps; they read no file,
// so they add nothing to a large game's look at its disk. Any thread; the caller keeps the maps still meanwhile.
#pragma once

#include <cstddef>

#include "download/resource_config_info.h"

namespace resources {

// A diff carries only what changed between two versions; files of the new version that the folder does not
// hold as its list names them are the update's all the same. Adds to diff every entry of the full manifest
// that the diff does not carry and whose installed entry is missing or differs from it (a comparison that
// looked at the disk has taken the MD5 of every entry whose file is missing or of another size, so those
// differ). They are fetched whole. Returns how many were added.
std::size_t AddWholeFilesTheDiffLeaves(const ResourceConfigMap& local, const ResourceConfigMap& full,
                                       ResourceConfigMap& diff);

// Whether list names exactly the files of manifest, each with the manifest's MD5 (in either case) and size: the
// one judge of "this list is that manifest". An entry without an MD5 (a file a comparison found missing or of
// another size) is no line of the list as it is written, and is not counted.
bool ListIsManifest(const ResourceConfigMap& list, const ResourceConfigMap& manifest);

}  // namespace resources
