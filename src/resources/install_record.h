// What a finished install leaves in the settings file, the same whichever way the version arrived: a
// download run of the resource manager (a first install, an update, an install check that found the files
// in place) or the install of pre-downloaded packages (GameInstall).
#pragma once

#include <cstdint>
#include <optional>

#include "base/text.h"

namespace resources {

// Records version as the installed game: "game_install_ver" and "download_version" (the version later runs
// take part files and the cache-version file for) become version, and "download_status" idle. A
// pre-download of this very version into the recorded game root ("game_path") is used up:
// "pre_download_install" becomes 0 and "pre_download_ver" empty, so nothing offers to install it again. A
// pre-download of another version, or into another folder, stays as it is. An empty version records
// nothing and returns false.
bool RecordFinishedInstall(const CString& version);

// The installed game's size as its manifest root + "/version.txt" gives it (the sum of the entries'
// sizes); 0 when that is no whole list of the launcher's (ReadInstalledList). Both this and
// InstalledDiskSize give back the memory the manifest took before they return.
uint64_t InstalledManifestSize(const CString& root);

// What the disk holds of the installed game: the allocated blocks of the files its manifest
// root + "/version.txt" lists under root + "/game/" (a missing file holds nothing). Empty when that is no
// whole list of the launcher's.
std::optional<uint64_t> InstalledDiskSize(const CString& root);

}  // namespace resources
