// Reading the page's argument text and writing object replies, the same way for every page function.
#pragma once

#include <json/value.h>

#include <string>

namespace mainwnd {

// Parses the argument (comments allowed). True with *object set when the text is a JSON object, or null
// (read as an object without members); false for text that does not parse or is another JSON type.
bool ParsePageArgument(const std::string& text, Json::Value* object);

// A member of the parsed argument, present with the named type.
bool StringMember(const Json::Value& object, const char* name, std::string* value);
bool BoolMember(const Json::Value& object, const char* name, bool* value);

// What "WndClose" does: quit when the close preference is "quit" or empty, or when the argument's
// "is_close" is true; otherwise the window only hides.
bool CloseQuits(const std::u16string& preference, const std::string& params);

// An object reply: one line, members by name, a line feed at the end.
std::string ObjectReply(const Json::Value& object);

}  // namespace mainwnd
