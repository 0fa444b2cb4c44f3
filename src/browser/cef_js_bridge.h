// The browser side of the page bridge, one per browser control: the functions the launcher registered for
// the page, and the launcher's calls of page functions still waiting for their result.
//
// Registration and calls of page functions come from toolkit thread 0 (or any thread); page messages are
// handled on the browser UI thread. Both tables are locked; no callback runs while a table is held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "browser/page_channel.h"

namespace nim_comp {

// Answers a page call once: has_error and a JSON text (UTF-8). May be called later and from any thread.
using ReplyCallback = std::function<void(bool has_error, const std::string& json)>;
// A page-callable function: the page's argument as JSON text (UTF-8, "{}" when the page passed none) and the
// reply. Runs on toolkit thread 0.
using CppFunction = std::function<void(const std::string& params, ReplyCallback reply)>;
// Receives what a page function returned, as JSON text (UTF-8). Runs on toolkit thread 0.
using JsResultCallback = std::function<void(const std::string& json)>;

class CefJSBridge {
 public:
  explicit CefJSBridge(std::shared_ptr<PageMessageSink> channel) : channel_(std::move(channel)) {}
  CefJSBridge(const CefJSBridge&) = delete;
  CefJSBridge& operator=(const CefJSBridge&) = delete;

  // False when the name is already registered for the browser; the first registration stays.
  bool RegisterCppFunc(const std::string& function_name, CppFunction function, int browser_id);

  // "CallCppFunction" from the page (browser UI thread). An unknown name is answered at once with the
  // not-exist reply and gives false; a known one is posted to toolkit thread 0 and gives true.
  bool ExecuteCppFunc(const std::string& function_name, const std::string& params, int32_t js_callback_id,
                      int browser_id);

  // Sends "CallJsFunction". False, nothing sent and the callback dropped, when the current launcher-callback
  // id is still waiting for its result or the page cannot be reached.
  bool CallJSFunction(const std::string& function_name, const std::string& json, JsResultCallback callback);

  // "ExecuteCppCallback" from the page: the waiting callback, if any, is posted to toolkit thread 0 once.
  bool ExecuteCppCallbackFunc(int32_t cpp_callback_id, const std::string& json);

 private:
  std::shared_ptr<PageMessageSink> channel_;

  std::mutex functions_mutex_;
  std::map<std::pair<std::string, int>, CppFunction> cpp_functions_;

  std::mutex callbacks_mutex_;
  int32_t cpp_callback_id_ = 0;
  std::map<int32_t, JsResultCallback> cpp_callbacks_;
};

}  // namespace nim_comp
