// Whether the installed game's files are on disk as its own list says, without the CDN's manifest: each file
// "version.txt" names is there with the size it names (its content is the verification's to judge), the look
// the install check takes at them. A game start without the platform takes it before it starts the game.
//
// It reads the list and looks at every file it names, seconds for a game of 100,000 files: never on toolkit
// thread 0 or the browser UI thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/text.h"
#include "resources/installed_list.h"

namespace resources {

struct InstalledFilesLook {
  InstalledListKind list = InstalledListKind::kMissing;  // what stands at the list's name
  uint64_t missing = 0;  // files a whole list names that are missing or of another size
};

// Looks at root's list and at the files it names; once stop is set it stops looking, with what it found so far.
InstalledFilesLook LookAtInstalledFiles(const CString& root, const std::atomic<bool>& stop);

}  // namespace resources
