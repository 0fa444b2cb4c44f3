// ObsManager: uploads a crash dump as one object to the object store, through the object-storage client
// library in the "obs" folder beside the executable. Init loads the library and keeps the connection
// settings; UploadFile sends one file synchronously and returns true only when the store confirmed it.
//
// Only files inside the data folder's "dump" folder are sent. The upload is bounded: the client gives up
// after the upload time limit, so the calling (browser UI) thread is never held longer than that.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "objstore_client.h"

namespace services {

class ObsManager {
 public:
  static ObsManager& GetInstance();

  // library_folder: the folder holding "obs/" (with a trailing separator); empty for the executable's.
  explicit ObsManager(std::string library_folder = {});

  // False when the client library did not load; the region and protocol come from the deployment.
  bool Init(const std::string& endpoint, const std::string& bucket, const std::string& access_key_id,
            const std::string& secret_key);
  bool UploadFile(const std::string& file_path, const std::string& object_key);

  // Bound of one upload, connection included.
  void SetUploadTimeoutMs(long timeout_ms) { timeout_ms_ = timeout_ms; }

  static int OnPutData(int buffer_size, char* buffer, void* callback_data);
  static void OnPutComplete(obs_status status, const obs_error_details* error, void* callback_data);

 private:
  struct Api {
    decltype(&obs_initialize) initialize = nullptr;
    decltype(&init_obs_options) init_options = nullptr;
    decltype(&init_put_properties) init_properties = nullptr;
    decltype(&put_object) put = nullptr;
  };

  std::string library_folder_;
  std::mutex lock_;  // guards the settings while Init writes them
  Api api_;
  std::string endpoint_;
  std::string bucket_;
  std::string access_key_id_;
  std::string secret_key_;
  std::string region_;
  bool use_https_ = true;
  std::atomic<long> timeout_ms_{15000};
  std::atomic<bool> initialised_{false};
};

}  // namespace services
