// What the crash-dump hand-off decides before it uploads: the object key of a dump and whether a recorded
// dump path may be sent at all (only a file of the data folder's "dump" folder is).
#pragma once

#include <string>

namespace mainwnd {

// "crash/" + launcher version + "/" + the dump's file name (UTF-8).
std::string CrashObjectKey(const std::string& launcherVersion, const std::u16string& dumpPath);

// A regular file (not a link) directly inside dataFolder + "dump", both compared after resolving links.
bool IsInDumpFolder(const std::u16string& dumpPath, const std::u16string& dataFolder);

// The game state an offline launcher reports: 7 when the game client root + "/game/" + name is a file,
// else 8. A name that is not a plain file name counts as missing.
int OfflineGameState(const std::u16string& root, const std::u16string& processName);

}  // namespace mainwnd
