// What holds the game folder when a start finds it busy, named as the page names it in the "busy" member of
// a start's answer and of notification type 13.
#pragma once

#include <string>

namespace mainwnd {

enum class GameHolder : int {
  kNone,
  kUpdateCheck,     // a check for a game update (the menu's, or the one before a game start)
  kGameCheck,       // the check of the game files against the CDN (at start, after a folder change)
  kDownload,        // an install or update download, up to its end
  kRepair,
  kVerify,
  kPreDownload,
  kPackageInstall,  // the install of a pre-downloaded package
  kUninstall,
  kOther,           // another launcher, or a run that ended meanwhile
};

// "update_check", "game_check", "download", "repair", "verify", "pre_download", "package_install",
// "uninstall", "other"; empty for kNone.
const char* GameHolderName(GameHolder holder);

// Whether a start's answer text is the one of a start refused while the game folder was held.
bool IsBusyReply(const std::string& text);

}  // namespace mainwnd
