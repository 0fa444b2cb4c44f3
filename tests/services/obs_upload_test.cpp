// Crash-dump upload through the object-storage client loaded from the build's "obs" folder, against the
// development server's object store, which checks every signature and keeps what it accepted.
#include <gtest/gtest.h>

#include <json/json.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "base/text.h"
#include "core/folders.h"
#include "services/obs_manager.h"
#include "services_env.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using services::ObsManager;
using servicestest::Control;

// Fixture that gives each test an isolated home and a development server. The server's object
// store is set to the deployment's key id, secret and region, so it can check each signature. The
// dump folder is created under the app-data folder.
class ObsUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const services::DeploymentConfig config = servicestest::TestDeployment(server_);
    services::SetDeployment(config);
    Json::Value store;
    store["access_key_id"] = config.obs_access_key_id;
    store["secret_key"] = config.obs_secret_key;
    store["region"] = config.obs_region;
    Control(server_, "objstore", "config", store);
    dump_folder_ = fs::path(Utf16ToUtf8(GetAppDataFolder())) / "dump";
    fs::create_directories(dump_folder_);
  }

  // An empty secret uses the deployment's own. A non-empty one lets a test sign with a key the
  // store will refuse.
  bool Init(ObsManager& obs, const std::string& secret = "") {
    const services::DeploymentConfig& config = services::Deployment();
    return obs.Init(config.obs_endpoint, config.obs_bucket, config.obs_access_key_id,
                    secret.empty() ? config.obs_secret_key : secret);
  }

  std::string Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // The store's reply holds found, content_type, content_length and the bytes as data_b64.
  Json::Value Stored(const std::string& key) {
    Json::Value query;
    query["bucket"] = services::Deployment().obs_bucket;
    query["key"] = key;
    return Control(server_, "objstore", "object", query);
  }

  testsupport::IsolatedHome home_;
  testsupport::DevServer server_;
  fs::path dump_folder_;
  // This is the folder ObsManager loads the client from. An empty folder makes Init fail, as the
  // no-library test shows.
  const std::string bin_ = std::string(QUOR_BINARY_DIR) + "/bin/";
};

TEST_F(ObsUploadTest, DumpIsStoredExactlyAndReadBack) {
  ObsManager obs(bin_);
  ASSERT_TRUE(Init(obs));
  const std::string key = "crash/" QUOR_LAUNCHER_VERSION "/x.dmp";
  EXPECT_TRUE(obs.UploadFile(Write(dump_folder_ / "x.dmp", "abc"), key));
  const Json::Value stored = Stored(key);
  ASSERT_TRUE(stored["found"].asBool());
  EXPECT_EQ(stored["content_type"], "application/octet-stream");
  EXPECT_EQ(stored["content_length"], 3);
  std::string data;
  ASSERT_TRUE(Base64Decode(stored["data_b64"].asString(), &data));
  EXPECT_EQ(data, "abc");

  // Larger than one pull of the client: every byte arrives once.
  std::string big(200000, '\0');
  // The byte pattern includes zeros and changes from one position to the next, so a dropped or
  // repeated chunk breaks the equality check.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  EXPECT_TRUE(obs.UploadFile(Write(dump_folder_ / "big.dmp", big), "crash/big.dmp"));
  ASSERT_TRUE(Base64Decode(Stored("crash/big.dmp")["data_b64"].asString(), &data));
  EXPECT_EQ(data, big);
}

TEST_F(ObsUploadTest, OnlyNonEmptyFilesOfTheDumpFolderAreSent) {
  ObsManager obs(bin_);
  ASSERT_TRUE(Init(obs));
  testsupport::TempDir elsewhere;
  const std::string outside = Write(elsewhere.path() / "secret.txt", "not a dump");
  fs::create_symlink(outside, dump_folder_ / "link.dmp");
  // Refused in turn: an empty file, a file outside the folder, a link inside the folder that
  // points outside, a path that climbs out through ".." to the same outside file, a missing file,
  // and the folder itself. The store must accept none of them.
  const std::vector<std::string> refused = {
      Write(dump_folder_ / "empty.dmp", ""),
      outside,
      (dump_folder_ / "link.dmp").string(),
      (dump_folder_ / ".." / ".." / ".." / fs::relative(outside, "/")).string(),
      (dump_folder_ / "missing.dmp").string(),
      dump_folder_.string(),
  };
  for (const std::string& path : refused) EXPECT_FALSE(obs.UploadFile(path, "crash/refused")) << path;
  EXPECT_TRUE(Control(server_, "objstore", "log")["accepted"].empty());
  EXPECT_FALSE(Stored("crash/refused")["found"].asBool());
}

TEST_F(ObsUploadTest, NothingIsSentWithoutTheLibraryOrBeforeInit) {
  // Without Init, an existing dump is still not sent. A folder with no client makes Init return
  // false, and uploading afterwards fails as well.
  ObsManager not_initialised(bin_);
  EXPECT_FALSE(not_initialised.UploadFile(Write(dump_folder_ / "x.dmp", "abc"), "crash/x.dmp"));
  testsupport::TempDir empty;
  ObsManager no_library(empty.str() + "/");
  EXPECT_FALSE(Init(no_library));
  EXPECT_FALSE(no_library.UploadFile((dump_folder_ / "x.dmp").string(), "crash/x.dmp"));
  EXPECT_TRUE(Control(server_, "objstore", "log")["accepted"].empty());
}

TEST_F(ObsUploadTest, StoreRefusingTheSignatureIsAFailure) {
  ObsManager obs(bin_);
  // Init succeeds with the wrong secret. The failure only appears when the store checks the
  // signature, and its log gives the reason.
  ASSERT_TRUE(Init(obs, "wrongsecret0123456789abcdefghi"));
  EXPECT_FALSE(obs.UploadFile(Write(dump_folder_ / "x.dmp", "abc"), "crash/x.dmp"));
  const Json::Value log = Control(server_, "objstore", "log");
  EXPECT_TRUE(log["accepted"].empty());
  EXPECT_EQ(log["refused"][0]["reason"], "signature mismatch");
}

TEST_F(ObsUploadTest, UploadToAStoreThatNeverAnswersEndsWithinTheBound) {
  Json::Value stall;
  stall["stall"] = true;
  Control(server_, "objstore", "config", stall);
  ObsManager obs(bin_);
  ASSERT_TRUE(Init(obs));
  // The 1000 ms bound, set after Init, is what ends the upload. The 60 s limit in the check sits
  // well below the store's stall.
  obs.SetUploadTimeoutMs(1000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(obs.UploadFile(Write(dump_folder_ / "x.dmp", "abc"), "crash/x.dmp"));
  // The store holds the request for two minutes; only the bound can have ended the call this early.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
