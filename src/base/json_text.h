// Parsing JSON text that comes from files or peers.
#pragma once

#include <json/json.h>

#include <string>
#include <string_view>

// Parses text with the reader's default settings. False for text that is not JSON, nesting deeper than
// the reader allows included (the reader throws for that; the exception never leaves here); *errors
// (when given) then holds the reason and *root what was read before the error.
bool ParseJsonText(std::string_view text, Json::Value* root, std::string* errors = nullptr);
