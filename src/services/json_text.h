// JSON text as the online services read and write it: configuration answers, server lists, tracking
// events and the deployment file.
#pragma once

#include <json/value.h>

#include <string>

namespace services {

// Parses text with the reader's default rules (comments allowed). False when the text is not JSON; root
// then holds whatever the reader produced before it stopped.
bool ParseJsonText(const std::string& text, Json::Value* root);

// The value written with the given indentation ("" for one line without spaces).
std::string WriteJsonText(const Json::Value& value, const char* indentation);

}  // namespace services
