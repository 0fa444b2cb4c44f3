/*
 * Thin wrappers over the JSON library's stream reader and writer that turn text into a value and
 * back, with the indentation chosen per call.
 */
#include "services/json_text.h"

#include <json/reader.h>
#include <json/writer.h>

#include <sstream>

namespace services {

bool ParseJsonText(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  std::istringstream in(text);
  std::string error;
  try {
    // Default builder settings; the error text is collected but not returned.
    return Json::parseFromStream(builder, in, root, &error);
  } catch (const Json::Exception&) {  // nesting deeper than the reader goes
    return false;
  }
}

std::string WriteJsonText(const Json::Value& value, const char* indentation) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = indentation;
  return Json::writeString(builder, value);
}

}  // namespace services
