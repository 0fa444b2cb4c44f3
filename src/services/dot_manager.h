// The HTTP tracker. DotManager turns an event name and its properties into an event object with fixed
// session, library, device and product members; FDotReporter sends each event as an encrypted JSON array
// in a binary POST to the tracking endpoint. Fire and forget: the answer is ignored, nothing is retried.
//
// Any thread may report. Init starts a session and must run before the first event (events reported
// before it are dropped with a log line); a later Init starts a new session safely while other threads
// report.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace services {

inline constexpr char kTrackAppId[] = "com.marvoquen";

// "240"
std::string GetTrackChannelId();

class FDotReporter {
 public:
  FDotReporter(std::string endpoint, std::string key);

  // endpoint + "/v3/track/pc/data?app_id=..&cid=240&sdk_version=<launcher version>"
  std::string GetReportUrl() const;
  // The queued events as one compact JSON array (events that do not parse are dropped); empties the queue.
  std::string BuildBody();

 private:
  friend class DotManager;
  // Encrypts the body and posts it.
  void Report(const std::string& body);

  std::string endpoint_;
  std::string key_;
  std::mutex mutex_;
  std::deque<std::string> queue_;
};

class DotManager {
 public:
  static DotManager& GetInstance();

  void Init();
  // Properties written compactly, built into an event and reported.
  void Track(const std::string& name, const Json::Value& properties);
  // The event object as two-space-indented JSON text; properties_text is parsed into "eventProperties".
  std::string BuildEvent(const std::string& name, const std::string& properties_text);
  // Queues the event text and sends everything queued.
  void Report(const std::string& event_text);

 private:
  struct Session {
    std::string id;
    int64_t start = 0;
    int64_t first_use = -1;
  };
  Session CurrentSession();

  std::mutex mutex_;  // guards session_ and reporter_ (the pointer, not the reporter)
  Session session_;
  std::shared_ptr<FDotReporter> reporter_;
};

}  // namespace services
