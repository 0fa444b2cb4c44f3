/*
 * Helpers for the main-window tests. They build a one-version game in a CDN folder, install it
 * into a game root, report fixed drives, and steer the development server's platform answers. They
 * also read notification JSON by its "type" and run page functions on toolkit thread 0, waiting on
 * a promise for the single reply. StartProcessThreadsOnce creates one UI thread per process, and a
 * global test environment deletes it after the last test.
 */
#include "window_test_env.h"

#include <sstream>
#include <thread>
#include <utility>

#include "../resources/resource_test_env.h"
#include "base/json_text.h"
#include "core/cache_file.h"
#include "download/download_tuning.h"
#include "resources/resource_manager.h"
#include "services_env.h"

namespace windowtest {

namespace fs = std::filesystem;

void BuildGame(const fs::path& cdn_root) {
  // An existing manifest means an earlier test already built this folder, so the build is skipped.
  if (fs::exists(cdn_root / "1.0.0" / "pc" / "resource.txt")) return;
  restest::GameCdn cdn(cdn_root.parent_path());
  // GameCdn is rooted at the parent, so this checks that its CDN folder is the one the caller
  // named.
  ASSERT_EQ(cdn.Cdn(), cdn_root);
  cdn.Build("1.0.0", {{kGameFile, testsupport::Bytes(kGameSize, 7)}});
}

void InstallGame(const fs::path& cdn_root, const fs::path& root) {
  std::string manifest;
  std::istringstream lines(testsupport::ReadFile(cdn_root / "1.0.0" / "pc" / "resource.txt"));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    // Drops anything from '\r' on, then splits on '='. A line "a=b=c=d=e=f" yields "a=b=f\r\n",
    // and lines with fewer than six fields add nothing.
    std::istringstream fields(line.substr(0, line.find('\r')));
    for (std::string part; std::getline(fields, part, '=');) f.push_back(part);
    if (f.size() >= 6) manifest += f[0] + "=" + f[1] + "=" + f[5] + "\r\n";
  }
  ASSERT_FALSE(manifest.empty()) << "no manifest under " << cdn_root;
  testsupport::WriteFile(root / "version.txt", manifest);
  testsupport::WriteFile(root / "game" / kGameFile, testsupport::Bytes(kGameSize, 7));
  CacheFile::WriteGameInstallVer(u"1.0.0");
}

bool FixedDrives::ListRoots(std::vector<std::string>* roots) {
  roots->push_back("/");
  return true;
}

bool FixedDrives::FreeBytes(const std::string&, uint64_t* free_bytes) {
  *free_bytes = kFreeBytes;
  return true;
}

Platform::Platform(const fs::path& cdn_root) : server_(cdn_root.string(), "main") {
  services::SetDeployment(servicestest::TestDeployment(server_));
}

void Platform::Answer(int status, const std::string& body, int stall_s) const {
  Json::Value cfg;
  cfg["base"] = "/hu";
  cfg["status"] = status;
  cfg["body"] = body;
  // With stall_s zero the key is left out entirely.
  if (stall_s) cfg["stall_s"] = stall_s;
  servicestest::Control(server_, "platform", "server", cfg);
}

std::string Platform::ValidAnswer(const std::string& process_name) const {
  // Two version objects and a trailing number: the last object is the one selected.
  return R"({"code":0,"data":{"version":[{"version":"0.9.0","cdn":"http://127.0.0.1:9/old/resource.txt"},)"
         R"({"version":"1.0.0","cdn":")" +
         ManifestUrl() + R"(","env":"test","preStatus":0},7],"status":1,)"
                         R"("launcher":{"gameProcessName":")" +
         process_name + R"(","gameLaunchParam":" -x  -y "},"gameVersion":[]}})";
}

std::unique_ptr<services::LauncherConfigRequest> Platform::MakeRequest(
    services::LauncherConfigRequest::Timing timing) const {
  // The init-capture copies ConfigBase() now, so the returned request does not refer back to this
  // Platform.
  services::LauncherConfigRequest::Endpoints endpoints{server_.Url() + "/none", server_.Url() + "/none", "", "", ""};
  return std::make_unique<services::LauncherConfigRequest>(endpoints, timing,
                                                           [base = ConfigBase()] { return base; });
}

std::string Setting(const std::u16string& key) {
  // The preset stands in when the settings hold no value for key.
  std::u16string value = u"<missing>";
  CacheFile::ReadJsonValue(key, value);
  return Utf16ToUtf8(value);
}

bool WaitUntil(const std::function<bool()>& done) { return testsupport::WaitUntil(done); }

int TypeOf(const std::string& text) {
  Json::Value root;
  // Returns -1 on a parse failure, a non-object, or a "type" that is not an integer.
  if (!ParseJsonText(text, &root) || !root.isObject() || !root["type"].isInt()) return -1;
  return root["type"].asInt();
}

std::vector<std::string> OfType(const std::vector<std::string>& texts, int type) {
  std::vector<std::string> found;
  for (const std::string& text : texts)
    if (TypeOf(text) == type) found.push_back(text);
  return found;
}

int IndexOf(const std::vector<std::string>& texts, int type) {
  for (size_t i = 0; i < texts.size(); ++i)
    if (TypeOf(texts[i]) == type) return static_cast<int>(i);
  return -1;
}

std::string NothingInstalledText() {
  return "{\"data\":{\"game_package_size\":" + std::to_string(kGameSize) +
         ",\"game_state\":1,\"install_drive\":" + std::to_string(kFreeBytes) +
         ",\"pre_download_install\":2},\"type\":1}\n";
}

ReplyResult CallPageFunction(MainWnd& wnd, PageFunction function, const std::string& params) {
  // The reply callback holds its own reference to the shared promise, so a reply that arrives
  // after the timeout still has a live promise to set.
  auto promise = std::make_shared<std::promise<ReplyResult>>();
  auto future = promise->get_future();
  RunOnMain([&] {
    (wnd.*function)(params, [promise](bool has_error, const std::string& json) {
      promise->set_value({has_error, json});
    });
  });
  // On timeout the failure is recorded and a default result (no error, empty json) is returned.
  if (!testsupport::Arrives(future)) {
    ADD_FAILURE() << "no reply";
    return {};
  }
  return future.get();
}

namespace {

// The thread StartProcessThreadsOnce started; test thread only.
servicestest::DispatchingUiThread* g_process_ui = nullptr;

// Its timer delivers HTTP answers from the client's process-wide state, which the exit handlers destroy:
// the thread ends with the last test, while the process is still whole.
class StopProcessThreadsAtEnd : public ::testing::Environment {
 public:
  // Clears the pointer before deleting, so a later StartProcessThreadsOnce would create a new
  // thread.
  void TearDown() override { delete std::exchange(g_process_ui, nullptr); }
};
[[maybe_unused]] ::testing::Environment* const g_stop_at_end =
    ::testing::AddGlobalTestEnvironment(new StopProcessThreadsAtEnd);

}  // namespace

void StartProcessThreadsOnce() {
  using namespace std::chrono_literals;
  // Later calls in the same process return here, reusing the existing thread and tuning.
  if (g_process_ui) return;
  DownloadTuning tuning = restest::ShortRunTuning();
  CResourceManager::GetInstance()->SetTuning(tuning, 200ms);
  g_process_ui = new servicestest::DispatchingUiThread();
}

}  // namespace windowtest
