/*
 * Uploads one crash-dump file to object storage through a dynamically loaded client library. Init
 * must succeed first: it loads the library, resolves its four functions, initialises the client,
 * stores the connection settings and only then sets initialised_. UploadFile checks that the file
 * lies in the dump folder, reads it whole into memory and calls the library's put. put pulls bytes
 * through OnPutData and reports the outcome through OnPutComplete; both work on an UploadContext
 * that lives on UploadFile's stack.
 */
#include "services/obs_manager.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/text.h"
#include "core/folders.h"
#include "core/log.h"
#include "services/deployment_config.h"

namespace services {

namespace {

constexpr char kLibrary[] = "obs/libobjstore.so";
// Initial status of an upload, kept until OnPutComplete overwrites it.
constexpr int kStatusPending = 147;

struct UploadContext {
  const char* next = nullptr;
  size_t left = 0;
  int status = kStatusPending;
  bool completed = false;
};

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  // Empty when the path cannot be resolved, for instance when it does not exist.
  return resolved ? std::string(resolved.get()) : std::string();
}

// Symbolic links and ".." are resolved first, so nothing outside the folder passes for a dump.
bool IsInDumpFolder(const std::string& file_path) {
  const std::string folder = RealPath(Utf16ToUtf8(GetAppDataFolder()) + "dump");
  const std::string file = RealPath(file_path);
  struct stat info {};
  // The trailing "/" in the prefix keeps a sibling such as ".../dumpold/x" from matching
  // ".../dump"; the file must also be a regular file.
  return !folder.empty() && !file.empty() && file.compare(0, folder.size() + 1, folder + "/") == 0 &&
         stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ReadWholeFile(const std::string& path, std::vector<char>* data) {
  std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "rb"), &fclose);
  if (!file || fseek(file.get(), 0, SEEK_END) != 0) return false;
  long size = ftell(file.get());
  // Empty files, unreadable sizes and files above INT_MAX bytes are refused.
  if (size <= 0 || fseek(file.get(), 0, SEEK_SET) != 0 || size > INT_MAX) return false;
  data->resize(static_cast<size_t>(size));
  return fread(data->data(), 1, data->size(), file.get()) == data->size();
}

}  // namespace

ObsManager& ObsManager::GetInstance() {
  static ObsManager* instance = new ObsManager;  // never destroyed
  return *instance;
}

ObsManager::ObsManager(std::string library_folder) : library_folder_(std::move(library_folder)) {
  // kLibrary is appended directly, so any folder given must end with a separator.
  if (library_folder_.empty()) library_folder_ = Utf16ToUtf8(GetExeDirectory());
}

bool ObsManager::Init(const std::string& endpoint, const std::string& bucket, const std::string& access_key_id,
                      const std::string& secret_key) {
  const std::string path = library_folder_ + kLibrary;
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);  // never closed
  if (library == nullptr) {
    // errno is captured first, before the later calls can change it.
    const int error = errno;
    const char* detail = dlerror();
    LOG(INFO) << "obs load dll error code= " << error;
    LOG(INFO) << "obs load dll error dll path= " << path;
    LOG(INFO) << "obs load dll error detail= " << (detail ? detail : "");
    return false;
  }
  Api api;
  api.initialize = reinterpret_cast<decltype(api.initialize)>(dlsym(library, "obs_initialize"));
  api.init_options = reinterpret_cast<decltype(api.init_options)>(dlsym(library, "init_obs_options"));
  api.init_properties = reinterpret_cast<decltype(api.init_properties)>(dlsym(library, "init_put_properties"));
  api.put = reinterpret_cast<decltype(api.put)>(dlsym(library, "put_object"));
  // All four functions are needed; if one is missing, initialised_ stays false and UploadFile
  // refuses every file.
  if (!api.initialize || !api.init_options || !api.init_properties || !api.put) {
    LOG(INFO) << "obs load dll error dll path= " << path << " lacks a function";
    return false;
  }
  const DeploymentConfig& config = Deployment();
  {
    std::lock_guard<std::mutex> lock(lock_);
    api_ = api;
    api_.initialize(1);
    endpoint_ = endpoint;
    bucket_ = bucket;
    access_key_id_ = access_key_id;
    secret_key_ = secret_key;
    region_ = config.obs_region;
    use_https_ = config.obs_use_https;
  }
  // Set only after the settings are stored, so UploadFile, which checks it first, finds a
  // configured client.
  initialised_ = true;
  return true;
}

bool ObsManager::UploadFile(const std::string& file_path, const std::string& object_key) {
  if (!initialised_) return false;
  if (!IsInDumpFolder(file_path)) {
    LOG(WARNING) << "crash dump upload refused, not a file of the dump folder: " << file_path;
    return false;
  }
  std::vector<char> data;
  if (!ReadWholeFile(file_path, &data)) return false;

  // The options point into the member strings, which stay alive through the synchronous put.
  obs_options options;
  api_.init_options(&options);
  options.host_name = endpoint_.c_str();
  options.bucket_name = bucket_.c_str();
  options.access_key_id = access_key_id_.c_str();
  options.secret_access_key = secret_key_.c_str();
  options.region = region_.c_str();
  options.use_https = use_https_ ? 1 : 0;
  options.timeout_ms = timeout_ms_;
  obs_put_properties properties;
  api_.init_properties(&properties);
  properties.content_type = "application/octet-stream";
  // Routes the library back into the static callbacks; the context below is the callback_data they
  // receive.
  obs_put_object_handler handler{&ObsManager::OnPutComplete, &ObsManager::OnPutData};

  UploadContext context;
  context.next = data.data();
  context.left = data.size();
  // The client completes before it returns, within the time limit given in the options.
  api_.put(&options, object_key.c_str(), data.size(), &properties, nullptr, &handler, &context);
  // completed is set only by OnPutComplete; without it the status still holds the pending value.
  if (!context.completed) {
    LOG(WARNING) << "obs upload returned without completing";
    return false;
  }
  return context.status == OBS_STATUS_OK;
}

int ObsManager::OnPutData(int buffer_size, char* buffer, void* callback_data) {
  auto* context = static_cast<UploadContext*>(callback_data);
  if (buffer_size <= 0) return 0;
  // Copies as much as fits: 10000 bytes left with a 4096-byte buffer gives 4096, 4096, 1808, then
  // 0 once left reaches zero.
  const size_t n = std::min(context->left, static_cast<size_t>(buffer_size));
  std::memcpy(buffer, context->next, n);
  context->next += n;
  context->left -= n;
  return static_cast<int>(n);
}

void ObsManager::OnPutComplete(obs_status status, const obs_error_details* error, void* callback_data) {
  auto* context = static_cast<UploadContext*>(callback_data);
  context->status = status;
  context->completed = true;
  // Only failures that carry a message are logged; the status is kept for UploadFile either way.
  if (status != OBS_STATUS_OK && error != nullptr && error->message != nullptr)
    LOG(WARNING) << "obs upload failed: " << error->message;
}

}  // namespace services
