/*
 * Web-process side of the bridge: keeps the page's callbacks waiting for C++ results by callback
 * id, and the page's registered functions by name and frame. CallCppFunction sends the call and
 * stores the callback, which ExecuteJSCallbackFunc runs and removes when the answer arrives.
 * ExecuteJSFunc calls a registered function and sends an object result back as JSON. ReleaseFrame
 * and ReleasePage drop entries when documents go, and JSON is converted with the page's own JSON
 * object.
 */
#include "browser/webprocess/cef_js_bridge.h"

#include <algorithm>

#include "browser/bridge_protocol.h"

namespace nim_comp::renderer {

namespace {

// A script error raised while the bridge runs page code is the page's own; it must not stay pending in the
// context, where it would be taken for the result of the next call.
void ClearException(JSCContext* context) {
  // Runs after every call into page code, whether or not it threw.
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
}

// The page's own JSON.parse; text that is not JSON reaches the page as the string itself.
GRef<JSCValue> ParseWithPageJson(JSCContext* context, const std::string& text) {
  auto global = GRef<JSCValue>::Adopt(jsc_context_get_global_object(context));
  auto json = GRef<JSCValue>::Adopt(jsc_value_object_get_property(global.get(), "JSON"));
  auto parsed = GRef<JSCValue>::Adopt(
      jsc_value_object_invoke_method(json.get(), "parse", G_TYPE_STRING, text.c_str(), G_TYPE_NONE));
  // Text that is not JSON, such as abc, reaches the page as the string "abc"; "{}" becomes an
  // empty object.
  if (jsc_context_get_exception(context)) {
    jsc_context_clear_exception(context);
    return GRef<JSCValue>::Adopt(jsc_value_new_string(context, text.c_str()));
  }
  return parsed;
}

// JSON.stringify(value) when that gives a string.
bool StringifyWithPageJson(JSCContext* context, JSCValue* value, std::string& text) {
  auto global = GRef<JSCValue>::Adopt(jsc_context_get_global_object(context));
  auto json = GRef<JSCValue>::Adopt(jsc_value_object_get_property(global.get(), "JSON"));
  auto result = GRef<JSCValue>::Adopt(
      jsc_value_object_invoke_method(json.get(), "stringify", JSC_TYPE_VALUE, value, G_TYPE_NONE));
  if (jsc_context_get_exception(context)) {
    jsc_context_clear_exception(context);
    return false;
  }
  // JSON.stringify gives undefined, not a string, for a value such as undefined or a function, and
  // that counts as failure.
  if (!result || !jsc_value_is_string(result.get())) return false;
  gchar* chars = jsc_value_to_string(result.get());
  text = ValidUtf8(chars);
  g_free(chars);
  return true;
}

}  // namespace

bool SendToBrowser(WebKitWebExtension* extension, uint64_t page_id, const char* name, GVariant* parameters) {
  // Sunk first so the reference is freed by the unref below whether or not the page exists; the
  // message holds its own.
  g_variant_ref_sink(parameters);
  WebKitWebPage* page = webkit_web_extension_get_page(extension, page_id);
  bool sent = false;
  if (page) {
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr, nullptr, nullptr);
    sent = true;
  }
  g_variant_unref(parameters);
  return sent;
}

bool CefJSBridge::CallCppFunction(const DocumentInfo& document, JSCContext* context, const std::string& function_name,
                                  const std::string& params, JSCValue* callback) {
  // When the id about to be used still waits for its answer, nothing is sent and the callback is
  // not stored.
  if (pending_callbacks_.count(js_callback_id_)) return false;
  int32_t id = js_callback_id_;
  GVariant* message = g_variant_new(kCallCppFunctionType, ValidUtf8(function_name).c_str(),
                                    ValidUtf8(params).c_str(), id);
  if (!webkit_web_extension_get_page(extension_, document.page_id)) {
    // The message was never sent, so sinking and dropping it frees it.
    g_variant_unref(g_variant_ref_sink(message));
    return false;
  }
  // Advanced only after the page is known to exist, so a failed call leaves the id for the next
  // one.
  AdvanceId(js_callback_id_);
  // Shared references keep the context and callback alive until the answer or a release removes
  // the entry.
  pending_callbacks_[id] = {document, GRef<JSCContext>::Share(context), GRef<JSCValue>::Share(callback)};
  return SendToBrowser(extension_, document.page_id, kCallCppFunction, message);
}

