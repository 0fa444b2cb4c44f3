/*
 * Looks up the tray item's language text, falling back to the fixed word when the table yields
 * nothing.
 */
#include "app/tray_menu_text.h"

#include "base/text.h"
#include "toolkit/language.h"

namespace app {

std::u16string TrayMenuText(const std::u16string& language_code) {
  std::u16string text = toolkit::LanguageTable::GetText(Utf16ToUtf8(language_code) + "_TRAY_STR_2");
  return text.empty() ? std::u16string(kTrayExitFallback) : text;
}

}  // namespace app
