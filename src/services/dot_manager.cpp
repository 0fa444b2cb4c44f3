/*
 * Builds tracking events as JSON and posts them encrypted, without waiting for the answer. Track
 * writes the properties compactly and BuildEvent wraps them with session, library, device and
 * product members. DotManager::Report then hands the text to the current FDotReporter, which
 * queues it, drains the queue into one JSON array, encrypts that with the tracker key and posts
 * it. Init must run first, because events are dropped until it installs a reporter. DotManager's
 * mutex guards only the session and the reporter pointer, while each reporter's own mutex
 * serializes its queue and sends.
 */
#include "services/dot_manager.h"

#include <ctime>

#include "base/json_text.h"
#include "base/rijndael.h"
#include "base/text.h"
#include "core/http_manager.h"
#include "core/log.h"
#include "services/deployment_config.h"
#include "services/launcher_version.h"

namespace services {

std::string GetTrackChannelId() { return "240"; }

// ----------------------------------------------------------------------------------------------------

FDotReporter::FDotReporter(std::string endpoint, std::string key)
    : endpoint_(std::move(endpoint)), key_(std::move(key)) {}

std::string FDotReporter::GetReportUrl() const {
  return endpoint_ + "/v3/track/pc/data?app_id=" + kTrackAppId + "&cid=" + GetTrackChannelId() +
         "&sdk_version=" + LauncherVersionText();
}

// Event texts that fail to parse are skipped, so a queue of only bad texts still produces an empty
// array; the queue is emptied either way.
std::string FDotReporter::BuildBody() {
  Json::Value events(Json::arrayValue);
  for (const std::string& text : queue_) {
    Json::Value event;
    if (ParseJsonText(text, &event)) events.append(event);
  }
  queue_.clear();
  return WriteJsonText(events, "");
}

void FDotReporter::Report(const std::string& body) {
  // An empty result means encryption failed, and the body is then discarded because the queue was
  // already drained.
  const std::string data = AesEncryptToBase64(body, key_);
  if (data.empty()) {
    LOG(INFO) << "data report encryption failed";
    return;
  }
  const std::string url = GetReportUrl();
  // The URL is logged once per process, not once per report.
  static std::once_flag logged;
  std::call_once(logged, [&] { LOG(INFO) << "Dot report url:" << url; });
  // The answer callback does nothing, so a failed or rejected post is neither retried nor logged;
  // only a request that cannot start is logged.
  const bool started = HttpManager::PostBinaryAsync(url, {"Content-Type: application/octet-stream"},
                                                    std::vector<uint8_t>(data.begin(), data.end()),
                                                    [](int, const std::vector<uint8_t>&) {});
  if (!started) LOG(INFO) << "data report http failed";
}

// ----------------------------------------------------------------------------------------------------

DotManager& DotManager::GetInstance() {
  // Never destroyed: worker threads may still report while the process exits.
  static DotManager* instance = new DotManager;
  return *instance;
}

void DotManager::Init() {
  unsigned char guid[16];
  const std::string id = GuidBytesToText(NewGuidBytes(guid), "");
  const int64_t now = std::time(nullptr);
  const DeploymentConfig& config = Deployment();
  auto reporter = std::make_shared<FDotReporter>(config.tracker_endpoint, config.tracker_key);
  std::lock_guard<std::mutex> lock(mutex_);
  session_.id = id;
  session_.start = now;
  // Only the first Init sets first_use; later Inits give a new session id and start time but keep
  // it.
  if (session_.first_use < 0) session_.first_use = now;
  // Replacing the pointer does not disturb a report in progress, because DotManager::Report holds
  // its own shared_ptr copy of the old reporter until it finishes.
  reporter_ = std::move(reporter);
}

DotManager::Session DotManager::CurrentSession() {
  std::lock_guard<std::mutex> lock(mutex_);
  return session_;
}

void DotManager::Track(const std::string& name, const Json::Value& properties) {
  Report(BuildEvent(name, WriteJsonText(properties, "")));
}

std::string DotManager::BuildEvent(const std::string& name, const std::string& properties_text) {
  const std::string version = LauncherVersionText();
  const Session session = CurrentSession();
  const int64_t now = std::time(nullptr);
  const std::string device_id = GetAdapterDeviceId();
  unsigned char guid[16];

  Json::Value event;
  event["event"] = name;
  event["event_uuid"] = GuidBytesToText(NewGuidBytes(guid), "");
  event["session_id"] = session.id;
  event["session_time"] = Json::Int64(now - session.start);
  event["time"] = Json::Int64(now);

  Json::Value lib;
  lib["$lib"] = "duilib";
  lib["$lib_method"] = "autoTrack";
  lib["$lib_version"] = version;
  event["lib"] = lib;

  Json::Value common;
  for (const char* member : {"$app_id", "$app_name", "$app_version", "$drusk_project_id", "$drusk_product_id",
                             "$tolk_product_id", "$tolk_version", "$drusk_version", "$tavrin_version",
                             "$channel_version"}) {
    common[member] = kTrackAppId;
  }
  for (const char* member : {"$device_id", "$channel_device_id", "$tolk_device_id", "$drusk_device_id"})
    common[member] = device_id;
  for (const char* member : {"$carrier", "$os_version", "$ip", "$tolk_project_id"}) common[member] = "";
  common["$total_duration"] = 0;
  // True only within the first 86400 seconds after first_use: for now - first_use = 90000 the
  // quotient is 1 and the member is false. Before any Init, first_use is -1 and the member is
  // false.
  common["$is_first_day"] = session.first_use >= 0 && (now - session.first_use) / 86400 == 0;
  common["$is_first_time"] = false;
  common["$manufacturer"] = "windows";
  common["$os"] = "Windows";
  common["$timezone_offset"] = 0;
  common["$lang"] = "CN";
  event["commonProperties"] = common;

  Json::Value game;
  game["game_id"] = kTrackAppId;
  game["channel_id"] = GetTrackChannelId();
  game["user_id"] = "launcher";
  event["gameProperties"] = game;

  Json::Value properties;
  if (!ParseJsonText(properties_text, &properties)) LOG(INFO) << "Failed to parse eventProperties";
  event["eventProperties"] = properties;
  return WriteJsonText(event, "  ");
}

void DotManager::Report(const std::string& event_text) {
  std::shared_ptr<FDotReporter> reporter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The pointer is copied under mutex_, and that lock is released before the reporter's mutex is
    // taken, so the two locks are never held together.
    reporter = reporter_;
  }
  if (!reporter) {
    LOG(INFO) << "data report before the tracking session started, dropped";
    return;
  }
  std::lock_guard<std::mutex> lock(reporter->mutex_);
  reporter->queue_.push_back(event_text);
  // Push, drain and send all happen under the reporter's mutex, so the array posted here holds at
  // most this one event.
  reporter->Report(reporter->BuildBody());
}

}  // namespace services
