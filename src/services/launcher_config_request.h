// LauncherConfigRequest: the single road to the platform's configuration server.
//
// Post hands a finished (signed) body and a callback over; the callback is called once with
// (200, answer) or with the last failure (HTTP status and body, or the HTTP client's error number and
// text, or (0, "") when the last attempt could not even start).
//
// When "host.ha" beside the executable names a server, that server alone is asked. Otherwise a request
// fails over: the server that answered last (if any), the built-in default server, then the servers of a
// signed server-list file fetched once per process from a primary and a backup location, and last a fixed
// fallback address. The list is fetched only when a request has run out of other candidates.
//
// Threads: every piece of request state lives on the browser UI thread, the thread that dispatches HTTP
// answers. Post may be called from any thread; it hands the request over to that thread. Callbacks
// therefore run on the browser UI thread (or, when no such thread runs, at once on the caller's thread
// with (0, "")). No lock is held while a callback runs.
#pragma once

#include <json/value.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace services {

class LauncherConfigRequest {
 public:
  using Callback = std::function<void(int code, const std::string& body)>;

  struct Server {
    std::string base;  // base URL (normalised when it came from the server list)
    int timeout_ms = 5000;
    bool isDefault = false;
  };

  // Where the servers are; by default from the deployment configuration.
  struct Endpoints {
    std::string default_base;
    std::string fallback_base;
    std::string primary_list;
    std::string backup_list;
    std::string list_key;
    static Endpoints FromDeployment();
  };

  // Time limits handed to the HTTP client; tests shorten them.
  struct Timing {
    int default_timeout_ms = 5000;   // "host.ha", default server, entries without a usable timeout
    int fallback_timeout_ms = 3000;  // the fallback server
  };

  // Returns the first line of "host.ha" (empty: failover mode).
  using HostReader = std::function<std::string()>;

  // The process-wide instance: deployment endpoints, "host.ha" beside the executable.
  static LauncherConfigRequest& GetInstance();

  LauncherConfigRequest(Endpoints endpoints, Timing timing, HostReader read_host);
  ~LauncherConfigRequest();
  LauncherConfigRequest(const LauncherConfigRequest&) = delete;
  LauncherConfigRequest& operator=(const LauncherConfigRequest&) = delete;

  void Post(const std::string& body, Callback callback);

  // Trims, drops every trailing "/", and puts "https://" in front of a text without "://".
  static std::string NormalizeBaseUrl(const std::string& base);
  // The normalised base + "/pc/launcher/config/page" (not appended twice); empty for an empty base.
  static std::string BuildConfigUrl(const std::string& base);
  // Seconds (a whole JSON number or a string of digits, 1 to 2147483) as milliseconds; else fallback_ms.
  static int ParseTimeoutMs(const Json::Value& value, int fallback_ms = 5000);
  // Verifies and decodes a server-list file; false when the signature, encoding or JSON is wrong or no
  // usable entry is left. Entries without a usable timeout get default_timeout_ms.
  static bool ParseServerList(const std::string& text, const std::string& list_key, int default_timeout_ms,
                              std::vector<Server>* servers);

  // Snapshots for inspection; only meaningful on the browser UI thread.
  std::string preferred() const;
  std::vector<Server> servers() const;
  bool loaded() const;

 private:
  struct Core;
  struct RequestState;
  std::shared_ptr<Core> core_;
};

}  // namespace services
