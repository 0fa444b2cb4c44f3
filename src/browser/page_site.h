// Which documents count as the launcher's own page. The page bridge and the `launcher` object are served
// only to the top frame of a document inside the site of the page the launcher loaded:
// - a local page (file:) covers its own folder and everything below it;
// - any other page covers its scheme, host and port.
// Header-only and GLib-only: the web-process extension applies the same rule.
#pragma once

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace nim_comp {

class PageSite {
 public:
  // A site that holds nothing.
  PageSite() = default;

  // The site of the page at url; an address that does not parse gives the empty site.
  static PageSite FromPageUrl(const std::string& url) {
    PageSite site;
    Parts parts;
    if (!Parse(url, parts)) return site;
    if (parts.scheme == "file") {
      auto slash = parts.path.rfind('/');
      if (slash == std::string::npos) return site;
      parts.path.resize(slash + 1);
    } else if (parts.host.empty()) {
      return site;  // about:, data: and the like have no site of their own
    }
    site.parts_ = parts;
    site.valid_ = true;
    return site;
  }

  bool empty() const { return !valid_; }

  bool Contains(const std::string& url) const {
    Parts parts;
    if (!valid_ || !Parse(url, parts) || parts.scheme != parts_.scheme) return false;
    if (parts_.scheme == "file")
      return parts.host == parts_.host && parts.path.compare(0, parts_.path.size(), parts_.path) == 0;
    return parts.host == parts_.host && parts.port == parts_.port;
  }

 private:
  struct Parts {
    std::string scheme, host, path;
    int port = -1;
  };

  static bool Parse(const std::string& url, Parts& parts) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);  // removes "." and ".." segments
    if (!uri) return false;
    parts.scheme = g_uri_get_scheme(uri);
    parts.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    parts.path = g_uri_get_path(uri);
    parts.port = g_uri_get_port(uri);
    g_uri_unref(uri);
    std::transform(parts.host.begin(), parts.host.end(), parts.host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (parts.scheme == "file") {
      if (parts.host == "localhost") parts.host.clear();
      // "file:////home/..." and "file:///home/..." name the same file
      parts.path.erase(std::unique(parts.path.begin(), parts.path.end(),
                                   [](char a, char b) { return a == '/' && b == '/'; }),
                       parts.path.end());
      if (parts.path.empty() || parts.path[0] != '/') return false;
    } else if (parts.port == -1) {
      if (parts.scheme == "http") parts.port = 80;
      if (parts.scheme == "https") parts.port = 443;
    }
    return true;
  }

  Parts parts_;
  bool valid_ = false;
};

}  // namespace nim_comp
