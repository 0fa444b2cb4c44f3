// What makes a run's result one whole version of the game: the files an update fetches besides its diff,
// and whether the installed list a run leaves is the manifest of the version it was for. Free functions over
// the maps; they read no file, so they add nothing to a large game's look at its disk. Any thread; the
// caller keeps the maps still meanwhile.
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

// Whether list, as a run writes it (an entry without an MD5 is written as no line), names exactly the files
// of manifest, each with the manifest's MD5 and size.
bool ListWritesManifest(const ResourceConfigMap& list, const ResourceConfigMap& manifest);

}  // namespace resources
