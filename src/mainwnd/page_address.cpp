/*
 * Builds the launcher page's default file address and judges whether a configured address may
 * replace it. Both use GLib: Default turns the page's path into a file URI, and IsAllowedOverride
 * parses the candidate, accepting http or https only on a loopback host with no user part, and
 * file only when its decoded path resolves inside the data folder.
 */
#include "mainwnd/page_address.h"

#include <glib.h>

#include <filesystem>

#include "base/text.h"

namespace PageAddress {

std::u16string Default(const std::u16string& data_folder) {
  // data_folder must end in a separator, because the page path is appended to it as it is.
  const std::string path = Utf16ToUtf8(data_folder + u"dist/index.html");
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // GLib gives no URI for a relative path or one it cannot convert, so the fallback joins the text
  // unescaped.
  if (!uri) return u"file://" + data_folder + u"dist/index.html";
  std::u16string address = Utf8ToUtf16(uri);
  g_free(uri);
  return address;
}

namespace {

// Only these exact spellings count as loopback; any other form of a loopback address is refused.
bool IsLoopbackHost(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "[::1]" || host == "localhost";
}

// Whether path lies inside folder once both are made absolute and "."/".." are resolved.
bool IsInside(const std::string& path, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path file = fs::weakly_canonical(fs::path(path), error);
  if (error) return false;
  fs::path base = fs::weakly_canonical(fs::path(folder), error);
  if (error) return false;
  auto f = file.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++f) {
    if (b->empty()) continue;  // the trailing separator of the folder
    if (f == file.end() || *f != *b) return false;
  }
  // The path needs at least one element beyond the folder, so the folder itself is not inside it.
  return f != file.end();
}

}  // namespace

bool IsAllowedOverride(const std::u16string& url, const std::u16string& data_folder) {
  const std::string text = Utf16ToUtf8(url);
  if (text.empty()) return false;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  const bool has_user = g_uri_get_userinfo(uri) != nullptr;
  g_uri_unref(uri);
  if (scheme == "http" || scheme == "https") return !has_user && IsLoopbackHost(host);
  if (scheme != "file") return false;
  gchar* path = g_filename_from_uri(text.c_str(), nullptr, nullptr);  // refuses remote hosts
  if (!path) return false;
  const bool inside = IsInside(path, Utf16ToUtf8(data_folder));
  g_free(path);
  return inside;
}

}  // namespace PageAddress
