/*
 * Gives each served context two declining globals under the names chosen at Create, plus a fixed
 * `launcher` object of text values and SetConfigInfo. The three functions share one
 * LauncherV8Handler, which holds the router through shared_from_this, so the router outlives any
 * function still reachable. SetConfigInfo takes a context id at its first call and then sends a
 * one-way "CallCppFunction2" through SendQuery, returning that call's request id. ReadFirstLine
 * reads the host override.
 */
#include "browser/webprocess/launcher_router.h"

#include <cctype>
#include <fstream>

#include "browser/bridge_protocol.h"
#include "browser/webprocess/cef_js_bridge.h"
#include "browser/webprocess/gref.h"

namespace nim_comp::renderer {

namespace {

// This name is both the launcher property and the function name sent in the message.
constexpr char kSetConfigInfo[] = "SetConfigInfo";
constexpr char kInvalidArguments[] = "Invalid arguments; expecting a single object";

// One per context, shared by the three functions installed there.
struct LauncherV8Handler {
  // The router is held shared, so each function's copy of the handler keeps the router alive.
  std::shared_ptr<LauncherRendererRouter> router;
  uint64_t page_id = 0;
  int32_t context_id = 0;  // taken at the context's first SetConfigInfo
};

// Calls of cefQuery and cefQueryCancel are declined: nothing is sent and nothing is thrown.
void DeclineCall(GPtrArray*, gpointer) {}

// Takes exactly one string argument. Anything else throws and returns 0. Every call in one
// document shares that document's context id, while a new document gets a new handler and
// therefore a fresh id.
gint SetConfigInfo(GPtrArray* args, gpointer data) {
  auto* handler = static_cast<std::shared_ptr<LauncherV8Handler>*>(data)->get();
  JSCContext* context = jsc_context_get_current();
  if (args->len != 1 || !jsc_value_is_string(static_cast<JSCValue*>(args->pdata[0]))) {
    jsc_context_throw(context, kInvalidArguments);
    return 0;
  }
  if (handler->context_id == 0) handler->context_id = handler->router->NextContextId();
  gchar* argument = jsc_value_to_string(static_cast<JSCValue*>(args->pdata[0]));
  int32_t request_id = handler->router->SendQuery(handler->page_id, handler->context_id, ValidUtf8(argument),
                                                  kSetConfigInfo);
  g_free(argument);
  return request_id;
}

// Each function gets its own heap copy of the shared_ptr, freed when that function is collected.
void DeleteHandlerRef(gpointer data) { delete static_cast<std::shared_ptr<LauncherV8Handler>*>(data); }

GRef<JSCValue> NewFunction(JSCContext* context, const std::string& name,
                           const std::shared_ptr<LauncherV8Handler>& handler, GCallback callback, GType result) {
  return GRef<JSCValue>::Adopt(jsc_value_new_function_variadic(
      context, name.c_str(), callback, new std::shared_ptr<LauncherV8Handler>(handler), DeleteHandlerRef, result));
}

// Read-only, not enumerable, not deletable.
void DefineFixed(JSCValue* object, const char* name, JSCValue* value) {
  // Flags of zero leave every property non-writable, non-enumerable and non-configurable, so the
  // page cannot overwrite or remove the globals.
  jsc_value_object_define_property_data(object, name, static_cast<JSCValuePropertyFlags>(0), value);
}

void DefineFixedString(JSCContext* context, JSCValue* object, const char* name, const std::string& text) {
  auto value = GRef<JSCValue>::Adopt(jsc_value_new_string(context, ValidUtf8(text).c_str()));
  DefineFixed(object, name, value.get());
}

}  // namespace

// The file is opened in binary mode, so a CR is kept and erased by hand, wherever it is in the
// line. Only ASCII blanks are trimmed, so bytes of 128 and above stay. For example, "  a.b \r\n"
// gives "a.b".
std::string ReadFirstLine(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  if (!file || !std::getline(file, line)) return {};
  std::erase(line, '\r');
  auto space = [](unsigned char c) { return c < 128 && std::isspace(c); };
  size_t begin = 0, end = line.size();
  while (begin < end && space(line[begin])) ++begin;
  while (end > begin && space(line[end - 1])) --end;
  return line.substr(begin, end - begin);
}

std::shared_ptr<LauncherRendererRouter> LauncherRendererRouter::Create(WebKitWebExtension* extension,
                                                                       LauncherValues values,
                                                                       std::string query_function_name,
                                                                       std::string cancel_function_name) {
  // Empty names would define globals with no usable name, so nullptr is returned instead.
  if (query_function_name.empty() || cancel_function_name.empty()) return nullptr;
  // The constructor is private, so Create is the only maker, and every router is owned by a
  // shared_ptr, as shared_from_this needs.
  return std::shared_ptr<LauncherRendererRouter>(new LauncherRendererRouter(
      extension, std::move(values), std::move(query_function_name), std::move(cancel_function_name)));
}

LauncherRendererRouter::LauncherRendererRouter(WebKitWebExtension* extension, LauncherValues values,
                                               std::string query_function_name, std::string cancel_function_name)
    : extension_(extension),
      values_(std::move(values)),
      query_function_name_(std::move(query_function_name)),
      cancel_function_name_(std::move(cancel_function_name)) {}

void LauncherRendererRouter::OnContextCreated(WebKitWebPage* page, WebKitFrame*, JSCContext* context) {
  auto global = GRef<JSCValue>::Adopt(jsc_context_get_global_object(context));
  // One handler per context, so each document gets its own context id.
  auto handler = std::make_shared<LauncherV8Handler>();
  handler->router = shared_from_this();
  handler->page_id = webkit_web_page_get_id(page);

  auto query = NewFunction(context, query_function_name_, handler, G_CALLBACK(DeclineCall), G_TYPE_NONE);
  auto cancel = NewFunction(context, cancel_function_name_, handler, G_CALLBACK(DeclineCall), G_TYPE_NONE);
  DefineFixed(global.get(), query_function_name_.c_str(), query.get());
  DefineFixed(global.get(), cancel_function_name_.c_str(), cancel.get());

  auto launcher = GRef<JSCValue>::Adopt(jsc_value_new_object(context, nullptr, nullptr));
  std::string host = ReadFirstLine(values_.exe_directory + "host.ha");  // read anew for every document
  // An empty or missing host file falls back to the value handed over at startup.
  DefineFixedString(context, launcher.get(), "host", host.empty() ? values_.page_host : host);
  DefineFixedString(context, launcher.get(), "GameGid", values_.game_gid);
  DefineFixedString(context, launcher.get(), "cid", values_.cid);
  DefineFixedString(context, launcher.get(), "GameProductKey", values_.game_product_key);
  DefineFixedString(context, launcher.get(), "GameProductId", values_.game_product_id);
  // Declared with an int result, so the request id reaches the page as a number.
  auto set_config_info = NewFunction(context, kSetConfigInfo, handler, G_CALLBACK(SetConfigInfo), G_TYPE_INT);
  DefineFixed(launcher.get(), kSetConfigInfo, set_config_info.get());
  DefineFixed(global.get(), "launcher", launcher.get());
}

int32_t LauncherRendererRouter::SendQuery(uint64_t page_id, int32_t context_id, const std::string& argument,
                                          const std::string& function_name) {
  // One request id is taken per call, and it is returned whether or not the page could still be
  // reached.
  int32_t request_id = NextNonZeroId(request_id_);
  // No answer ever comes back for these calls, so nothing is kept about them.
  SendToBrowser(extension_, page_id, kCallCppFunction2,
                g_variant_new(kCallCppFunction2Type, context_id, request_id, "", FALSE, argument.c_str(),
                              ValidUtf8(function_name).c_str()));
  return request_id;
}

// This uses its own counter, separate from the request ids.
int32_t LauncherRendererRouter::NextContextId() { return NextNonZeroId(context_id_); }

}  // namespace nim_comp::renderer
