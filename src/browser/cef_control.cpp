/*
 * Hosts one WebKit web view in an undecorated top-level GTK window and routes the page bridge's
 * process messages. CreateBrowser builds the window and view, connects the view's signals with the
 * control as data, opens the page channel and counts the browser with the manager. Destroying the
 * window destroys the view, and the view's destroy handler disconnects the handlers whose data is
 * the control, closes the channel and lowers the count. LoadURL records the page's site before
 * loading. OnUserMessage refuses bridge messages unless the view's current address lies in that
 * site, then unpacks each message by its checked tuple type into the bridge.
 */
#include "browser/cef_control.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/text.h"
#include "browser/bridge_protocol.h"
#include "browser/cef_manager.h"
#include "core/log.h"
#include "toolkit/framework_thread.h"

namespace nim_comp {

namespace {

// Each control takes the next id at construction; the bridge keys page-callable functions by name
// and this id.
std::atomic<int> g_next_browser_id{1};

// Lenient: an unpaired surrogate becomes U+FFFD instead of emptying the text.
std::string ToUtf8(const std::u16string& text) {
  std::string utf8;
  Utf16ToUtf8CString(text.c_str(), &utf8);
  return utf8;
}

// Any other name makes OnUserMessage return FALSE, leaving the message to other handlers.
bool IsBridgeMessage(const std::string& name) {
  return name == kCallCppFunction || name == kExecuteCppCallback || name == kFocusedNodeChanged ||
         name == kCallCppFunction2;
}

}  // namespace

// The bridge shares the channel, so reply callbacks it hands out keep the channel alive on their
// own.
CefControlBase::CefControlBase()
    : browser_id_(g_next_browser_id++),
      channel_(std::make_shared<PageChannel>()),
      bridge_(std::make_shared<CefJSBridge>(channel_)) {}

CefControlBase::~CefControlBase() {
  // Cancelling first keeps posted load callbacks from running on a control being destroyed; the
  // window is destroyed while self is still valid for OnViewDestroyed.
  CancelWeakCallbacks();
  CloseBrowser();
}

bool CefControlBase::CreateBrowser(const std::u16string& title, int width, int height) {
  WebKitWebContext* context = CefManager::GetInstance()->GetWebContext();
  // A control holds at most one browser, and none can be made before the manager has a web
  // context.
  if (view_ || window_ || !context) return false;

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_title(GTK_WINDOW(window_), ToUtf8(title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);

  // The page loads its scripts, style sheets and images by tags, which needs no file access from script:
  // a request from the page to any file, its own folder's included, is refused.
  // The page is small and mostly still, so it is painted without compositing: where there is no GPU
  // (software GL), every composited frame redrew the whole window and its blurs for each progress poll,
  // several times the CPU of the download itself; painted, only the changed parts are redrawn.
  WebKitSettings* settings = webkit_settings_new_with_settings("allow-file-access-from-file-urls", FALSE,
                                                               "allow-universal-access-from-file-urls", FALSE,
                                                               "hardware-acceleration-policy",
                                                               WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
                                                               nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  // Every handler but load-failed gets this as its data, which is how OnViewDestroyed finds and
  // disconnects them.
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
                     CefManager::GetInstance()->WriteEngineLog(std::string("load failed: ") + uri + ": " +
                                                               error->message);
                     // FALSE lets other handlers and the default handling of the failed load run.
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(OnUserMessage), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(OnViewDestroyed), this);
  // Opening the channel is what makes HasBrowser true and RegisterCppFunc accept functions.
  channel_->Open(view_);
  // Balanced by SubBrowserCount in OnViewDestroyed.
  CefManager::GetInstance()->AddBrowserCount();
  return true;
}

void CefControlBase::CloseBrowser() {
  // OnViewDestroyed clears window_, so a second call does nothing.
  if (window_) gtk_widget_destroy(window_);  // takes the view with it (OnViewDestroyed)
}

void CefControlBase::OnViewDestroyed(GtkWidget* view, CefControlBase* self) {
  // After this no signal of the view reaches self, and the closed channel makes HasBrowser false.
  g_signal_handlers_disconnect_by_data(view, self);
  self->channel_->Close();
  self->view_ = nullptr;
  self->window_ = nullptr;
  CefManager::GetInstance()->SubBrowserCount();
}

GtkWindow* CefControlBase::GetWindow() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

void CefControlBase::LoadURL(const std::u16string& url) {
  if (!view_) return;
  std::string address = ToUtf8(url);
  // OnUserMessage later checks the view's current address against this site.
  site_ = PageSite::FromPageUrl(address);
  // Before the load: a web process started for it must already know the page.
  CefManager::GetInstance()->SetPageUrl(address);
  webkit_web_view_load_uri(view_, address.c_str());
}

std::u16string CefControlBase::GetURL() const {
  const gchar* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  // Strict conversion: an address with malformed UTF-8 comes back empty.
  return uri ? Utf8ToUtf16(uri) : std::u16string();
}

void CefControlBase::Refresh() {
  if (view_) webkit_web_view_reload(view_);
}

void CefControlBase::ShowDevTools() {
  if (!view_) return;
  // Developer extras are switched on only when the tools are first asked for.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
  webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
}

void CefControlBase::CloseDevTools() {
  if (view_) webkit_web_inspector_close(webkit_web_view_get_inspector(view_));
}

bool CefControlBase::RegisterCppFunc(const std::u16string& function_name, CppFunction function) {
  // Functions can be registered only between CreateBrowser and the view's destruction.
  if (!channel_->IsOpen()) return false;
  return bridge_->RegisterCppFunc(ToUtf8(function_name), std::move(function), browser_id_);
}

bool CefControlBase::CallJSFunction(const std::u16string& function_name, const std::u16string& json,
                                    JsResultCallback callback, const std::u16string& frame_name) {
  // Sub-frame targets are refused before anything is sent.
  if (!frame_name.empty()) return false;
  return bridge_->CallJSFunction(ToUtf8(function_name), ToUtf8(json), std::move(callback));
}

void CefControlBase::PostToMainThread(std::function<void()> task) {
  // The weak wrapper keeps the task from running once the control has cancelled its weak
  // callbacks; an empty task is not posted.
  if (task) toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback(std::move(task)));
}

int CefControlBase::LoadStatus() const {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view_);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  // 0 when there is no main resource or no response, as for a local file or a failed load.
  return response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
}

