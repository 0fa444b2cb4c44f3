/*
 * Names the holder of the game folder as the page names it, and recognises a refused start's
 * answer by a non-empty string "busy" member.
 */
#include "mainwnd/game_holder.h"

#include "base/json_text.h"

namespace mainwnd {

const char* GameHolderName(GameHolder holder) {
  switch (holder) {
    case GameHolder::kNone: return "";
    case GameHolder::kUpdateCheck: return "update_check";
    case GameHolder::kGameCheck: return "game_check";
    case GameHolder::kDownload: return "download";
    case GameHolder::kRepair: return "repair";
    case GameHolder::kVerify: return "verify";
    case GameHolder::kPreDownload: return "pre_download";
    case GameHolder::kPackageInstall: return "package_install";
    case GameHolder::kUninstall: return "uninstall";
    case GameHolder::kOther: return "other";
  }
  // This is reached only for a value outside the enumerators, such as an integer cast to
  // GameHolder; it is named "other".
  return "other";
}

bool IsBusyReply(const std::string& text) {
  Json::Value answer;
  return ParseJsonText(text, &answer) && answer.isObject() && answer["busy"].isString() &&
         !answer["busy"].asString().empty();
}

}  // namespace mainwnd
