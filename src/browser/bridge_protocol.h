// The page bridge's process messages, shared by the browser process and the web-process extension.
// Every message is a WebKitUserMessage whose parameters are one GVariant tuple, in the order below.
// Header-only and GLib-only, because the web-process extension links nothing else of the launcher.
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>

namespace nim_comp {

// renderer -> browser: function name, argument JSON text, page-callback id
inline constexpr char kCallCppFunction[] = "CallCppFunction";
inline constexpr char kCallCppFunctionType[] = "(ssi)";
// browser -> renderer: page-callback id, has_error, reply JSON text
inline constexpr char kExecuteJsCallback[] = "ExecuteJsCallback";
inline constexpr char kExecuteJsCallbackType[] = "(ibs)";
// browser -> renderer: page function name, argument JSON text, launcher-callback id, target frame (unused)
inline constexpr char kCallJsFunction[] = "CallJsFunction";
inline constexpr char kCallJsFunctionType[] = "(ssii)";
// renderer -> browser: result JSON text, launcher-callback id
inline constexpr char kExecuteCppCallback[] = "ExecuteCppCallback";
inline constexpr char kExecuteCppCallbackType[] = "(si)";
// renderer -> browser: the focused node is editable
inline constexpr char kFocusedNodeChanged[] = "FocusedNodeChanged";
inline constexpr char kFocusedNodeChangedType[] = "(b)";
// renderer -> browser: context id, request id, "", false, argument, function name
inline constexpr char kCallCppFunction2[] = "CallCppFunction2";
inline constexpr char kCallCppFunction2Type[] = "(iisbss)";

// Keys of the dictionary (a{sv}) the browser process hands to every web process it starts.
inline constexpr char kInitExeDirectory[] = "exe_dir";   // s: folder that holds "host.ha", with a trailing '/'
inline constexpr char kInitPageUrl[] = "page_url";       // s: the address the launcher loaded
inline constexpr char kInitPageHost[] = "host";          // s: page host used when "host.ha" gives none
inline constexpr char kInitGameGid[] = "GameGid";        // s
inline constexpr char kInitCid[] = "cid";                // s
inline constexpr char kInitGameProductKey[] = "GameProductKey";  // s
inline constexpr char kInitGameProductId[] = "GameProductId";    // s

// Whether a message's parameters are the tuple its type string names; the web process is not trusted to
// send what the name promises, and reading a tuple of another type would abort.
inline bool HasBridgeParameters(GVariant* parameters, const char* type) {
  return parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(type));
}

// GVariant strings must be valid UTF-8; anything else would be refused by GLib, so ill-formed bytes become
// U+FFFD. Text stops at an embedded NUL, as it does in every GVariant string.
inline std::string ValidUtf8(const char* text) {
  if (!text) return {};
  if (g_utf8_validate(text, -1, nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text, -1);
  std::string result(valid);
  g_free(valid);
  return result;
}
inline std::string ValidUtf8(const std::string& text) { return ValidUtf8(text.c_str()); }

// The next value of a bridge counter that never hands out 0: add one, wrapping like the 32-bit integer it
// is; a counter at -1 moves to 1.
inline int32_t NextNonZeroId(int32_t& counter) {
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
  if (counter == 0) counter = 1;
  return counter;
}

// One step of a counter that may reach 0 (the page- and launcher-callback ids), wrapping at 32 bits.
inline int32_t AdvanceId(int32_t& counter) {
  int32_t used = counter;
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
  return used;
}

}  // namespace nim_comp
