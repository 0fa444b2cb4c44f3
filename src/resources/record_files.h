// The launcher's records in a game root, and the game's folder, as paths to append to the root ("/" first);
// the ending of a downloaded file's package: the one place that names them.
#pragma once

#include "base/text.h"

namespace resources {

// The installed version's manifest.
inline constexpr char16_t kVersionRecord[] = u"/version.txt";
// What an unfinished install, update or repair has completed.
inline constexpr char16_t kCacheVersionRecord[] = u"/cacheversion.txt";
// What an unfinished pre-download has completed.
inline constexpr char16_t kPreCacheVersionRecord[] = u"/precacheversion.txt";
// Every package an unfinished pre-download is writing, finished or not: "precacheversion.txt" lists only the
// finished ones, and a restarted launcher must neither delete nor resume into the others.
inline constexpr char16_t kPreDownloadPlanRecord[] = u"/predownloadplan.txt";
// The packages of a finished pre-download, each with the file it replaces.
inline constexpr char16_t kPreDownloadListRecord[] = u"/prodownloadinfo.txt";
// The manifest of the version a finished pre-download brings.
inline constexpr char16_t kPreVersionRecord[] = u"/preversion.txt";

// The folder of a game root that holds the game's files.
inline constexpr char16_t kGameFolder[] = u"/game";
// A file's package (its download, before it is unpacked, or a pre-downloaded one) is the file's name with this
// ending, or that of one of its parts.
inline constexpr char16_t kPackageEnding[] = u".t";

// The game root a record's path lies in: the path without its last component.
inline CString RootOfRecord(const CString& path) {
  const std::size_t slash = path.find_last_of(u'/');
  return slash == CString::npos ? CString() : path.substr(0, slash);
}

}  // namespace resources
