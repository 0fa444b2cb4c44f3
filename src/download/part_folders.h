// The folders a download made in the game folder to hold its part files: a file of the new version in a
// folder of its own brings that folder. When the file's unpacking fails and its part files go, the folders
// this process made for it and left empty go too, so that a failed run leaves no folder of the new version
// behind; a folder that was there before (the user's or the installed game's) is never removed. Any thread.
#pragma once

#include "base/text.h"

namespace part_folders {

// Makes every missing folder of path ('/' separates) and remembers each one made here.
void Make(const CString& path);

// After the file at path below folder was removed: its folder, then each one above it below folder, is
// removed while it is one that Make made and it is empty; the first that is not ends it.
void RemoveMadeAndEmptied(const CString& folder, const CString& removedFile);

}  // namespace part_folders
