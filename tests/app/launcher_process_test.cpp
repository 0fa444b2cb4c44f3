// The real launcher process under Xvfb against the development server: a second start raises the first and
// leaves; the tray menu's item ends the launcher with its tear-down in order.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devserver.h"
#include "launcher_folder.h"
#include "platform/instance_lock.h"
#include "process_tree.h"
#include "status_notifier_host.h"
#include "tray_host.h"
#include "wait_until.h"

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

// The mapped windows of the display.
std::vector<std::string> VisibleWindows() {
  std::istringstream ids(Xdotool("search --onlyvisible --name .", false));
  std::vector<std::string> found;
  for (std::string id; ids >> id;) found.push_back(id);
  return found;
}

TEST(LauncherProcessTest, SecondStartRaisesTheFirstAndExitsZero) {
  testsupport::DevServer server;
  LauncherFolder folder(server);
  apptest::TrayHost tray;  // also a window to take the focus away from the launcher
  const pid_t first = folder.Start("first");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(apptest::WaitForVisibleWindow(kStartTimeout)) << folder.Log();
  // The loaded page shows the window with the focus, once; nothing else brings it forward by itself.
  ASSERT_TRUE(WaitForLog(folder, "OnLoadEnd start", kStartTimeout)) << folder.Log();
  ASSERT_TRUE(WaitForFocus("Ostralin", testsupport::kWaitLimit)) << "focus: " << FocusedWindowName();

  Xdotool("windowfocus " + std::to_string(tray.window()));
  ASSERT_TRUE(WaitForFocus("quor test tray", testsupport::kWaitLimit)) << "focus stays with " << FocusedWindowName();
  // Nothing promised follows that could show a late raise, so a fixed look after a second.
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(FocusedWindowName(), "quor test tray");

  const pid_t second = folder.Start("second");
  EXPECT_EQ(folder.WaitExit(second, kExitTimeout), 0) << folder.Output("second");
  EXPECT_EQ(Count(folder.Log(), "Another instance is already running."), 1u) << folder.Log();
  EXPECT_TRUE(WaitForFocus("Ostralin", testsupport::kWaitLimit)) << "the first launcher did not come forward; focus: "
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

// A start that cannot show its window is no quit by the user: it ends with a code of its own and says why,
// on standard error for whoever started it and in the log.
TEST(LauncherProcessTest, AStartThatCannotShowItsWindowEndsNonZeroAndSaysWhy) {
  struct Row {
    const char* name;
    std::optional<std::string> display;  // none: the test's own display
    std::string reason;
    const char* executable;  // put in place of the launcher; null: the launcher itself
  };
  const Row rows[] = {
      {"no display set", "", "no usable display: GTK cannot open a display (DISPLAY is not set)", nullptr},
      {"a display nobody serves", ":65000", "no usable display: GTK cannot open DISPLAY=:65000", nullptr},
      {"the engine is up but the window cannot be created", std::nullopt, "the main window cannot be created",
       QUOR_WINDOWLESS_LAUNCHER},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::DevServer server;
    LauncherFolder folder(server);
    if (row.display) {
      folder.AddEnvironment("DISPLAY=" + *row.display);
      folder.AddEnvironment("WAYLAND_DISPLAY=");
    }
    if (row.executable)
      std::filesystem::copy_file(row.executable, folder.exe_dir() / "quorlauncher",
                                 std::filesystem::copy_options::overwrite_existing);
    const pid_t launcher = folder.Start("launcher");
    EXPECT_EQ(folder.WaitExit(launcher, kStartTimeout), 2) << folder.Output("launcher");
    const std::string line = "Ostralin cannot show its window: " + row.reason;
    EXPECT_NE(folder.Output("launcher").find(line + "\n"), std::string::npos) << folder.Output("launcher");
    EXPECT_NE(folder.Log().find(line), std::string::npos) << folder.Log();
    // Without a display the engine never starts; the window fails only after it did.
    EXPECT_EQ(folder.Log().find("Browser engine started") != std::string::npos, !row.display) << folder.Log();
  }
}

TEST(LauncherProcessTest, TrayMenuItemEndsTheLauncherWithItsTearDownInOrder) {
  testsupport::DevServer server;
  LauncherFolder folder(server);
  apptest::TrayHost tray;
  const pid_t launcher = folder.Start("launcher");
  ASSERT_GT(launcher, 0);
  ASSERT_TRUE(tray.WaitDocked(1, kStartTimeout)) << folder.Log();
  ASSERT_TRUE(apptest::WaitForVisibleWindow(kStartTimeout)) << folder.Log();

  const size_t windows = VisibleWindows().size();
  Xdotool("mousemove " + std::to_string(apptest::TrayHost::kIconCenterX) + " " +
          std::to_string(apptest::TrayHost::kIconCenterY) + " click 3");
  // The menu is a window of its own.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return VisibleWindows().size() > windows; })) << "no menu came up";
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

// A language the page sets reaches the tray at once: a panel that shows the menu it was handed ahead (a
// StatusNotifier host) shows the item in the new language, and the tip stays the product's name, which no
// language changes.
TEST(LauncherProcessTest, TheTrayMenuFollowsALanguageThePageSets) {
  struct Row {
    const char* name;
    const char* stored;  // the language when the launcher starts
    const char* chosen;  // the one the page sets
    std::string item;
  } rows[] = {
      {"English to Traditional Chinese", "en-us", "zh-tw", "結束"},
      {"Simplified Chinese to English", "zh-cn", "en-us", "Exit"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    apptest::StatusNotifierHost panel;  // outlives the launcher, as a desktop's panel does
    ASSERT_TRUE(panel.started()) << panel.error();
    testsupport::DevServer server;
    LauncherFolder folder(server);
    folder.AddEnvironment("DBUS_SESSION_BUS_ADDRESS=" + panel.address());
    std::filesystem::create_directories(folder.data_folder());
    std::ofstream(folder.data_folder() / "OstralinCache.quor") << "{\"language\":\"" << row.stored << "\"}";
    // Asked again until the page functions are registered.
    std::ofstream(folder.exe_dir() / "dist" / "index.html")
        << "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><script>\n"
           "function set() {\n"
           "  NimCefWebInstance.call('SetLanguage', {language: '"
        << row.chosen
        << "'}, function (hasError) { if (hasError) setTimeout(set, 100); });\n"
           "}\n"
           "addEventListener('load', set);\n"
           "</script></body></html>\n";
    const pid_t launcher = folder.Start("launcher");
    ASSERT_GT(launcher, 0);
    ASSERT_TRUE(panel.WaitRegistered(kStartTimeout)) << folder.Log();
    ASSERT_TRUE(WaitForLog(folder, std::string("[MainWnd] SetLanguage ") + row.chosen, kStartTimeout)) << folder.Log();
    std::string why;
    std::vector<std::string> labels;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
      labels = panel.MenuLabels(&why);
      return labels == std::vector<std::string>{row.item};
    })) << "the menu shows " << (labels.empty() ? "nothing" : labels[0]) << " " << why;
    EXPECT_EQ(panel.Title(&why), "Ostralin") << why;
    EXPECT_TRUE(folder.Running(launcher));
  }
}

