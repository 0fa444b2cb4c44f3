/*
 * Wraps the JsonCpp reader and writer. Parsing builds a default CharReader on each call and turns
 * a thrown Json::Exception into false with its message; writing applies the given indentation.
 */
#include "base/json_text.h"

#include <memory>

bool ParseJsonText(std::string_view text, Json::Value* root, std::string* errors) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    return reader->parse(text.data(), text.data() + text.size(), root, errors);
  } catch (const Json::Exception& e) {
    if (errors != nullptr) *errors = e.what();
    return false;
  }
}

std::string WriteJsonText(const Json::Value& value, const char* indentation) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = indentation;
  return Json::writeString(builder, value);
}
