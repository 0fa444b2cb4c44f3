/*
 * Parses the page's JSON argument text into an object, reads typed members from it, and decides
 * what closing the window does.
 */
#include "mainwnd/page_argument.h"

#include "base/json_text.h"

namespace mainwnd {

bool ParsePageArgument(const std::string& text, Json::Value* object) {
  Json::Value root;
  if (!ParseJsonText(text, &root)) return false;
  // A null argument becomes an empty object, so member lookups find nothing instead of failing.
  if (root.isNull()) root = Json::Value(Json::objectValue);
  if (!root.isObject()) return false;
  *object = std::move(root);
  return true;
}

bool StringMember(const Json::Value& object, const char* name, std::string* value) {
  if (!object.isObject() || !object.isMember(name) || !object[name].isString()) return false;
  *value = object[name].asString();
  return true;
}

bool BoolMember(const Json::Value& object, const char* name, bool* value) {
  if (!object.isObject() || !object.isMember(name) || !object[name].isBool()) return false;
  *value = object[name].asBool();
  return true;
}

bool CloseQuits(const std::u16string& preference, const std::string& params) {
  bool quit = preference == u"quit" || preference.empty();
  Json::Value argument;
  bool isClose = false;
  // is_close can only turn quitting on: with a preference of "hide", is_close true makes the close
  // quit, while is_close false leaves it hiding.
  if (ParsePageArgument(params, &argument) && BoolMember(argument, "is_close", &isClose)) quit = isClose || quit;
  return quit;
}

std::string ObjectReply(const Json::Value& object) { return WriteJsonText(object, "") + "\n"; }

}  // namespace mainwnd
