// A settings file that cannot be read at start: the launcher keeps what it still knows instead of starting
// as if nothing were installed.
#pragma once

#include <optional>

#include "base/text.h"

namespace resources {

// A reset to tell the user about.
struct SettingsReset {
  CString damaged_copy;  // where the damaged text was kept; empty when there was nothing to keep
};

// For the start, once this is the only launcher running and before anything writes the settings: a file
// that cannot be parsed is rebuilt from the text members read whole (CacheFile::CheckSettingsFile), and a
// game folder it no longer names comes back from the registry value "GamePath" (the folder the first
// download went into) while that folder still holds the game's records. The install check then finds the
// game there and records its version from the game's own manifest. Nullopt when the file was whole,
// missing or unreadable (nothing was reset).
std::optional<SettingsReset> RecoverDamagedSettings();

}  // namespace resources