void CefControlBase::OnLoadChanged(WebKitWebView*, int event, CefControlBase* self) {
  if (event == WEBKIT_LOAD_STARTED) {
    self->PostToMainThread(self->on_load_start_);
  } else if (event == WEBKIT_LOAD_FINISHED && self->on_load_end_) {
    // The status is read now, on the UI thread, and a copy of the callback is posted, so a later
    // AttachLoadEnd does not change this call.
    self->PostToMainThread([callback = self->on_load_end_, status = self->LoadStatus()] { callback(status); });
  }
}

int CefControlBase::OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, CefControlBase* self) {
  const std::string name = webkit_user_message_get_name(message);
  if (!IsBridgeMessage(name)) return FALSE;
  const gchar* uri = webkit_web_view_get_uri(view);
  if (!uri || !self->site_.Contains(uri)) {
    LOG(WARNING) << "Bridge message " << name << " refused: the browser does not show the launcher's page";
    // A refused bridge message still returns TRUE, so no other handler sees it.
    return TRUE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // Each branch checks the tuple type before g_variant_get, since reading a tuple of another type
  // would abort; the &s strings point into parameters and are copied by the bridge.
  if (name == kCallCppFunction && HasBridgeParameters(parameters, kCallCppFunctionType)) {
    const gchar *function_name, *params;
    gint32 js_callback_id;
    g_variant_get(parameters, "(&s&si)", &function_name, &params, &js_callback_id);
    self->bridge_->ExecuteCppFunc(function_name, params, js_callback_id, self->browser_id_);
  } else if (name == kExecuteCppCallback && HasBridgeParameters(parameters, kExecuteCppCallbackType)) {
    const gchar* json;
    gint32 cpp_callback_id;
    g_variant_get(parameters, "(&si)", &json, &cpp_callback_id);
    self->bridge_->ExecuteCppCallbackFunc(cpp_callback_id, json);
  } else if (name == kFocusedNodeChanged && HasBridgeParameters(parameters, kFocusedNodeChangedType)) {
    gboolean editable;
    g_variant_get(parameters, "(b)", &editable);
    // Stored for IsFocusedNodeEditable; nothing else reacts to it.
    self->focused_node_editable_ = editable;
  } else if (name == kCallCppFunction2 && HasBridgeParameters(parameters, kCallCppFunction2Type)) {
    // Only the argument (4) and the function name (5) are read.
    const gchar *argument, *function_name;
    // The null pointers skip the two integers, the empty string and the boolean.
    g_variant_get(parameters, "(ii&sb&s&s)", nullptr, nullptr, nullptr, nullptr, &argument, &function_name);
    // Runs directly on the browser UI thread, not posted; strict conversion empties malformed
    // text.
    if (self->on_named_call_) self->on_named_call_(Utf8ToUtf16(function_name), Utf8ToUtf16(argument));
  } else {
    // A known name with the wrong tuple is logged and still counted as handled.
    LOG(WARNING) << "Bridge message " << name << " ignored: unexpected arguments";
  }
  return TRUE;
}

void CefControlBase::OnWebProcessTerminated(WebKitWebView*, int reason, CefControlBase*) {
  std::string why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                                         ? "exceeded its memory limit"
                                                                         : "was ended";
  // Only logs; nothing here reloads the page or recreates the view.
  LOG(WARNING) << "The page's web process " << why;
  CefManager::GetInstance()->WriteEngineLog("web process " + why);
}

}  // namespace nim_comp
