// The renderer side of the page bridge: one per web process, serving every page of that process.
// Everything here runs on the web process's main thread.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "browser/webprocess/gref.h"

namespace nim_comp::renderer {

// The document a native function was installed in.
struct DocumentInfo {
  uint64_t page_id = 0;
  uint64_t frame_id = 0;
};

class CefJSBridge {
 public:
  explicit CefJSBridge(WebKitWebExtension* extension) : extension_(extension) {}
  CefJSBridge(const CefJSBridge&) = delete;
  CefJSBridge& operator=(const CefJSBridge&) = delete;

  // Sends "CallCppFunction" and keeps the callback until its answer comes. False (nothing sent) when the
  // current page-callback id is still pending or the page is gone.
  bool CallCppFunction(const DocumentInfo& document, JSCContext* context, const std::string& function_name,
                       const std::string& params, JSCValue* callback);
  // Makes function callable by the launcher under (name, frame). False when that key is taken; the first
  // registration stays.
  bool RegisterJSFunc(const DocumentInfo& document, JSCContext* context, const std::string& function_name,
                      JSCValue* function);

  // "ExecuteJsCallback": hands the launcher's reply to the waiting page callback, once.
  void ExecuteJSCallbackFunc(int32_t js_callback_id, bool has_error, const std::string& json);
  // "CallJsFunction": runs the function registered in the page's main frame and, when it returns an
  // object, sends its JSON text back as "ExecuteCppCallback".
  void ExecuteJSFunc(uint64_t page_id, const std::string& function_name, const std::string& json,
                     int32_t cpp_callback_id);

  // The frame's document went away (a new one replaced it): its callbacks and functions go with it.
  void ReleaseFrame(uint64_t frame_id);
  // The page went away.
  void ReleasePage(uint64_t page_id);

 private:
  struct PendingCallback {
    DocumentInfo document;
    GRef<JSCContext> context;
    GRef<JSCValue> callback;
  };
  struct RegisteredFunction {
    DocumentInfo document;
    GRef<JSCContext> context;
    GRef<JSCValue> function;
  };

  WebKitWebExtension* extension_;
  int32_t js_callback_id_ = 0;
  std::map<int32_t, PendingCallback> pending_callbacks_;
  std::map<std::pair<std::string, uint64_t>, RegisteredFunction> registered_functions_;
};

// Sends a bridge message through the page to the browser process; false when the page is gone.
bool SendToBrowser(WebKitWebExtension* extension, uint64_t page_id, const char* name, GVariant* parameters);

}  // namespace nim_comp::renderer
