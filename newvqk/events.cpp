// Event records: the host's events, the automatic events of a create, and the hand-over to the producer.

#include "events.h"

#include <chrono>
#include <cstring>
#include <memory>

#include "identity.h"
#include "library.h"
#include "rules.h"

namespace vqk {
namespace {

// The result newvqk_send gives when no producer exists, as events.h states; a producer result of 0
// means accepted.
constexpr int kNoProducer = -2;

// Milliseconds since the Unix epoch by the wall clock, used for #time and #install_time.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One reader per export, built once. A jsoncpp reader keeps its parse state in itself, so calls from
// several threads take turns; a reader that gives up (too deep a nesting) counts as a parse failure.
class ObjectReader {
 public:
  // The text must end with a NUL, since everything up to strlen is read. Only an object counts as
  // success: "[1]" or "5" parse but return false.
  bool Parse(const char* text, Json::Value* root) {
    std::lock_guard lock(mutex_);
    std::string errors;
    try {
      return reader_->parse(text, text + std::strlen(text), root, &errors) && root->isObject();
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Json::CharReader> reader_{Json::CharReaderBuilder().newCharReader()};
};

// Each export has its own reader, so a set-all call and an upload never wait for each other's
// parse.
ObjectReader& SetAllReader() {
  static ObjectReader reader;
  return reader;
}

ObjectReader& UploadReader() {
  static ObjectReader reader;
  return reader;
}

// A snapshot taken under the lock; the caller then adds members to its own copy without holding
// the lock.
Json::Value CopyGlobalProperties() {
  std::lock_guard lock(g_global_properties_lock);
  return g_global_properties;
}

// Members every record carries; automatic events also carry the four device-size members. Written after
// the host's properties, so a host cannot replace them.
void AddFixedMembers(Json::Value& properties, bool automatic) {
  properties["#channel_id"] = g_info.channel;
  properties["#app_channel_id"] = g_info.app_channel;
  properties["#img_channel_id"] = g_info.img_channel;
  properties["#session_id"] = GetSessionId();
  properties["#app_version"] = g_info.version;
  // Members without a value are still written, as JSON null, so every record of one kind has the
  // same keys.
  properties["#manufacturer"] = Json::nullValue;
  if (automatic) properties["#ram"] = Json::nullValue;
  properties["#bundle_id"] = Json::nullValue;
  properties["#device_model"] = Json::nullValue;
  if (automatic) {
    properties["#disk"] = Json::nullValue;
    properties["#screen_height"] = Json::nullValue;
    properties["#screen_width"] = Json::nullValue;
  }
  properties["#sim_carrier"] = Json::nullValue;
  properties["#system_version"] = Json::nullValue;
  properties["#network_type"] = "WIFI";
  properties["#os"] = "WINDOWS";
  properties["#sdk_type"] = "c-launcher";
  properties["#sdk_version"] = "1.0.3";
  properties["#data_source"] = "native_sdk";
  properties["#platform"] = "CLIENT";
  properties["app_tag"] = "launcher";
}

// The properties of the three automatic events: the host's global ones, then the fixed members
// including the four device-size ones.
Json::Value BuildCommonProperties() {
  Json::Value properties = CopyGlobalProperties();
  AddFixedMembers(properties, true);
  return properties;
}

// The envelope around the properties, with a fresh #log_uuid and the current #time for each
// record. The first call reads or creates the device id in the registry store.
Json::Value BuildEventRecord() {
  Json::Value record(Json::objectValue);
  record["#appkey"] = g_info.appkey;
  record["#device_id"] = GetDeviceId();
  record["#log_uuid"] = GenerateUuid();
  record["#time"] = static_cast<Json::Int64>(NowMs());
  record["#role_key"] = Json::nullValue;
  record["#account_id"] = Json::nullValue;
  record["#type"] = "track";
  return record;
}

// Used by device_info and sdk_init_success but not by app_install; the device key is read or
// created on first use, and the five other identifiers are null.
void AddDeviceMembers(Json::Value& properties) {
  properties["#device_key"] = GetDeviceKey();
  for (const char* key : {"#android_id", "#idfv", "#idfa", "#gaid", "#oaid"}) properties[key] = Json::nullValue;
}

// Returns newvqk_send's result: 0 when the producer accepted the record, -2 when no producer
// exists.
int SendEvent(const char* event_name, Json::Value properties) {
  Json::Value record = BuildEventRecord();
  record["#event_name"] = event_name;
  record["properties"] = std::move(properties);
  return newvqk_send(std::move(record));
}

// Copies the members whose keys follow the property-key rule; every other key is reported after skipped.
void CopyValidMembers(const Json::Value& from, Json::Value& into, const std::string& skipped) {
  // into[key] replaces a member with the same key and leaves the other members of into as they
  // were. So set-all merges rather than replaces, and a host's upload property overrides a global
  // one.
  for (auto member = from.begin(); member != from.end(); ++member) {
    const std::string key = member.name();
    if (IsValidPropertyKey(key)) {
      into[key] = *member;
    } else {
      Report(1, skipped + key);
    }
  }
}

// True only when the flag is stored and nonzero; a missing flag or a failed read gives false, and
// the event is sent.
bool AlreadySent(const char* flag) {
  bool sent = false;
  return ReadRegistryFlag(flag, &sent) && sent;
}

}  // namespace

// The text is written before the lock is taken, and reports come after it is released, so neither
// step holds off newvqk_destroy, which waits for every shared holder.
int newvqk_send(Json::Value record) {
  const std::string text = Json::writeString(Json::StreamWriterBuilder(), record);
  bool have_producer = false;
  int result = kNoProducer;
  {
    std::shared_lock use(g_producer_use);
    if (log_producer* producer = g_producer.load()) {
      have_producer = true;
      const char* pair[2] = {"data", text.c_str()};
      result = aliyun_log_add_log(producer, 1, pair);
    }
  }
  if (!have_producer) {
    Report(1, "newvqk_send- Uninitialized VQK or already called destruction interface");
    return kNoProducer;
  }
  if (result == 0) {
    Report(0, "newvqk_send- log add success");
  } else {
    // Cast to unsigned, so a negative result such as -1 is reported as 4294967295.
    Report(1, "newvqk_send- result=" + std::to_string(static_cast<uint32_t>(result)));
  }
  return result;
}

// The flag is written only when the producer accepted the event; after a refusal, or with no
// producer, the event is tried again on a later create.
void TrackAppInstall() {
  if (AlreadySent("app_install_sent")) return;
  Json::Value properties = BuildCommonProperties();
  properties["#install_time"] = static_cast<Json::Int64>(NowMs());
  if (SendEvent("app_install", std::move(properties)) == 0) WriteRegistryFlag("app_install_sent");
}

void TrackDeviceInfo() {
  if (AlreadySent("device_info_sent")) return;
  Json::Value properties = BuildCommonProperties();
  AddDeviceMembers(properties);
  if (SendEvent("device_info", std::move(properties)) == 0) WriteRegistryFlag("device_info_sent");
}

// Sent on every create, with no flag.
void TrackSdkInitSuccess() {
  Json::Value properties = BuildCommonProperties();
  AddDeviceMembers(properties);
  SendEvent("sdk_init_success", std::move(properties));
}

}  // namespace vqk

using namespace vqk;

extern "C" {

// Null or empty text changes nothing and reports nothing; text that is not a JSON object is
// reported and leaves the global properties as they were.
NEWVQK_API void newvqk_set_all_event_properties(const char* properties_json) {
  Guarded("newvqk_set_all_event_properties", [&] {
    if (properties_json == nullptr || *properties_json == '\0') return;
    Json::Value parsed;
    if (!SetAllReader().Parse(properties_json, &parsed)) {
      return Report(1, "newvqk_set_all_event_properties- The user's incoming JSON content cannot be parsed");
    }
    // Skipped keys are reported under the lock; that is why a log function must not call back in.
    std::lock_guard lock(g_global_properties_lock);
    CopyValidMembers(parsed, g_global_properties, "newvqk_set_all_event_properties- invalid property key Skipped: ");
  });
}

// An invalid event name sends nothing. Unparsable properties are reported, yet the event is still
// sent with the global properties. Automatic is false here, so the four device-size members are
// left out.
NEWVQK_API void newvqk_upload_track(const char* event_name, const char* properties_json) {
  Guarded("newvqk_upload_track", [&] {
    if (event_name == nullptr || !IsValidEventName(event_name)) {
      return Report(1, "newvqk_upload_track- event_name It must start with a lowercase letter, only allow "
                       "lowercase alphanumeric underscores, have a maximum length of 50 characters, and "
                       "cannot be empty.");
    }
    Json::Value properties = CopyGlobalProperties();
    if (properties_json != nullptr && *properties_json != '\0') {
      Json::Value host;
      if (!UploadReader().Parse(properties_json, &host)) {
        Report(1, "newvqk_upload_track- The user's incoming JSON content cannot be parsed");
      } else {
        CopyValidMembers(host, properties,
                         "newvqk_upload_track- properties_key It must start with a lowercase letter or #, only "
                         "lowercase alphanumeric underscores are allowed, the maximum length is 50 characters, "
                         "and cannot be empty. invalid property key Skipped: ");
      }
    }
    AddFixedMembers(properties, false);
    // The result is not checked here; newvqk_send reports its own failures.
    SendEvent(event_name, std::move(properties));
  });
}

}  // extern "C"
