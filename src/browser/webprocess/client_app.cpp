/*
 * Puts the launcher's page bridge into every document whose main frame belongs to the launcher's
 * site, and carries the browser process's bridge messages to the one CefJSBridge shared by all
 * pages of the process. When a window object is cleared, the frame's old bridge state is released
 * first. A served frame then gets NimCefWebInstance, whose call and register reach NativeCall and
 * NativeRegister, and the router is made on first use so it can add its globals. The frame also
 * gets a focus script in a private script world that reports editability changes to the browser.
 * At page creation, a weak reference is set so that the bridge drops the page's state once the
 * page is finalized.
 */
#include "browser/webprocess/client_app.h"

#include <cstdio>

#include "browser/bridge_protocol.h"

namespace nim_comp::renderer {

namespace {

// Thrown into the page when call or register gets arguments of the wrong kind.
constexpr char kInvalidArguments[] = "Invalid arguments.";

// Defines NimCefWebInstance; the completion value is the function that binds the natives into it, so the
// natives themselves stay out of the page's reach.
constexpr char kBridgeScript[] = R"JS(
var NimCefWebInstance = {};
((nativeCall, nativeRegister) => {
  NimCefWebInstance.call = (functionName, arg1, arg2) => {
    if (typeof arg1 === 'function') return nativeCall(functionName, arg1);
    return nativeCall(functionName, JSON.stringify(arg1), arg2);
  };
  NimCefWebInstance.register = (functionName, callback) => nativeRegister(functionName, callback);
})
)JS";

// Runs in the private world; `report` is told whether the focused node is editable after each change.
constexpr char kFocusScript[] = R"JS(
((report) => {
  const notText = ['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit'];
  const editable = (node) => !!node && (node.isContentEditable || node.localName === 'textarea' ||
      (node.localName === 'input' && !notText.includes(node.type)));
  const check = () => report(editable(document.activeElement));
  document.addEventListener('focusin', check, true);
  document.addEventListener('focusout', () => setTimeout(check, 0), true);
})
)JS";

// Each native function owns its own NativeData through its destroy notify, so the shared bridge
// stays alive as long as any installed function does, and every call knows which page and frame it
// came from.
struct NativeData {
  std::shared_ptr<CefJSBridge> bridge;
  DocumentInfo document;
};

// A page of the application, for signal handlers that outlive the call that set them up.
struct PageRef {
  // A raw pointer: the app is made with new at extension start and lives as long as the process.
  ClientApp* app;
  uint64_t page_id;
};

// There is no bound check here; callers test args->len before indexing.
JSCValue* Arg(GPtrArray* args, guint index) { return static_cast<JSCValue*>(args->pdata[index]); }

// jsc_value_to_string hands back a g-allocated copy, which is freed once converted.
std::string ToUtf8(JSCValue* value) {
  gchar* chars = jsc_value_to_string(value);
  std::string text = ValidUtf8(chars);
  g_free(chars);
  return text;
}

// Two shapes are accepted: (name, callback), which sends "{}", and (name, text, callback). The
// bridge script stringifies a non-function arg1, so call("f", {a:1}, cb) arrives as ("f",
// "{\"a\":1}", cb) and takes the second branch, while call("f", cb) takes the first.
void NativeCall(GPtrArray* args, gpointer data) {
  auto* native = static_cast<NativeData*>(data);
  JSCContext* context = jsc_context_get_current();
  JSCValue* callback = nullptr;
  std::string params;
  if (args->len >= 2 && jsc_value_is_string(Arg(args, 0)) && jsc_value_is_function(Arg(args, 1))) {
    callback = Arg(args, 1);
    params = "{}";
  } else if (args->len >= 3 && jsc_value_is_string(Arg(args, 0)) && jsc_value_is_string(Arg(args, 1)) &&
             jsc_value_is_function(Arg(args, 2))) {
    params = ToUtf8(Arg(args, 1));
    callback = Arg(args, 2);
  } else {
    // The exception is left set on the context, and the page's script sees it as a throw.
    jsc_context_throw(context, kInvalidArguments);
    return;
  }
  std::string name = ToUtf8(Arg(args, 0));
  // Refused when the current callback id is still pending or the page is gone.
  if (!native->bridge->CallCppFunction(native->document, context, name, params, callback))
    jsc_context_throw_printf(context, "Failed to call function %s.", name.c_str());
}

