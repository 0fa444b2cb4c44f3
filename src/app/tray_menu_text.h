// The text of the tray menu's one item: the language text of the settings language + "_TRAY_STR_2", or
// "Exit" when that text is empty or missing.
#pragma once

#include <string>

namespace app {

inline constexpr char16_t kTrayExitFallback[] = u"Exit";

std::u16string TrayMenuText(const std::u16string& language_code);

}  // namespace app
