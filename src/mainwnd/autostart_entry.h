// Start with the desktop session: the XDG autostart entry of the launcher,
// $XDG_CONFIG_HOME/autostart/OstralinZivazed.desktop, whose Exec line starts the launcher's executable.
#pragma once

#include <string>

namespace mainwnd {

// The entry's path; empty when no configuration folder is known.
std::string AutostartEntryPath();

// The entry's text for the executable (the Exec line holds the path quoted and escaped as desktop entries
// require); empty for a path that an entry cannot carry (not absolute, or holding a line break).
std::string BuildAutostartEntry(const std::string& executable);

// Writes the entry for the executable (replacing an older one whole); false when it cannot be written.
bool WriteAutostartEntry(const std::string& executable);
// Deletes the entry; a missing entry is no error.
bool RemoveAutostartEntry();

}  // namespace mainwnd
