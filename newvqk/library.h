// The library's process-wide state, shared by the exports. It lives until the library unloads.
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "log_producer.h"
#include "newvqk.h"

namespace vqk {

// Texts that newvqk_set_info stores. Written only while no producer exists; hosts set them before
// newvqk_create, so they are read without a lock.
struct Info {
  std::string channel;
  std::string app_channel;
  std::string img_channel;
  std::string appkey;
  std::string version = "0.0.0";
};
extern Info g_info;

extern std::atomic<newvqk_log_function> g_log;
extern std::atomic<newvqk_send_done_function> g_send_done;

// Non-null exactly while the library is created.
extern std::atomic<log_producer*> g_producer;
// Sends hold it shared while they use the producer; newvqk_destroy holds it exclusively while it takes
// the producer away, so no send can touch a producer that is being destroyed.
extern std::shared_mutex g_producer_use;

extern Json::Value g_global_properties;
extern std::mutex g_global_properties_lock;

// Hands one message to the host's log function, if one is set.
void Report(int level, const std::string& message);

// Runs body; an exception (out of memory, in practice) is reported under the export's name instead of
// reaching a C caller.
template <typename Body>
void Guarded(const char* export_name, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& error) {
    try {
      Report(1, std::string(export_name) + "- " + error.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      Report(1, std::string(export_name) + "- unexpected failure");
    } catch (...) {
    }
  }
}

}  // namespace vqk
