/*
 * Loads the tracking library and its producer, wires up logging callbacks and global properties,
 * and creates the producer; UploadTrack then forwards events. Init resolves six library functions
 * and calls them in a fixed order: callbacks, global properties, identity, create. Only then does
 * it publish upload_track_ through ready_, so a failure at any step leaves UploadTrack a no-op.
 */
#include "services/vqk_manager.h"

#include <dlfcn.h>

#include <cerrno>

#include "base/json_text.h"
#include "base/text.h"
#include "core/cache_file.h"
#include "core/folders.h"
#include "core/log.h"
#include "newvqk/newvqk.h"
#include "platform/registry_store.h"
#include "services/deployment_config.h"
#include "services/signed_request.h"

namespace services {

namespace {

// The producer first: newvqk needs it.
constexpr const char* kLibraries[] = {"vqk/liblogproducer.so", "vqk/libnewvqk.so"};

std::string FastWriterText(const Json::Value& value) { return WriteJsonText(value, "") + "\n"; }

std::string ReadClickId() {
  std::u16string value;
  switch (platform::RegistryStore::CurrentUser().GetString(kLauncherRegistryKey, u"clickid", &value)) {
    case platform::RegistryStore::Status::kOk:
      // A value over 255 characters is dropped and yields an empty id.
      return value.size() <= 255 ? Utf16ToUtf8(value) : std::string();
    case platform::RegistryStore::Status::kKeyMissing:
    case platform::RegistryStore::Status::kIoError:
      return "0";  // the key cannot be opened
    // Any other status also gives an empty id.
    default:
      return {};
  }
}

template <typename F>
bool Bind(void* library, const char* name, F* function) {
  *function = reinterpret_cast<F>(dlsym(library, name));
  if (*function == nullptr) LOG(INFO) << "load dll error missing function= " << name;
  return *function != nullptr;
}

}  // namespace

VqkManager& VqkManager::GetInstance() {
  static VqkManager* instance = new VqkManager;  // never destroyed
  return *instance;
}

void VqkManager::Init(const std::string& library_folder) {
  const std::string folder = library_folder.empty() ? Utf16ToUtf8(GetExeDirectory()) : library_folder;
  void* library = nullptr;
  for (const char* name : kLibraries) {
    const std::string path = folder + name;
    // Each library stays loaded; after the loop, library holds the last one, the tracking library,
    // from which every function below is resolved.
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);  // never closed
    if (library == nullptr) {
      const int error = errno;
      const char* detail = dlerror();
      LOG(INFO) << "load dll error code= " << error;
      LOG(INFO) << "load dll error dll path= " << path;
      LOG(INFO) << "load dll error detail= " << (detail ? detail : "");
      // A failed load stops Init with ready_ still false.
      return;
    }
  }

  decltype(&newvqk_set_log_function) set_log = nullptr;
  decltype(&newvqk_set_send_done_function) set_send_done = nullptr;
  decltype(&newvqk_set_all_event_properties) set_properties = nullptr;
  decltype(&newvqk_set_info) set_info = nullptr;
  decltype(&newvqk_create) create = nullptr;
  UploadTrackFn upload = nullptr;
  if (!Bind(library, "newvqk_set_log_function", &set_log) ||
      !Bind(library, "newvqk_set_send_done_function", &set_send_done) ||
      !Bind(library, "newvqk_set_all_event_properties", &set_properties) ||
      !Bind(library, "newvqk_set_info", &set_info) || !Bind(library, "newvqk_create", &create) ||
      !Bind(library, "newvqk_upload_track", &upload)) {
    return;
  }

  set_log(&VqkManager::log_function);
  set_send_done(&VqkManager::log_send_done_function);

  const DeploymentConfig& config = Deployment();
  std::string logstore = config.log_logstore;
  std::u16string test_flag;
  // Only whether the cached value can be read counts; its content is not used.
  if (CacheFile::ReadJsonValue(u"vqk_test", test_flag)) logstore += "_test";

  click_id_ = ReadClickId();
  Json::Value global;
  global["#click_id"] = click_id_;
  set_properties(FastWriterText(global).c_str());

  set_info(kChannelId, "10395", "0", config.tracking_app_key.c_str(), QUOR_LAUNCHER_VERSION);
  create(config.log_endpoint.c_str(), config.log_project.c_str(), logstore.c_str(),
         config.log_access_key_id.c_str(), config.log_access_key_secret.c_str());

  upload_track_ = upload;
  // The release pairs with the acquire in UploadTrack: a thread that sees ready_ true also sees
  // upload_track_ and the finished library setup.
  ready_.store(true, std::memory_order_release);
}

void VqkManager::UploadTrack(const std::string& event_name, Json::Value& properties) {
  if (!properties.isObject() && !properties.isNull()) {
    LOG(WARNING) << "tracking event " << event_name << " dropped: its properties are not an object";
    return;
  }
  // A null properties value becomes an object here, so the event name is set before the ready
  // check, even when nothing is sent.
  properties["event_name"] = event_name;
  if (!ready_.load(std::memory_order_acquire)) return;
  upload_track_(event_name.c_str(), FastWriterText(properties).c_str());
}

void VqkManager::log_function(int level, const char* /*message*/) {
  // Level 0 is not logged, and the message text is ignored.
  if (level != 0) LOG(INFO) << "error report level= " << level;
}

void VqkManager::log_send_done_function(const char*, unsigned int result, uint64_t, uint64_t, const char*, void*) {
  if (result != 0) LOG(INFO) << "error report result= " << result;
}

}  // namespace services