// The output of a fixed command line.
std::string CommandOutput(const char* command) {
  std::string text;
  if (FILE* pipe = popen(command, "r")) {
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    pclose(pipe);
  }
  return text;
}

// The task switcher and the dock show the launcher's own icon for its window.
TEST(LauncherProcessTest, TheWindowCarriesTheLauncherIcon) {
  testsupport::DevServer server;
  LauncherFolder folder(server);
  const pid_t launcher = folder.Start("launcher");
  ASSERT_GT(launcher, 0);
  ASSERT_TRUE(apptest::WaitForVisibleWindow(kStartTimeout)) << folder.Log();
  const std::string icon = CommandOutput("xprop -name Ostralin _NET_WM_ICON 2>&1");
  // The skin's picture and its 48-pixel copy.
  EXPECT_NE(icon.find("_NET_WM_ICON(CARDINAL) = "), std::string::npos) << icon.substr(0, 200);
  EXPECT_NE(icon.find("Icon (128 x 128)"), std::string::npos) << icon.substr(0, 200);
  EXPECT_NE(icon.find("Icon (48 x 48)"), std::string::npos) << "no 48-pixel picture";
}

// A launcher ended by its test's end, whose engine keeps its storage in the data folder: the folder goes,
// and nothing the launcher started is left to write into it again.
TEST(LauncherProcessTest, ItsFolderGoesWithEverythingTheLauncherStarted) {
  testsupport::DevServer server;
  std::filesystem::path data_folder;
  std::string home;
  {
    LauncherFolder folder(server);
    data_folder = folder.data_folder();
    home = folder.HomeEntry();
    ASSERT_GT(folder.Start("launcher"), 0);
    ASSERT_TRUE(apptest::WaitForVisibleWindow(kStartTimeout)) << folder.Log();
    const std::filesystem::path storage = data_folder / "cef_temp" / "CefLocalStorage";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(storage); })) << folder.Log();
  }
  const std::vector<pid_t> left = testsupport::ProcessesWithEnvironment(home);
  EXPECT_TRUE(left.empty()) << left.size() << " processes it started still run";
  EXPECT_FALSE(std::filesystem::exists(data_folder));
  testsupport::WaitUntilEnded(left, kExitTimeout);
}

