// Endpoints, hosts and keys of the deployment: read once from the read-only file "deployment.json" beside
// the executable, never from source literals. No value of a key may reach a log line; parse errors name
// the member, never its value.
#pragma once

#include <array>
#include <string>
#include <utility>

namespace services {

// Four position pairs exchanged in base64 payloads of signed requests and server lists.
using SwapTable = std::array<std::pair<int, int>, 4>;

struct DeploymentConfig {
  // Signed configuration requests.
  std::string request_sign_key;      // enters every request signature; also handed to the page
  SwapTable request_swap_pairs{};    // all eight positions distinct and below 52
  std::string config_default_base;   // built-in configuration server
  std::string config_fallback_base;  // last resort after the server list
  std::string server_list_primary;   // the two locations of the server-list file
  std::string server_list_backup;
  std::string server_list_key;       // verifies the server-list file
  std::string page_host;             // the page's host when "host.ha" names none
  std::string connectivity_probe_host;
  // HTTP tracker.
  std::string tracker_endpoint;
  std::string tracker_key;           // 16 characters
  // Log service, reached through the tracking library.
  std::string tracking_app_key;
  std::string log_endpoint;
  std::string log_project;
  std::string log_logstore;
  std::string log_access_key_id;
  std::string log_access_key_secret;
  // Object store for crash dumps.
  std::string obs_endpoint;          // host[:port], no scheme
  std::string obs_bucket;
  std::string obs_access_key_id;
  std::string obs_secret_key;
  std::string obs_region;
  bool obs_use_https = true;

  // False with *error naming the first missing or malformed member; *out is then untouched.
  static bool Parse(const std::string& text, DeploymentConfig* out, std::string* error);
  static bool LoadFile(const std::string& path, DeploymentConfig* out, std::string* error);
};

inline constexpr char kDeploymentFileName[] = "deployment.json";

// The process's configuration, loaded from the executable's folder on first use. A missing or unusable
// file is logged once and leaves every value empty, so every request fails cleanly.
const DeploymentConfig& Deployment();

// Replaces the process's configuration. Only before the services are first used (start-up, tests).
void SetDeployment(const DeploymentConfig& config);

}  // namespace services
