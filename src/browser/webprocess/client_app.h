// The launcher's application object inside a web process: installs the page bridge (NimCefWebInstance),
// the `launcher` object and the focus notice in the top frame of the launcher's own page, and answers the
// browser process's bridge messages. Other frames and other sites get none of it.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>

#include "browser/page_site.h"
#include "browser/webprocess/cef_js_bridge.h"
#include "browser/webprocess/launcher_router.h"

namespace nim_comp::renderer {

class ClientApp {
 public:
  ClientApp(WebKitWebExtension* extension, PageSite site, LauncherValues values);
  ClientApp(const ClientApp&) = delete;
  ClientApp& operator=(const ClientApp&) = delete;

 private:
  static void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer self);
  static void OnPageGone(gpointer self, GObject* page);
  static gboolean OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer self);
  static void OnWindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer self);

  bool Serves(WebKitFrame* frame) const;
  void InstallBridge(const DocumentInfo& document, JSCContext* context);
  void OnFocusedNodeChanged(uint64_t page_id, bool editable);

  WebKitWebExtension* extension_;
  PageSite site_;
  LauncherValues values_;
  std::shared_ptr<CefJSBridge> bridge_;
  std::shared_ptr<LauncherRendererRouter> router_;  // made for the first context served
  WebKitScriptWorld* focus_world_;                  // private world: the page cannot see or fake its listeners
  bool last_focus_editable_ = false;
};

}  // namespace nim_comp::renderer
