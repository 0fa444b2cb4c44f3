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

// For the start, once this is the only launcher running and before anything writes the settings: a
// damaged file is rebuilt from the text members read whole, or a link or folder in its place moved aside
// (CacheFile::CheckSettingsFile), and a game folder it no longer names comes back from the registry value
// "GamePath" (CacheFile::ReadRegisteredGamePath) while that folder still holds the installed game's own
// manifest. The install check then finds the game there and records its version from that manifest.
// Nullopt when the file was whole, missing or unreadable (nothing was reset).
std::optional<SettingsReset> RecoverDamagedSettings();

}  // namespace resources
