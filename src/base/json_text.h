// JSON text that comes from or goes to files and peers.
#pragma once

#include <json/json.h>

#include <string>
#include <string_view>

// Parses text with the reader's default settings. False for text that is not JSON, nesting deeper than
// the reader allows included (the reader throws for that; the exception never leaves here); *errors
// (when given) then holds the reason and *root what was read before the error.
bool ParseJsonText(std::string_view text, Json::Value* root, std::string* errors = nullptr);

// The value written with the given indentation ("" for one line without spaces).
std::string WriteJsonText(const Json::Value& value, const char* indentation);
