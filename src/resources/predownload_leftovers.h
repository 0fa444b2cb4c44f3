// What a pre-download keeps at a game root, and removing it once a run has made it useless. An update that
// installed a version of its own leaves packages of a pre-download it never used: resumed by the next
// pre-download they would be taken for part of its packages and fail its check. Any thread; the caller
// holds the game folder.
#pragma once

#include "base/text.h"
#include "download/resource_config_info.h"

namespace resources {

// An unfinished pre-download: "precacheversion.txt" or "predownloadplan.txt" at root, as the launcher's
// record (a file of the user's of that name is none, IsUsersFileAtRecord).
bool HasUnfinishedPreDownload(const CString& root);

// Removes the packages an unfinished pre-download's plan and cache-version list name below "game/", any
// folder that held only them, and then both records. Only "<file>.t" names are removed. Here and below, a
// file of the user's at a record's name is neither read nor removed.
void RemoveUnfinishedPreDownload(const CString& root);

// Removes the packages "prodownloadinfo.txt" lists, that list and "preversion.txt".
void RemoveFinishedPreDownload(const CString& root);

// Removes the finished pre-download at root when it can install nothing over installed, the list a run has
// just recorded there: its records are not whole (cut short, damaged, of nothing, or without the package of a
// file the next version changes), or its next version is the one installed. Packages named by the whole lines
// of either record go (only "<file>.t" names), as a list cut short does not name them all. A whole one of
// another version waits to be installed. True when something was removed.
bool RemoveUnusableFinishedPreDownload(const CString& root, const ResourceConfigMap& installed);

}  // namespace resources
