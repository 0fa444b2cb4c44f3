// Shared by the main-window tests: a one-file game on the development CDN, the development platform
// server's configuration answers, a fixed free-space figure, and running code on toolkit thread 0.
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "client_name.h"
#include "devserver.h"
#include "mainwnd/main_wnd.h"
#include "platform/drives.h"
#include "services/launcher_config_request.h"
#include "temp_dir.h"
#include "test_files.h"
#include "toolkit/framework_thread.h"
#include "wait_until.h"

namespace windowtest {

// Free bytes every drive reports while a test runs.
// The run a report stands for when a test plays the resource manager: the manager's current one.
inline resources::RunId CurrentRun() { return CResourceManager::GetInstance()->CurrentRun(); }

inline constexpr uint64_t kFreeBytes = 123456789;
// The file of the one-file game and its size.
inline constexpr char kGameFile[] = "bin/game.dat";
inline constexpr size_t kGameSize = 4096;

// The version "1.0.0" of the one-file game under cdn_root (built once per folder).
void BuildGame(const std::filesystem::path& cdn_root);

// The game of BuildGame installed in root as a finished install leaves it: its file under root + "/game/",
// its manifest root + "/version.txt" (path=MD5=size of each CDN manifest line) and "game_install_ver" 1.0.0;
// no size is recorded, as after a settings reset.
void InstallGame(const std::filesystem::path& cdn_root, const std::filesystem::path& root);

// Drives that report kFreeBytes.
class FixedDrives : public platform::DriveTable {
 public:
  FixedDrives() { platform::SetDrivesForTesting(this); }
  ~FixedDrives() override { platform::SetDrivesForTesting(nullptr); }
  bool ListRoots(std::vector<std::string>* roots) override;
  bool FreeBytes(const std::string& path, uint64_t* free_bytes) override;
};

// The development server with the platform role's keys set and the game served under /cdn.
class Platform {
 public:
  explicit Platform(const std::filesystem::path& cdn_root);
  const testsupport::DevServer& server() const { return server_; }
  // Base of the configuration server the launcher asks ("host.ha" mode: this one alone).
  std::string ConfigBase() const { return server_.Url() + "/hu"; }
  std::string ManifestUrl() const { return server_.Url() + "/cdn/1.0.0/pc/resource.txt"; }
  // The next answers of the configuration server; stall_s > 0: the connection is closed after that long.
  void Answer(int status, const std::string& body, int stall_s = 0) const;
  // A valid answer whose selected version is "1.0.0" on this CDN.
  std::string ValidAnswer(const std::string& process_name = testsupport::OwnClientName("game")) const;
  // A request through this server alone, waiting as long as timing says.
  std::unique_ptr<services::LauncherConfigRequest> MakeRequest(services::LauncherConfigRequest::Timing timing = {}) const;

 private:
  testsupport::DevServer server_;
};

// Runs f on toolkit thread 0 and returns its result; fails the test when thread 0 does not answer.
template <typename F>
auto RunOnMain(F f) -> decltype(f()) {
  using Result = decltype(f());
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  bool posted = toolkit::ThreadManager::PostTask(toolkit::kThreadMain, [promise, f = std::move(f)]() mutable {
    if constexpr (std::is_void_v<Result>) {
      f();
      promise->set_value();
    } else {
      promise->set_value(f());
    }
  });
  if (!posted || !testsupport::Arrives(future))
    throw std::runtime_error("toolkit thread 0 did not answer in time");
  return future.get();
}

// A page function of the window and what it answered.
using PageFunction = void (MainWnd::*)(const std::string& params, MainWnd::Reply reply);
struct ReplyResult {
  bool has_error = false;
  std::string json;
};
// Calls the page function on thread 0 and waits for its one reply; fails the test when none comes in time.
ReplyResult CallPageFunction(MainWnd& wnd, PageFunction function, const std::string& params);

// The browser UI thread (HTTP answers, the version check) and the resource manager's short retries; started
// once per test process and stopped after its last test.
void StartProcessThreadsOnce();

// The settings value of key as text; "<missing>" when the settings file has none.
std::string Setting(const std::u16string& key);

// Polls until done() holds or the wait limit passes.
bool WaitUntil(const std::function<bool()>& done);

// The "type" member of a notification text, -1 when unreadable.
int TypeOf(const std::string& text);
// Texts of one type, in order.
std::vector<std::string> OfType(const std::vector<std::string>& texts, int type);
// Index of the first text of the type, -1 when none.
int IndexOf(const std::vector<std::string>& texts, int type);

// The type-1 text the install check of the one-file game sends when nothing is installed.
std::string NothingInstalledText();

}  // namespace windowtest