// The launcher's main window among the windows named "Ostralin" (the tray icon's window carries the name
// too): the wide one. 0 when none is mapped.
std::string VisibleMainWindow() {
  std::istringstream ids(Xdotool("search --onlyvisible --name ^Ostralin$", false));
  for (std::string id; ids >> id;) {
    const std::string geometry = Xdotool("getwindowgeometry " + id, false);
    const size_t at = geometry.find("Geometry: ");
    if (at != std::string::npos && std::stoi(geometry.substr(at + 10)) >= 300) return id;
  }
  return {};
}

// "Close to tray" hides the window only where a tray icon can bring it back; without one it minimises.
TEST(LauncherProcessTest, CloseToTrayHidesWithATrayAndMinimisesWithout) {
  for (const bool withTray : {true, false}) {
    SCOPED_TRACE(withTray ? "with a tray" : "without a tray");
    testsupport::DevServer server;
    LauncherFolder folder(server);
    std::optional<apptest::TrayHost> tray;
    if (withTray) tray.emplace();
    // Once shown, the page asks for the tray preference and closes the window.
    std::ofstream(folder.exe_dir() / "dist" / "index.html")
        << "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><script>\n"
           "addEventListener('load', function () { setTimeout(function () {\n"
           "  NimCefWebInstance.call('SetTurnOffPreferences', {preference: 'tray'}, function () {\n"
           "    NimCefWebInstance.call('WndClose', {}, function () {});\n"
           "  });\n"
           "}, 1500); });\n"
           "</script></body></html>\n";
    const pid_t launcher = folder.Start("launcher");
    ASSERT_GT(launcher, 0);
    if (withTray) {
      ASSERT_TRUE(tray->WaitDocked(1, kStartTimeout)) << folder.Log();
    }
    ASSERT_TRUE(apptest::WaitForVisibleWindow(kStartTimeout)) << folder.Log();
    ASSERT_TRUE(WaitForLog(folder, "WndClose isClose:0", kStartTimeout)) << folder.Log();
    // Thread 0 decides: the window is hidden, or the log says it is minimised instead.
    if (withTray) {
      ASSERT_TRUE(testsupport::WaitUntil([] { return VisibleMainWindow().empty(); })) << folder.Log();
    } else {
      ASSERT_TRUE(WaitForLog(folder, "no tray icon, the window is minimised instead", testsupport::kWaitLimit))
          << folder.Log();
    }
    const bool visible = !VisibleMainWindow().empty();
    const bool minimised = folder.Log().find("no tray icon, the window is minimised instead") != std::string::npos;
    EXPECT_EQ(visible, !withTray) << "a hidden window without a tray could never come back\n" << folder.Log();
    EXPECT_EQ(minimised, !withTray) << folder.Log();
    EXPECT_TRUE(folder.Running(launcher));
  }
}

}  // namespace
