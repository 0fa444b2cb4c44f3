/*
 * Backs the online-services tests with helpers. ParseJson turns text into a JSON value and records
 * a failure when the text is not JSON. Control sends a compact JSON body to a server role's
 * command and parses the reply. TestDeployment fills a deployment with endpoints on the test
 * server and gives the platform and tracker roles the same keys, so it must run before requests
 * are signed. DispatchingUiThread starts a browser UI thread and a repeating timer that dispatches
 * HTTP answers.
 */
#include <gtest/gtest.h>

#include "services_env.h"

#include <json/json.h>

#include <sstream>
#include <thread>

#include "core/http_manager.h"
#include "toolkit/timer.h"
#include "wait_until.h"

namespace servicestest {

Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::istringstream in(text);
  std::string error;
  // On failure the test is marked failed but carries on with a null value.
  if (!Json::parseFromStream(builder, in, &value, &error)) ADD_FAILURE() << "not JSON: " << text;
  return value;
}

Json::Value Control(const testsupport::DevServer& server, const std::string& role, const std::string& command,
                    const Json::Value& body) {
  Json::StreamWriterBuilder writer;
  // An empty indentation writes the whole body on one line.
  writer["indentation"] = "";
  return ParseJson(server.Control(role, command, Json::writeString(writer, body)));
}

services::DeploymentConfig TestDeployment(const testsupport::DevServer& server) {
  const std::string url = server.Url();
  services::DeploymentConfig config;
  config.request_sign_key = kSignKey;
  // These same pairs are sent to the platform role below, so the client and the server scramble
  // alike.
  config.request_swap_pairs = {{{2, 45}, {7, 30}, {12, 51}, {19, 40}}};
  config.config_default_base = url + "/hu";
  config.config_fallback_base = url + "/fb";
  config.server_list_primary = url + "/l1/server.txt";
  config.server_list_backup = url + "/l2/server.txt";
  config.server_list_key = kListKey;
  config.page_host = "127.0.0.1/hu";
  config.connectivity_probe_host = "127.0.0.1:" + std::to_string(server.Port());  // answers: online
  config.tracker_endpoint = url;
  config.tracker_key = kTrackerKey;
  config.tracking_app_key = "0123456789abcdef0123456789abcdef";
  config.log_endpoint = url;
  config.log_project = "quor-test";
  config.log_logstore = "events";
  config.log_access_key_id = "LOGKEYID0123456789ABCDEF";
  config.log_access_key_secret = "logsecret0123456789abcdefghijk";
  config.obs_endpoint = "127.0.0.1:" + std::to_string(server.Port());
  config.obs_bucket = "quor-dumps";
  config.obs_access_key_id = "OBSKEYID0123456789ABCDEF";
  config.obs_secret_key = "obssecret0123456789abcdefghijk";
  config.obs_region = "test-region-1";
  config.obs_use_https = false;

  Json::Value keys;
  keys["sign_key"] = kSignKey;
  keys["list_key"] = kListKey;
  // Each pair goes to the server as a two-element array appended to "pairs".
  for (const auto& [a, b] : config.request_swap_pairs) {
    Json::Value pair(Json::arrayValue);
    pair.append(a);
    pair.append(b);
    keys["pairs"].append(pair);
  }
  Control(server, "platform", "keys", keys);
  Json::Value tracker;
  tracker["key"] = kTrackerKey;
  Control(server, "tracker", "config", tracker);
  return config;
}

DispatchingUiThread::DispatchingUiThread() {
  ui_.Start();
  // The timer dispatches every 10 ms, forever, and is tied to flag_ so that it can be cancelled.
  toolkit::TimerManager::AddCancelableTimer(flag_, [] { HttpManager::DispatchResponses(); }, 10,
                                            toolkit::TimerManager::kRepeatForever);
}

DispatchingUiThread::~DispatchingUiThread() {
  // The timer is cancelled before the thread stops, the reverse of the constructor's order.
  flag_.Cancel();
  ui_.Stop();
}

bool WaitUntil(const std::function<bool()>& done) { return testsupport::WaitUntil(done); }

}  // namespace servicestest
