// Global state and the exports that configure the library and its producer.

#include "library.h"

#include "events.h"

namespace vqk {

// The version defaults to "0.0.0"; the other texts stay empty until newvqk_set_info succeeds.
Info g_info;
// Atomic so that any export can read the host's function without a lock.
std::atomic<newvqk_log_function> g_log{nullptr};
std::atomic<newvqk_send_done_function> g_send_done{nullptr};
std::atomic<log_producer*> g_producer{nullptr};
std::shared_mutex g_producer_use;
// Starts as an empty object, so copies taken before any set-all call are {}.
Json::Value g_global_properties(Json::objectValue);
std::mutex g_global_properties_lock;

namespace {

// Set from the moment a create has passed its argument checks until it fails or destroy runs, so that of
// two concurrent creates exactly one goes on.
std::atomic<uint8_t> g_created{0};

static_assert(std::is_same_v<newvqk_send_done_function, log_producer_send_done_function>,
              "the send-done function is handed to the producer unchanged");

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

// The function is loaded once per message; messages reported before a log function is set are
// dropped.
void Report(int level, const std::string& message) {
  if (newvqk_log_function log = g_log.load()) log(level, message.c_str());
}

}  // namespace vqk

using namespace vqk;

extern "C" {

// A null function is refused and the earlier one stays in place; the refusal goes to that earlier
// function, if there is one.
NEWVQK_API void newvqk_set_log_function(newvqk_log_function log) {
  Guarded("newvqk_set_log_function", [&] {
    if (log) {
      g_log.store(log);
      return;
    }
    Report(1, "newvqk_set_log_function- The newvqk_set_log_function function does not allow passing null values");
  });
}

// Kept for a later create; when a producer already exists, it is also handed to the producer at
// once.
NEWVQK_API void newvqk_set_send_done_function(newvqk_send_done_function callback) {
  Guarded("newvqk_set_send_done_function", [&] {
    if (!callback) {
      Report(1, "newvqk_set_send_done_function- The newvqk_set_send_done_function function does not allow "
                "passing null values");
      return;
    }
    g_send_done.store(callback);
    if (g_producer.load()) aliyun_log_set_send_done_function(callback);
  });
}

// All five texts must be non-empty, else nothing is stored; they are copied, so the host's buffers
// need not outlive the call.
NEWVQK_API void newvqk_set_info(const char* channel, const char* app_channel, const char* img_channel,
                                const char* appkey, const char* version) {
  Guarded("newvqk_set_info", [&] {
    if (g_producer.load()) return Report(1, "newvqk_set_info- cannot modify after create");
    if (IsEmpty(channel)) return Report(1, "newvqk_set_info- channel is null or empty");
    if (IsEmpty(app_channel)) return Report(1, "newvqk_set_info- app_channel is null or empty");
    if (IsEmpty(img_channel)) return Report(1, "newvqk_set_info- img_channel is null or empty");
    if (IsEmpty(appkey)) return Report(1, "newvqk_set_info- appkey is null or empty");
    if (IsEmpty(version)) return Report(1, "newvqk_set_info- version is null or empty");
    g_info = Info{channel, app_channel, img_channel, appkey, version};
  });
}

NEWVQK_API void newvqk_create(const char* endpoint, const char* project, const char* logstore,
                              const char* access_key_id, const char* access_key_secret) {
  Guarded("newvqk_create", [&] {
    if (g_producer.load()) return Report(1, "newvqk_create- VQK Only allow initialization once");
    if (IsEmpty(endpoint)) return Report(1, "newvqk_create- endpoint is null or empty");
    if (IsEmpty(project)) return Report(1, "newvqk_create- project is null or empty");
    if (IsEmpty(logstore)) return Report(1, "newvqk_create- logstore is null or empty");
    if (IsEmpty(access_key_id)) return Report(1, "newvqk_create- access_key_id is null or empty");
    if (IsEmpty(access_key_secret)) return Report(1, "newvqk_create- access_key_secret is null or empty");
    // Two concurrent creates can both pass the producer check above; only the one that swaps 0 for
    // 1 goes on.
    uint8_t expected = 0;
    if (!g_created.compare_exchange_strong(expected, 1)) {
      return Report(1, "newvqk_create- already initializing/initialized");
    }
    log_producer* producer =
        aliyun_log_create(endpoint, project, logstore, access_key_id, access_key_secret, nullptr);
    if (!producer) {
      Report(1, "newvqk_create- aliyun_log_create failed");
      // Cleared on failure so that a later create may try again.
      g_created.store(0);
      return;
    }
    g_producer.store(producer);
    // Handed over before the automatic events are added, so it is in place for them too; the
    // events come after the producer is stored, since newvqk_send needs it.
    if (newvqk_send_done_function done = g_send_done.load()) aliyun_log_set_send_done_function(done);
    TrackAppInstall();
    TrackDeviceInfo();
    TrackSdkInitSuccess();
  });
}

NEWVQK_API void newvqk_destroy(void) {
  Guarded("newvqk_destroy", [&] {
    log_producer* producer;
    {
      // Taken under the exclusive lock, which waits for sends in progress; later sends find no
      // producer and return -2.
      std::unique_lock use(g_producer_use);
      producer = g_producer.exchange(nullptr);
    }
    if (!producer) {
      return Report(1, "newvqk_destroy- Uninitialized VQK or already called destruction interface");
    }
    aliyun_log_destroy(producer);
    // Cleared only after the old producer is destroyed, so a new create cannot start while it is
    // being torn down.
    g_created.store(0);
  });
}

}  // extern "C"
