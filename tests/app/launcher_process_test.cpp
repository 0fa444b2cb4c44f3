// The real launcher process under Xvfb against the development server: a second start raises the first and
// leaves; the tray menu's item ends the launcher with its tear-down in order.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "devserver.h"
#include "launcher_folder.h"
#include "platform/instance_lock.h"
#include "tray_host.h"

namespace {

using namespace std::chrono_literals;
using apptest::LauncherFolder;
using apptest::Xdotool;

constexpr auto kStartTimeout = 60s;
constexpr auto kExitTimeout = 30s;

std::string FocusedWindowName() {
  const std::string id = Xdotool("getwindowfocus", false);
  return id.empty() ? std::string() : Xdotool("getwindowname " + id, false);
}

bool WaitForFocus(const std::string& name, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (FocusedWindowName() == name) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

bool WaitForLog(const LauncherFolder& folder, const std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (folder.Log().find(line) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(LauncherProcessTest, SecondStartRaisesTheFirstAndExitsZero) {
  testsupport::DevServer server;
  LauncherFolder folder(server);
  apptest::TrayHost tray;  // also a window to take the focus away from the launcher
  const pid_t first = folder.Start("first");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(apptest::WaitForVisibleWindow(kStartTimeout)) << folder.Log();
  // Once the page has loaded nothing else brings the window forward by itself.
  ASSERT_TRUE(WaitForLog(folder, "OnLoadEnd start", kStartTimeout)) << folder.Log();
  std::this_thread::sleep_for(1s);

  Xdotool("windowfocus " + std::to_string(tray.window()));
  ASSERT_TRUE(WaitForFocus("quor test tray", 10s)) << "focus stays with " << FocusedWindowName();
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(FocusedWindowName(), "quor test tray");

  const pid_t second = folder.Start("second");
  EXPECT_EQ(folder.WaitExit(second, kExitTimeout), 0) << folder.Output("second");
  EXPECT_EQ(Count(folder.Log(), "Another instance is already running."), 1u) << folder.Log();
  EXPECT_TRUE(WaitForFocus("Ostralin", 10s)) << "the first launcher did not come forward; focus: "
                                             << FocusedWindowName();
  EXPECT_TRUE(folder.Running(first));
  // Only the first instance docked an icon.
  EXPECT_FALSE(tray.WaitDocked(2, 500ms));
}

TEST(LauncherProcessTest, ALockThatCannotBeCreatedEndsTheStartWithCodeOne) {
  testsupport::DevServer server;
  LauncherFolder folder(server);
  // A folder where the lock file belongs: the lock cannot be opened.
  std::filesystem::create_directory(folder.runtime_folder() / "OstralinZivazed");
  const pid_t launcher = folder.Start("launcher");
  EXPECT_EQ(folder.WaitExit(launcher, kStartTimeout), 1) << folder.Output("launcher");
  EXPECT_NE(folder.Log().find("CreateMutex failed with error: " + std::to_string(EISDIR)), std::string::npos)
      << folder.Log();
  EXPECT_EQ(folder.Log().find("Another instance is already running."), std::string::npos);
}

TEST(LauncherProcessTest, TrayMenuItemEndsTheLauncherWithItsTearDownInOrder) {
  testsupport::DevServer server;
  LauncherFolder folder(server);
  apptest::TrayHost tray;
  const pid_t launcher = folder.Start("launcher");
  ASSERT_GT(launcher, 0);
  ASSERT_TRUE(tray.WaitDocked(1, kStartTimeout)) << folder.Log();
  ASSERT_TRUE(apptest::WaitForVisibleWindow(kStartTimeout)) << folder.Log();

  Xdotool("mousemove " + std::to_string(apptest::TrayHost::kIconCenterX) + " " +
          std::to_string(apptest::TrayHost::kIconCenterY) + " click 3");
  std::this_thread::sleep_for(500ms);
  Xdotool("key Down Return");
  ASSERT_EQ(folder.WaitExit(launcher, kExitTimeout), 0) << folder.Log();

  const std::string log = folder.Log();
  const std::vector<std::string> order = {"MainWnd close, code 1", "Tray icon removed", "Main loop ended",
                                          "Online time saved", "Browser engine shut down", "Instance lock released"};
  size_t previous = 0;
  for (const std::string& line : order) {
    const size_t at = log.find(line, previous);
    ASSERT_NE(at, std::string::npos) << "\"" << line << "\" missing or out of order in:\n" << log;
    previous = at;
  }
  EXPECT_NE(folder.Settings().find("\"online_time\""), std::string::npos) << folder.Settings();

  // The lock and its socket are gone with the process.
  const std::string lock = (folder.runtime_folder() / "OstralinZivazed").string();
  platform::InstanceLock next;
  EXPECT_EQ(next.Acquire(lock), platform::InstanceLock::Result::kAcquired);
  EXPECT_FALSE(std::filesystem::exists(lock + ".sock"));
}

}  // namespace
