// Questions about folders that the game folder functions and the game-state report ask.
#pragma once

#include <cstdint>
#include <string>

namespace mainwnd {

// Free bytes of the file system that holds path, or would hold it once created: asked of the nearest
// existing folder on the way up. 0 when nothing can be asked.
uint64_t FreeBytesNear(const std::u16string& path);

// Whether folder + "/game/" holds, directly, a file (not a directory) whose name equals process_name
// without regard to ASCII case. False for an empty name.
bool FolderHoldsGameClient(const std::u16string& folder, const std::u16string& process_name);

// The installation root that a picked folder names: the folder itself when its "game" folder holds the client,
// else the folder above when the picked one is that "game" folder (the folder that holds the game's files is
// what a user looking for the game tends to pick). Empty when neither holds the client.
std::u16string InstallationRootOf(const std::u16string& picked, const std::u16string& process_name);

// Whether folder + "/game/" is a folder (not a link) that holds anything: the game's files that an
// uninstall stopped part way left behind, when no installation is recorded.
bool GameFolderHoldsFiles(const std::u16string& folder);

// Whether the launcher's records in folder (its lists, the pre-download's packages) name any of the game's
// files: records that name nothing give an uninstall nothing of the game to remove.
bool RecordsNameGameFiles(const std::u16string& folder);

}  // namespace mainwnd
