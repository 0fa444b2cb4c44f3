/*
 * Carries calls in both directions over the page channel. ExecuteCppFunc finds a registered
 * function under a lock and runs it on toolkit thread 0 with a reply callback that sends
 * ExecuteJsCallback with the page's callback id; an unknown name is answered at once with an
 * error. CallJSFunction stores the result callback under the next launcher-callback id before
 * sending CallJsFunction, and ExecuteCppCallbackFunc removes it when the page answers and posts it
 * to thread 0. Separate mutexes guard the function map and the callback map.
 */
#include "browser/cef_js_bridge.h"

#include "browser/bridge_protocol.h"
#include "core/log.h"
#include "toolkit/framework_thread.h"

namespace nim_comp {

namespace {

constexpr char kFunctionDoesNotExist[] = "{\"message\":\"Function does not exist.\"}";

void SendReply(PageMessageSink& channel, int32_t js_callback_id, bool has_error, const std::string& json) {
  channel.Send(kExecuteJsCallback, g_variant_new(kExecuteJsCallbackType, js_callback_id, has_error ? TRUE : FALSE,
                                                 ValidUtf8(json).c_str()));
}

}  // namespace

bool CefJSBridge::RegisterCppFunc(const std::string& function_name, CppFunction function, int browser_id) {
  std::lock_guard<std::mutex> lock(functions_mutex_);
  // emplace keeps the first function for a (name, browser id) pair and returns false for any later
  // one.
  return cpp_functions_.emplace(std::make_pair(function_name, browser_id), std::move(function)).second;
}

bool CefJSBridge::ExecuteCppFunc(const std::string& function_name, const std::string& params,
                                 int32_t js_callback_id, int browser_id) {
  CppFunction function;
  {
    std::lock_guard<std::mutex> lock(functions_mutex_);
    auto it = cpp_functions_.find({function_name, browser_id});
    // The function is copied out so it runs without the lock held.
    if (it != cpp_functions_.end()) function = it->second;
  }
  if (!function) {
    SendReply(*channel_, js_callback_id, true, kFunctionDoesNotExist);
    return false;
  }
  // Each reply sends the page's callback id back with the error flag and the JSON text.
  ReplyCallback reply = [channel = channel_, js_callback_id](bool has_error, const std::string& json) {
    SendReply(*channel, js_callback_id, has_error, json);
  };
  bool posted = toolkit::ThreadManager::PostTask(
      toolkit::kThreadMain, [function = std::move(function), params, reply = std::move(reply)] { function(params, reply); });
  if (!posted) LOG(WARNING) << "Page call " << function_name << " dropped: the main thread is not running";
  // True means only that the function was found; a dropped post sends no reply.
  return true;
}

bool CefJSBridge::CallJSFunction(const std::string& function_name, const std::string& json,
                                 JsResultCallback callback) {
  if (!channel_->IsOpen()) return false;
  int32_t id;
  {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    // The next id is refused while a callback is still stored under it, which can happen only
    // after the counter wraps round through 2^32 calls.
    if (cpp_callbacks_.count(cpp_callback_id_)) return false;
    id = AdvanceId(cpp_callback_id_);
    // Stored before sending, so an answer that arrives quickly finds it.
    cpp_callbacks_.emplace(id, std::move(callback));
  }
  // The page never uses the frame argument; the main frame is the only one served.
  channel_->Send(kCallJsFunction, g_variant_new(kCallJsFunctionType, ValidUtf8(function_name).c_str(),
                                                ValidUtf8(json).c_str(), id, 0));
  return true;
}

bool CefJSBridge::ExecuteCppCallbackFunc(int32_t cpp_callback_id, const std::string& json) {
  JsResultCallback callback;
  {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    auto it = cpp_callbacks_.find(cpp_callback_id);
    if (it == cpp_callbacks_.end()) return false;
    callback = std::move(it->second);
    // Erasing makes each id answerable once; a repeated or unknown id returns false.
    cpp_callbacks_.erase(it);
  }
  // An empty callback is dropped without posting.
  if (callback) toolkit::ThreadManager::PostTask(toolkit::kThreadMain, [callback = std::move(callback), json] { callback(json); });
  return true;
}

}  // namespace nim_comp