bool CefJSBridge::RegisterJSFunc(const DocumentInfo& document, JSCContext* context, const std::string& function_name,
                                 JSCValue* function) {
  auto key = std::make_pair(function_name, document.frame_id);
  // The first registration of a name in a frame stays; a second one returns false.
  if (registered_functions_.count(key)) return false;
  registered_functions_[key] = {document, GRef<JSCContext>::Share(context), GRef<JSCValue>::Share(function)};
  return true;
}

void CefJSBridge::ExecuteJSCallbackFunc(int32_t js_callback_id, bool has_error, const std::string& json) {
  auto it = pending_callbacks_.find(js_callback_id);
  if (it == pending_callbacks_.end()) return;
  // Out of the table before the page runs: the callback may call the bridge again.
  PendingCallback pending = std::move(it->second);
  pending_callbacks_.erase(it);

  JSCContext* context = pending.context.get();
  GRef<JSCValue> value = ParseWithPageJson(context, json);
  // The page callback receives (has_error, parsed value); what it returns is ignored.
  auto ignored = GRef<JSCValue>::Adopt(jsc_value_function_call(pending.callback.get(), G_TYPE_BOOLEAN, has_error,
                                                                JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
  ClearException(context);
}

void CefJSBridge::ExecuteJSFunc(uint64_t page_id, const std::string& function_name, const std::string& json,
                                int32_t cpp_callback_id) {
  // Functions are registered only from the top frame, so the page's entry under this name is the main frame's.
  auto it = std::find_if(registered_functions_.begin(), registered_functions_.end(), [&](const auto& entry) {
    // Linear search; the map is ordered by name, then frame id, so the first match in that order
    // is used.
    return entry.first.first == function_name && entry.second.document.page_id == page_id;
  });
  if (it == registered_functions_.end()) return;
  // A copy with its own references, so erasing the entry during the call leaves the function and
  // context alive.
  RegisteredFunction function = it->second;  // the page function may register or release while it runs

  JSCContext* context = function.context.get();
  GRef<JSCValue> argument = ParseWithPageJson(context, json);
  auto result = GRef<JSCValue>::Adopt(
      jsc_value_function_call(function.function.get(), JSC_TYPE_VALUE, argument.get(), G_TYPE_NONE));
  // A call that threw sends no reply to the browser.
  if (jsc_context_get_exception(context)) {
    jsc_context_clear_exception(context);
    return;
  }
  std::string text;
  // Only an object result is answered; a number, a string or null sends nothing back.
  if (!result || !jsc_value_is_object(result.get()) || !StringifyWithPageJson(context, result.get(), text)) return;
  SendToBrowser(extension_, function.document.page_id, kExecuteCppCallback,
                g_variant_new(kExecuteCppCallbackType, text.c_str(), cpp_callback_id));
}

void CefJSBridge::ReleaseFrame(uint64_t frame_id) {
  // Pending callbacks are matched by the document's frame, registrations by the frame in their
  // key.
  std::erase_if(pending_callbacks_, [&](const auto& entry) { return entry.second.document.frame_id == frame_id; });
  std::erase_if(registered_functions_, [&](const auto& entry) { return entry.first.second == frame_id; });
}

void CefJSBridge::ReleasePage(uint64_t page_id) {
  std::erase_if(pending_callbacks_, [&](const auto& entry) { return entry.second.document.page_id == page_id; });
  std::erase_if(registered_functions_, [&](const auto& entry) { return entry.second.document.page_id == page_id; });
}

}  // namespace nim_comp::renderer
