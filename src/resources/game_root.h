// Which folders may be a game root. Every run that reads or writes below a root asks here first: the
// install, update check, update, repair and pre-download runs of the resource manager, the package
// installer and the uninstaller.
#pragma once

#include "base/text.h"

// False for an empty or relative root, and for one that is, once links, "." and ".." are resolved, the
// filesystem root, the user's home folder or a folder that holds the home folder.
bool IsAllowedGameRoot(const CString& root);
