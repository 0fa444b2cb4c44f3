/*
 * Reads the first set locale variable and reshapes it into a language tag.
 */
#include "platform/locale.h"

#include <cstdlib>

namespace platform {

std::string UserLocaleName() {
  std::string name;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(variable);
    if (value != nullptr && value[0] != '\0') {
      name = value;
      break;
    }
  }
  // "pt_BR.UTF-8@euro" is cut to "pt_BR", then becomes "pt-BR"; npos keeps the whole text.
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return {};
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

}  // namespace platform
