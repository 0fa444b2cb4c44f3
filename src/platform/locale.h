// The user's locale as the environment gives it.
#pragma once

#include <string>

namespace platform {

// The locale that governs messages (LC_ALL, else LC_MESSAGES, else LANG) in the form "zh-CN": the codeset
// and modifier dropped, '_' turned into '-'. Empty when none is set or it is "C" or "POSIX".
std::string UserLocaleName();

}  // namespace platform
