// The arguments of the bridge messages the web process sends to the browser process. The web process
// is not trusted: its parameters arrive as serialized GVariant data of any type. The first input byte
// picks the type the data is read as; the browser's checks and reads then run on it as they do on a
// real message, and the page call's argument text is parsed as JSON as its handlers parse it.
#include <glib.h>

#include "base/json_text.h"
#include "base/text.h"
#include "browser/bridge_protocol.h"
#include "fuzz_support.h"

namespace {

void ReadAsTheBrowserDoes(GVariant* parameters) {
  using namespace nim_comp;
  if (HasBridgeParameters(parameters, kCallCppFunctionType)) {
    const gchar *function_name, *params;
    gint32 id;
    g_variant_get(parameters, "(&s&si)", &function_name, &params, &id);
    Utf8ToUtf16(ValidUtf8(function_name));
    Json::Value root;
    ParseJsonText(params, &root);
  } else if (HasBridgeParameters(parameters, kExecuteCppCallbackType)) {
    const gchar* json;
    gint32 id;
    g_variant_get(parameters, "(&si)", &json, &id);
    Json::Value root;
    ParseJsonText(json, &root);
  } else if (HasBridgeParameters(parameters, kFocusedNodeChangedType)) {
    gboolean editable;
    g_variant_get(parameters, "(b)", &editable);
  } else if (HasBridgeParameters(parameters, kCallCppFunction2Type)) {
    const gchar *argument, *function_name;
    g_variant_get(parameters, "(ii&sb&s&s)", nullptr, nullptr, nullptr, nullptr, &argument, &function_name);
    Utf8ToUtf16(function_name);
    Utf8ToUtf16(argument);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SilenceLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kTypes[] = {nim_comp::kCallCppFunctionType, nim_comp::kExecuteCppCallbackType,
                                       nim_comp::kFocusedNodeChangedType, nim_comp::kCallCppFunction2Type,
                                       "(sss)", "s", "(si)"};
  const char* type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  GBytes* bytes = g_bytes_new(data + 1, size - 1);
  GVariant* parameters = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE));
  g_bytes_unref(bytes);
  ReadAsTheBrowserDoes(parameters);
  g_variant_unref(parameters);
  return 0;
}