void NativeRegister(GPtrArray* args, gpointer data) {
  auto* native = static_cast<NativeData*>(data);
  JSCContext* context = jsc_context_get_current();
  if (args->len < 2 || !jsc_value_is_string(Arg(args, 0)) || !jsc_value_is_function(Arg(args, 1))) {
    jsc_context_throw(context, kInvalidArguments);
    return;
  }
  // A second register under the same name in the same frame fails, and the first function stays.
  if (!native->bridge->RegisterJSFunc(native->document, context, ToUtf8(Arg(args, 0)), Arg(args, 1)))
    jsc_context_throw(context, "Failed to register function.");
}

// Serves as the GDestroyNotify of function data, so the data is freed when JavaScriptCore collects
// the function value.
template <typename T>
void DeleteData(gpointer data) {
  delete static_cast<T*>(data);
}

// The variadic function gets all its arguments as one GPtrArray and returns nothing to JavaScript.
// Adopt takes the new value's full reference.
GRef<JSCValue> NewNative(JSCContext* context, const char* name, GCallback callback, NativeData* data) {
  return GRef<JSCValue>::Adopt(
      jsc_value_new_function_variadic(context, name, callback, data, DeleteData<NativeData>, G_TYPE_NONE));
}

// Evaluates a script whose completion value is a function and calls it with one or two values.
void RunInstaller(JSCContext* context, const char* script, JSCValue* first, JSCValue* second = nullptr) {
  // The script's completion value is the installer function, so nothing it defines beyond the
  // script's own globals stays reachable.
  auto installer = GRef<JSCValue>::Adopt(jsc_context_evaluate(context, script, -1));
  if (installer && jsc_value_is_function(installer.get())) {
    // The installer's result is not needed, and the GRef releases it at once.
    auto ignored = GRef<JSCValue>::Adopt(
        second ? jsc_value_function_call(installer.get(), JSC_TYPE_VALUE, first, JSC_TYPE_VALUE, second, G_TYPE_NONE)
               : jsc_value_function_call(installer.get(), JSC_TYPE_VALUE, first, G_TYPE_NONE));
  }
  // An exception from either the evaluation or the call is logged and cleared, so the context
  // keeps none after installation.
  if (JSCException* exception = jsc_context_get_exception(context)) {
    std::fprintf(stderr, "quor web process: bridge script failed: %s\n", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
}

}  // namespace

ClientApp::ClientApp(WebKitWebExtension* extension, PageSite site, LauncherValues values)
    : extension_(extension),
      site_(std::move(site)),
      values_(std::move(values)),
      bridge_(std::make_shared<CefJSBridge>(extension)),
      focus_world_(webkit_script_world_new()) {
  // The handler is registered once on the default world, and it fires for each new document of
  // every frame of every page.
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), this);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                   this);
}

void ClientApp::OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer self) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnUserMessage), self);
  // The id is taken now, because the page is already being finalized when OnPageGone runs.
  g_object_weak_ref(G_OBJECT(page), OnPageGone, new PageRef{static_cast<ClientApp*>(self), webkit_web_page_get_id(page)});
}

void ClientApp::OnPageGone(gpointer data, GObject*) {
  auto* page = static_cast<PageRef*>(data);
  page->app->bridge_->ReleasePage(page->page_id);
  delete page;
}

