/*
 * Turns the deployment JSON into a DeploymentConfig and keeps one copy for the whole process.
 * Parse checks each member through Reader, which stops at the first missing or mistyped one and
 * writes only its name into *error. The swap table and a few keys get further checks, and *out is
 * assigned only once every check has passed. LoadFile reads the file and hands its text to Parse.
 * Deployment() loads the file on its first call, under g_mutex, and returns that same object
 * afterwards; SetDeployment overwrites it, or creates it if there is none yet.
 */
#include "services/deployment_config.h"

#include <json/value.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "base/json_text.h"
#include "base/text.h"
#include "core/folders.h"
#include "core/log.h"

namespace services {

namespace {

// Binds the parsed root and the caller's error string, so every check reports by member name
// alone.
struct Reader {
  const Json::Value& root;
  std::string* error;

  bool String(const char* name, std::string* out) const {
    const Json::Value& value = root[name];
    // jsoncpp's const operator[] yields a null value for an absent key, so a missing member and a
    // non-string one end in the same failure.
    if (!value.isString()) return Fail(name, "missing or not a string");
    *out = value.asString();
    return true;
  }

  bool Fail(const char* name, const char* why) const {
    *error = std::string("\"") + name + "\" " + why;
    return false;
  }
};

bool ReadSwapTable(const Reader& reader, SwapTable* table) {
  const char* name = "request_swap_pairs";
  const Json::Value& pairs = reader.root[name];
  // table->size() is the four pairs of SwapTable, so the array must have exactly four elements.
  if (!pairs.isArray() || pairs.size() != table->size()) return reader.Fail(name, "must hold four pairs");
  std::set<int> seen;
  for (Json::ArrayIndex i = 0; i < pairs.size(); ++i) {
    const Json::Value& pair = pairs[i];
    if (!pair.isArray() || pair.size() != 2 || !pair[0].isInt() || !pair[1].isInt())
      return reader.Fail(name, "must hold pairs of integers");
    int a = pair[0].asInt(), b = pair[1].asInt();
    // seen gathers all eight numbers across the pairs, and insert reports a repeat; for example,
    // [[0,1],[1,5]] fails at the second pair's 1.
    if (a < 0 || a > 51 || b < 0 || b > 51 || !seen.insert(a).second || !seen.insert(b).second)
      return reader.Fail(name, "needs eight distinct positions below 52");
    (*table)[i] = {a, b};
  }
  return true;
}

std::mutex g_mutex;
DeploymentConfig* g_config = nullptr;  // never destroyed: read by threads that may outlive main

}  // namespace

bool DeploymentConfig::Parse(const std::string& text, DeploymentConfig* out, std::string* error) {
  Json::Value root;
  if (!ParseJsonText(text, &root) || !root.isObject()) {
    *error = "not a JSON object";
    return false;
  }
  Reader r{root, error};
  DeploymentConfig c;
  std::string protocol;
  // The && chain stops at the first false, so only the first bad member is named and later members
  // are not read.
  bool ok = r.String("request_sign_key", &c.request_sign_key) && ReadSwapTable(r, &c.request_swap_pairs) &&
            r.String("config_default_base", &c.config_default_base) &&
            r.String("config_fallback_base", &c.config_fallback_base) &&
            r.String("server_list_primary", &c.server_list_primary) &&
            r.String("server_list_backup", &c.server_list_backup) &&
            r.String("server_list_key", &c.server_list_key) && r.String("page_host", &c.page_host) &&
            r.String("connectivity_probe_host", &c.connectivity_probe_host) &&
            r.String("tracker_endpoint", &c.tracker_endpoint) && r.String("tracker_key", &c.tracker_key) &&
            r.String("tracking_app_key", &c.tracking_app_key) && r.String("log_endpoint", &c.log_endpoint) &&
            r.String("log_project", &c.log_project) && r.String("log_logstore", &c.log_logstore) &&
            r.String("log_access_key_id", &c.log_access_key_id) &&
            r.String("log_access_key_secret", &c.log_access_key_secret) &&
            r.String("obs_endpoint", &c.obs_endpoint) && r.String("obs_bucket", &c.obs_bucket) &&
            r.String("obs_access_key_id", &c.obs_access_key_id) &&
            r.String("obs_secret_key", &c.obs_secret_key) && r.String("obs_region", &c.obs_region) &&
            r.String("obs_protocol", &protocol);
  if (!ok) return false;
  if (c.request_sign_key.empty()) return r.Fail("request_sign_key", "is empty");
  if (c.server_list_key.empty()) return r.Fail("server_list_key", "is empty");
  if (c.tracker_key.size() != 16) return r.Fail("tracker_key", "must be 16 characters");
  if (protocol != "http" && protocol != "https") return r.Fail("obs_protocol", "must be \"http\" or \"https\"");
  // Only "http" or "https" can reach this line, so false here means "http".
  c.obs_use_https = protocol == "https";
  *out = std::move(c);
  return true;
}

bool DeploymentConfig::LoadFile(const std::string& path, DeploymentConfig* out, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot be opened";
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return Parse(text.str(), out, error);
}

const DeploymentConfig& Deployment() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // On a load failure the default-built object stays in place and is never reloaded, so the
  // warning is logged once and callers see empty values.
  if (!g_config) {
    g_config = new DeploymentConfig;
    std::string path = Utf16ToUtf8(GetExeDirectory()) + kDeploymentFileName, error;
    if (!DeploymentConfig::LoadFile(path, g_config, &error))
      LOG(WARNING) << "deployment configuration " << path << " unusable: " << error;
  }
  return *g_config;
}

void SetDeployment(const DeploymentConfig& config) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Assigning into the existing object keeps references already returned by Deployment() pointing
  // at the new values.
  if (g_config) *g_config = config;
  else g_config = new DeploymentConfig(config);
}

}  // namespace services
