// Loads the real libnewvqk.so the way a host does (by full path, exports bound by name) and collects
// what the library reports through its two callbacks.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "devserver.h"
#include "newvqk/newvqk.h"

namespace vqktest {

struct LogLine {
  int level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

struct SendDone {
  std::string logstore;
  unsigned int result;
  uint64_t items;
  std::string message;
};

// Callbacks handed to the library; they append to process-wide lists (the C callbacks carry no context).
void CaptureLog(int level, const char* message);
void CaptureSendDone(const char* logstore, unsigned int result, uint64_t items, uint64_t bytes,
                     const char* message, void* user_data);
std::vector<LogLine> TakeLog();
std::vector<SendDone> TakeSendDone();

// One load of the library: fresh library state, as in a new host process. The destructor destroys the
// producer (a live producer's thread must not outlive the code it runs) and unloads the library.
class VqkLibrary {
 public:
  VqkLibrary();
  ~VqkLibrary();
  VqkLibrary(const VqkLibrary&) = delete;
  VqkLibrary& operator=(const VqkLibrary&) = delete;

  // Log and send-done capture, the launcher's info texts and a producer on the server's log service.
  void CreateAgainst(const testsupport::DevServer& server);

  decltype(&newvqk_set_log_function) set_log_function = nullptr;
  decltype(&newvqk_set_send_done_function) set_send_done_function = nullptr;
  decltype(&newvqk_set_info) set_info = nullptr;
  decltype(&newvqk_create) create = nullptr;
  decltype(&newvqk_destroy) destroy = nullptr;
  decltype(&newvqk_set_all_event_properties) set_all_event_properties = nullptr;
  decltype(&newvqk_upload_track) upload_track = nullptr;

 private:
  void* handle_ = nullptr;
};

// Every item the server's log service has received, as {"project", "logstore", "key_id", "contents"}.
Json::Value ReceivedItems(const testsupport::DevServer& server);
// The records carried by those items ("data"), parsed, in arrival order; also their raw texts.
std::vector<Json::Value> ReceivedRecords(const testsupport::DevServer& server, std::vector<std::string>* texts = nullptr);
std::vector<std::string> EventNames(const std::vector<Json::Value>& records);

// The registry store key under which the library keeps this test program's identity.
std::u16string AppRegistryKey();

Json::Value ParseJson(const std::string& text);

}  // namespace vqktest
