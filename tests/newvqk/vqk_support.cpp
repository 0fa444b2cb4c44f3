/*
 * Loads libnewvqk.so afresh for each VqkLibrary, binds its exports, and captures its log and
 * send-done callbacks into process-wide lists that tests drain. The constructor clears both lists
 * before loading. The destructor destroys, unloads and checks that the library really left memory,
 * so each load starts without earlier state. The remaining helpers read what the dev server's log
 * service received, decode each item's data into a JSON record, list event names, and build the
 * registry key the library uses for this executable.
 */
#include "vqk_support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <mutex>

#include "base/text.h"
#include "platform/paths.h"

namespace vqktest {
namespace {

const std::string kLibraryPath = std::string(QUOR_BINARY_DIR) + "/bin/vqk/libnewvqk.so";

// One mutex guards both lists, because callbacks can arrive from the library's own threads.
std::mutex g_mutex;
std::vector<LogLine> g_log;
std::vector<SendDone> g_send_done;

// On a missing export, the failure is added and the pointer is left null.
template <typename T>
void Bind(void* handle, const char* name, T* function) {
  *function = reinterpret_cast<T>(dlsym(handle, name));
  if (*function == nullptr) ADD_FAILURE() << "export missing: " << name;
}

}  // namespace

void CaptureLog(int level, const char* message) {
  std::lock_guard lock(g_mutex);
  g_log.push_back({level, message});
}

void CaptureSendDone(const char* logstore, unsigned int result, uint64_t items, uint64_t, const char* message,
                     void*) {
  std::lock_guard lock(g_mutex);
  g_send_done.push_back({logstore, result, items, message});
}

std::vector<LogLine> TakeLog() {
  std::lock_guard lock(g_mutex);
  // Hands back the captured lines and leaves the list empty in one locked step, so no line
  // arriving in between is lost.
  return std::exchange(g_log, {});
}

std::vector<SendDone> TakeSendDone() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_send_done, {});
}

VqkLibrary::VqkLibrary() {
  // Drops anything captured under an earlier instance, including its destructor's destroy message.
  TakeLog();
  TakeSendDone();
  handle_ = dlopen(kLibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    ADD_FAILURE() << "cannot load " << kLibraryPath << ": " << dlerror();
    return;
  }
  Bind(handle_, "newvqk_set_log_function", &set_log_function);
  Bind(handle_, "newvqk_set_send_done_function", &set_send_done_function);
  Bind(handle_, "newvqk_set_info", &set_info);
  Bind(handle_, "newvqk_create", &create);
  Bind(handle_, "newvqk_destroy", &destroy);
  Bind(handle_, "newvqk_set_all_event_properties", &set_all_event_properties);
  Bind(handle_, "newvqk_upload_track", &upload_track);
}

VqkLibrary::~VqkLibrary() {
  if (handle_ == nullptr) return;
  // On a library that was already destroyed, this only logs the uninitialized message.
  if (destroy) destroy();
  dlclose(handle_);
  // A library that stays mapped keeps its state, and the next load would not start afresh.
  if (void* still = dlopen(kLibraryPath.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(still);
    ADD_FAILURE() << "libnewvqk.so did not unload";
  }
}

void VqkLibrary::CreateAgainst(const testsupport::DevServer& server) {
  // The server is told to accept the same secret that create passes, so deliveries succeed. The
  // callbacks and info are set before create, because set_info is refused after it.
  server.Control("logservice", "config", R"({"secret": "test-secret"})");
  set_log_function(CaptureLog);
  set_send_done_function(CaptureSendDone);
  set_info("240", "10395", "0", "0123456789abcdef0123456789abcdef", "1.1.0.5");
  create(server.Url().c_str(), "quor-project", "quor-store", "test-key-id", "test-secret");
}

Json::Value ParseJson(const std::string& text) {
  Json::Value root;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors << "\n" << text;
  return root;
}

Json::Value ReceivedItems(const testsupport::DevServer& server) {
  return ParseJson(server.Control("logservice", "items"))["items"];
}

// Parses each item's data content as JSON, one record per item in server order. texts, when given,
// receives the raw strings in the same order.
std::vector<Json::Value> ReceivedRecords(const testsupport::DevServer& server, std::vector<std::string>* texts) {
  std::vector<Json::Value> records;
  for (const Json::Value& item : ReceivedItems(server)) {
    const std::string text = item["contents"]["data"].asString();
    if (texts) texts->push_back(text);
    records.push_back(ParseJson(text));
  }
  return records;
}

std::vector<std::string> EventNames(const std::vector<Json::Value>& records) {
  std::vector<std::string> names;
  for (const Json::Value& record : records) names.push_back(record["#event_name"].asString());
  return names;
}

std::u16string AppRegistryKey() {
  const std::string exe = platform::ExecutablePath();
  // The key ends in the executable's file name plus an underscore. If the path had no slash, rfind
  // would give npos, npos + 1 wraps to 0, and the whole path would be used.
  return u"Software\\NewVQK\\CPelmar\\Apps\\" + Utf8ToUtf16(exe.substr(exe.rfind('/') + 1)) + u"_";
}

}  // namespace vqktest
