// Entry of the web-process extension: WebKit loads it into every web process of the launcher's context
// and hands over the dictionary the browser process prepared (see bridge_protocol.h).
#include <webkit2/webkit-web-extension.h>

#include "browser/bridge_protocol.h"
#include "browser/webprocess/client_app.h"

namespace {

std::string LookupString(GVariant* dictionary, const char* key) {
  const gchar* value = nullptr;
  if (!g_variant_lookup(dictionary, key, "&s", &value) || !value) return {};
  return value;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               GVariant* data) {
  using namespace nim_comp;
  // Without the launcher's data this is not the launcher's page: nothing is installed.
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_VARDICT)) return;
  renderer::LauncherValues values;
  values.exe_directory = LookupString(data, kInitExeDirectory);
  values.page_host = LookupString(data, kInitPageHost);
  values.game_gid = LookupString(data, kInitGameGid);
  values.cid = LookupString(data, kInitCid);
  values.game_product_key = LookupString(data, kInitGameProductKey);
  values.game_product_id = LookupString(data, kInitGameProductId);
  PageSite site = PageSite::FromPageUrl(LookupString(data, kInitPageUrl));
  // Lives as long as the process.
  new renderer::ClientApp(extension, std::move(site), std::move(values));
}
