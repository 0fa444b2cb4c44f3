// What a file at the installed list's place ("version.txt" in a game root) is, judged one way for every reader:
// the start of a run, the install and the update, the repair, the package install, Locate, the settings'
// recovery and the uninstaller. Were they to judge apart, one would call the file the launcher's damaged list
// and another a note of the user's, and the page would offer to repair a game that was just removed.
//
// Any thread; the file is never read through a link, nor from anything but a regular file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/text.h"
#include "download/resource_config_info.h"

namespace resources {

enum class InstalledListKind {
  kMissing,  // nothing there, or a folder: no list, and nothing installed by one
  // The launcher's list, read whole: every line an entry of the game's shape (a digest in hexadecimal). An
  // empty file is a list of nothing.
  kWhole,
  // The launcher's list, no longer whole: cut short (a full disk, a copy stopped part way; its last line
  // without its end, in its first line too), lines of it overwritten, or something that is no regular file
  // standing in its place. It names nothing; the repair writes it anew; the uninstaller removes it with the
  // game.
  kDamaged,
  // Anything else of that name: the user's. Never read as a list, written over or removed.
  kUsersFile,
};

// What a caller already holds of the game's files: whether a key, as the records spell it, is in the folder's
// list it read, or in the manifest of its run. Empty when the caller holds none.
using KnownGameFiles = std::function<bool(const CString& key)>;

// Whether kind is the launcher's list, whole or damaged.
bool IsLaunchersList(InstalledListKind kind);

// Reads the file at path and judges it. Only a whole list appends its entries to *entries (which may be
// null); entriesRead, when given, grows as ResourceSerializer::ReadManifestFile reads. A list cut in its first
// line is the launcher's when that line names a file of the game (StartsALineOfTheGame, by the disk and
// known). bytesRead, when given, grows by the characters of the list read.
InstalledListKind ReadInstalledList(const CString& path, std::vector<ResoureConfigInfo>* entries,
                                    std::atomic<uint64_t>* entriesRead = nullptr, const KnownGameFiles& known = {},
                                    std::atomic<uint64_t>* bytesRead = nullptr);

}  // namespace resources
