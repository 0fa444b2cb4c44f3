// VqkManager: the launcher's side of the tracking library newvqk. Init loads the library (and the
// log-service producer it needs) from the "vqk" folder beside the executable, hands it the launcher's log
// callbacks, the global property "#click_id" and the fixed identity, and creates the producer. Afterwards
// any thread may report events with UploadTrack; when Init did not complete, UploadTrack does nothing.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace services {

class VqkManager {
 public:
  static VqkManager& GetInstance();

  // library_folder: the folder holding "vqk/" (with a trailing separator); empty for the executable's.
  // Once per process.
  void Init(const std::string& library_folder = {});
  // Sets properties["event_name"] (also when tracking is off) and sends the object.
  void UploadTrack(const std::string& event_name, Json::Value& properties);

  const std::string& click_id() const { return click_id_; }

  static void log_function(int level, const char* message);
  static void log_send_done_function(const char* logstore, unsigned int result, uint64_t item_count,
                                     uint64_t body_bytes, const char* message, void* user_data);

 private:
  using UploadTrackFn = void (*)(const char*, const char*);

  std::string click_id_;
  UploadTrackFn upload_track_ = nullptr;
  std::atomic<bool> ready_{false};  // set after everything above was written
};

}  // namespace services
