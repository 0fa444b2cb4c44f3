// The browser control: one web view filling an undecorated top-level GTK window, with the page bridge.
//
// Create, destroy and use it on the browser UI thread, except RegisterCppFunc and CallJSFunction, which any
// thread may call (the main window calls them on toolkit thread 0). Load callbacks run on toolkit thread 0;
// the named-call callback runs on the browser UI thread.
//
//   control->AttachLoadStart([this] { RegisterPageFunctions(); });
//   control->RegisterCppFunc(u"GetVersion", ToWeakCallback([this](const std::string& params,
//                                                                 nim_comp::ReplyCallback reply) { ... }));
//   control->CallJSFunction(u"NotifyWeb", text, [](const std::string& result) { ... });
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "browser/cef_js_bridge.h"
#include "browser/page_site.h"
#include "toolkit/weak_callback.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserMessage WebKitUserMessage;

namespace nim_comp {

class CefControlBase : public toolkit::SupportWeakCallback {
 public:
  // Receives "CallCppFunction2": (function name, argument).
  using NamedCallCallback = std::function<void(const std::u16string& function_name, const std::u16string& argument)>;

  CefControlBase();
  ~CefControlBase() override;
  CefControlBase(const CefControlBase&) = delete;
  CefControlBase& operator=(const CefControlBase&) = delete;

  // Creates the window (hidden) and its browser. False when the engine has not started or a browser exists.
  bool CreateBrowser(const std::u16string& title, int width, int height);
  // Destroys the window and the browser; the control can be deleted afterwards.
  void CloseBrowser();
  bool HasBrowser() const { return channel_->IsOpen(); }

  // The top-level window and the web view (nullptr without a browser), for showing, hiding, moving.
  GtkWindow* GetWindow() const;
  WebKitWebView* GetWebView() const { return view_; }

  // Loads the address; its site becomes the one the bridge serves (see page_site.h).
  void LoadURL(const std::u16string& url);
  std::u16string GetURL() const;
  void Refresh();

  // The engine's developer tools for this browser.
  void ShowDevTools();
  void CloseDevTools();

  // Main-frame load start and end, posted to toolkit thread 0 while the control lives. The end receives
  // the HTTP status of the page (0 when it has none, e.g. a local file or a failed load).
  void AttachLoadStart(std::function<void()> callback) { on_load_start_ = std::move(callback); }
  void AttachLoadEnd(std::function<void(int http_status)> callback) { on_load_end_ = std::move(callback); }
  void AttachNamedCall(NamedCallCallback callback) { on_named_call_ = std::move(callback); }

  // Makes function callable by the page under name. False when the control has no browser yet or the
  // name is already registered; the first registration stays.
  bool RegisterCppFunc(const std::u16string& function_name, CppFunction function);
  // Calls the page function registered in the main frame with the JSON argument; the result callback runs
  // on toolkit thread 0 when the page function returns an object. False, nothing sent, when there is no
  // browser, frame_name names a sub-frame (only the main frame is served) or the previous call's id is
  // still pending.
  bool CallJSFunction(const std::u16string& function_name, const std::u16string& json, JsResultCallback callback,
                      const std::u16string& frame_name = u"");

  // The last focus notice of the page: an editable node has the focus.
  bool IsFocusedNodeEditable() const { return focused_node_editable_.load(); }

 private:
  static void OnLoadChanged(WebKitWebView* view, int event, CefControlBase* self);
  static int OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, CefControlBase* self);
  static void OnWebProcessTerminated(WebKitWebView* view, int reason, CefControlBase* self);
  static void OnViewDestroyed(GtkWidget* view, CefControlBase* self);
  void PostToMainThread(std::function<void()> task);
  int LoadStatus() const;

  const int browser_id_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  const std::shared_ptr<PageChannel> channel_;  // open while the browser exists
  const std::shared_ptr<CefJSBridge> bridge_;
  PageSite site_;

  std::function<void()> on_load_start_;
  std::function<void(int)> on_load_end_;
  NamedCallCallback on_named_call_;
  std::atomic<bool> focused_node_editable_{false};
};

}  // namespace nim_comp