// Returns TRUE for the two bridge messages even when their parameters are malformed, so they count
// as handled. Any other name is left to other handlers.
gboolean ClientApp::OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer self) {
  auto* app = static_cast<ClientApp*>(self);
  const std::string name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (name == kExecuteJsCallback) {
    // The type is checked before g_variant_get, which needs its format to match. The "&s" strings
    // borrow from the message and are used only within this call.
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kExecuteJsCallbackType))) return TRUE;
    gint32 id;
    gboolean has_error;
    const gchar* json;
    g_variant_get(params, "(ib&s)", &id, &has_error, &json);
    app->bridge_->ExecuteJSCallbackFunc(id, has_error, json);
    return TRUE;
  }
  if (name == kCallJsFunction) {
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kCallJsFunctionType))) return TRUE;
    const gchar* function_name;
    const gchar* json;
    gint32 id, frame;
    g_variant_get(params, "(&s&sii)", &function_name, &json, &id, &frame);
    // Only the page id goes on, because ExecuteJSFunc looks the function up in the page's main
    // frame.
    app->bridge_->ExecuteJSFunc(webkit_web_page_get_id(page), function_name, json, id);
    return TRUE;
  }
  return FALSE;
}

bool ClientApp::Serves(WebKitFrame* frame) const {
  const gchar* uri = webkit_frame_get_uri(frame);
  // A frame with no URI yet, or any subframe, is not served.
  return webkit_frame_is_main_frame(frame) && uri && site_.Contains(uri);
}

void ClientApp::OnWindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer self) {
  auto* app = static_cast<ClientApp*>(self);
  DocumentInfo document{webkit_web_page_get_id(page), webkit_frame_get_id(frame)};
  // A new document in this frame: whatever the old one left in the bridge is released with its context.
  app->bridge_->ReleaseFrame(document.frame_id);
  // The release comes before this test, so a frame that navigates off the site still drops its old
  // callbacks.
  if (!app->Serves(frame)) return;

  auto context = GRef<JSCContext>::Adopt(webkit_frame_get_js_context(frame));
  app->InstallBridge(document, context.get());
  // The router is made once, for the first served context, and reused for every later one.
  if (!app->router_) app->router_ = LauncherRendererRouter::Create(app->extension_, app->values_, "cefQuery", "cefQueryCancel");
  if (app->router_) app->router_->OnContextCreated(page, frame, context.get());

  auto focus_context = GRef<JSCContext>::Adopt(webkit_frame_get_js_context_for_script_world(frame, app->focus_world_));
  // The report function owns its PageRef, which DeleteData frees when the function is collected.
  // The unary + turns the capture-less lambda into a plain function pointer for G_CALLBACK.
  auto report = GRef<JSCValue>::Adopt(jsc_value_new_function(
      focus_context.get(), "report",
      G_CALLBACK(+[](gboolean editable, gpointer data) {
        auto* focus = static_cast<PageRef*>(data);
        focus->app->OnFocusedNodeChanged(focus->page_id, editable);
      }),
      new PageRef{app, document.page_id}, DeleteData<PageRef>, G_TYPE_NONE, 1, G_TYPE_BOOLEAN));
  RunInstaller(focus_context.get(), kFocusScript, report.get());
}

void ClientApp::InstallBridge(const DocumentInfo& document, JSCContext* context) {
  // Each native gets its own NativeData, because each destroy notify frees the data of its own
  // function.
  auto call = NewNative(context, "call", G_CALLBACK(NativeCall), new NativeData{bridge_, document});
  auto reg = NewNative(context, "register", G_CALLBACK(NativeRegister), new NativeData{bridge_, document});
  RunInstaller(context, kBridgeScript, call.get(), reg.get());
}

void ClientApp::OnFocusedNodeChanged(uint64_t page_id, bool editable) {
  // Only a change is sent, and the value starts false. Focusing a text input sends true, moving to
  // a button sends false, and a second false in a row sends nothing.
  if (editable == last_focus_editable_) return;
  last_focus_editable_ = editable;
  SendToBrowser(extension_, page_id, kFocusedNodeChanged, g_variant_new(kFocusedNodeChangedType, editable));
}

}  // namespace nim_comp::renderer
