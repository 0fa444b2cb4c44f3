// The renderer-side `launcher` object: read-only values the page needs for its own dealings with the
// maker's platform, and launcher.SetConfigInfo, which hands a page configuration to the browser process
// as the one-way message "CallCppFunction2". Also the global functions cefQuery and cefQueryCancel, which
// the launcher does not serve. Runs on the web process's main thread.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <memory>
#include <string>

namespace nim_comp::renderer {

// Values of the `launcher` object that the browser process hands over when it starts the web process.
struct LauncherValues {
  std::string exe_directory;  // folder of "host.ha", with a trailing '/'
  std::string page_host;      // `host` when "host.ha" gives none
  std::string game_gid;
  std::string cid;
  std::string game_product_key;
  std::string game_product_id;
};

class LauncherRendererRouter : public std::enable_shared_from_this<LauncherRendererRouter> {
 public:
  // nullptr when a function name is empty.
  static std::shared_ptr<LauncherRendererRouter> Create(WebKitWebExtension* extension, LauncherValues values,
                                                        std::string query_function_name,
                                                        std::string cancel_function_name);

  // Gives the context cefQuery, cefQueryCancel and `launcher`.
  void OnContextCreated(WebKitWebPage* page, WebKitFrame* frame, JSCContext* context);

  // Sends "CallCppFunction2" for one call and returns its request id.
  int32_t SendQuery(uint64_t page_id, int32_t context_id, const std::string& argument,
                    const std::string& function_name);

  int32_t NextContextId();

 private:
  LauncherRendererRouter(WebKitWebExtension* extension, LauncherValues values, std::string query_function_name,
                         std::string cancel_function_name);

  WebKitWebExtension* extension_;
  LauncherValues values_;
  std::string query_function_name_;
  std::string cancel_function_name_;
  int32_t context_id_ = 0;
  int32_t request_id_ = 0;
};

// "host.ha" rules: the first line, without any CR or LF, trimmed of blanks; empty when the file is
// missing, unreadable or empty.
std::string ReadFirstLine(const std::string& path);

}  // namespace nim_comp::renderer
