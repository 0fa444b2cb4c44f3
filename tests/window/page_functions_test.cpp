// The page functions of preferences, game folder and download control, called directly on toolkit thread 0
// the way the bridge calls them, and the resource-manager listener's message table. No browser: the
// window's notifications wait in its queue, where the tests read them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "base/json_text.h"
#include "base/text.h"
#include "core/cache_file.h"
#include "core/file_helpers.h"
#include "core/folders.h"
#include "mainwnd/autostart_entry.h"
#include "mainwnd/page_argument.h"
#include "mainwnd/progress_notifier.h"
#include "download/cdn_resource_downloader.h"
#include "download/downloader_task_dispatcher.h"
#include "platform/folder_picker.h"
#include "services_env.h"
#include "settings_writes_held.h"
#include "wait_until.h"
#include "window_test_env.h"

namespace {

using namespace std::chrono_literals;
using namespace windowtest;
namespace fs = std::filesystem;

using Function = PageFunction;

constexpr char kBadArgument[] = "{ \"message\": \"参数异常.\" }";
constexpr char kSuccess[] = "{ \"message\": \"success\" }";

using testsupport::ReadFile;

// A stand-in "xdg-open" first on PATH that records each argument vector as one line, then ends with
// exit_code (3 and its message: no program opens folders on this desktop).
class FakeDesktopOpener {
 public:
  explicit FakeDesktopOpener(int exit_code = 0) {
    const fs::path script = dir_.path() / "xdg-open";
    // One write per opener, so openers running side by side never interleave their lines.
    std::ofstream(script) << "#!/bin/sh\nline=$(printf '%s|' \"$@\")\nprintf '%s\\n' \"$line\" >> '"
                          << record().string() << "'\n"
                          << (exit_code == 3 ? "echo \"xdg-open: no method available for opening '$1'\" >&2\n" : "")
                          << "exit " << exit_code << "\n";
    fs::permissions(script, fs::perms::owner_all);
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
  }
  ~FakeDesktopOpener() { setenv("PATH", saved_path_.c_str(), 1); }
  fs::path record() const { return dir_.path() / "opened.txt"; }
  // The lines recorded so far, after a short wait for children still starting.
  std::string Opened(size_t expected_lines) const {
    std::string text;
    WaitUntil([&] {
      text = ReadFile(record());
      return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= expected_lines;
    });
    return text;
  }

 private:
  testsupport::TempDir dir_;
  std::string saved_path_;
};

class PageFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDataFolderProductName(kProductName);
    fs::create_directories(Utf16ToUtf8(GetAppDataFolder()));
    root_ = root_dir_.path() / "Ostralin";
    CacheFile::WriteJsonValue(u"game_path", Utf8ToUtf16(root_.string()));
    platform::SetFolderPicker(&picker_);
    main_.Start();
    main_.WaitUntilRegistered();
    MainWnd::Environment env;
    env.tick_interval = 0ms;
    wnd_ = std::make_unique<MainWnd>(env);
    CResourceManager* manager = CResourceManager::GetInstance();
    manager->m_downloadedSize = 0;
    manager->m_downloadTempSize = 0;
  }
  void TearDown() override {
    wnd_.reset();
    platform::SetFolderPicker(nullptr);
  }

  ReplyResult Call(Function function, const std::string& params) { return CallPageFunction(*wnd_, function, params); }
  std::vector<std::string> Queue() {
    return RunOnMain([this] { return wnd_->QueuedNotificationsForTest(); });
  }
  Json::Value Object(Function function, const std::string& params = "{}") {
    Json::Value root;
    EXPECT_TRUE(ParseJsonText(Call(function, params).json, &root));
    return root;
  }
  void Message(int id, ResourceManagerProgressInfoBase* payload = nullptr) { wnd_->OnResourceMessage(CurrentRun(), id, payload); }

  testsupport::IsolatedHome home_;
  testsupport::TempDir root_dir_;
  fs::path root_;
  FixedDrives drives_;
  platform::ScriptedFolderPicker picker_;
  toolkit::MainLoopThread main_;
  std::unique_ptr<MainWnd> wnd_;
};

// --- preferences ----------------------------------------------------------------------------------------

TEST_F(PageFunctionsTest, PreferenceSettersAndGettersAnswerByteForByteAndStoreTheirKeys) {
  struct Row {
    const char* name;
    Function function;
    std::string params;
    bool has_error;
    std::string reply;
    std::u16string key;  // the setting the row leaves behind ("" for none)
    std::string stored;
  };
  const std::vector<Row> rows = {
      {"fresh language follows the locale rule", &MainWnd::GetLanguage, "{}", false,
       "{\"language\":\"en-us\",\"message\":\"success\"}\n", u"", ""},
      {"unsupported code is stored as given", &MainWnd::SetLanguage, R"({"language":"fr-fr"})", false, kSuccess,
       u"language", "fr-fr"},
      {"and reads as en-us", &MainWnd::GetLanguage, "", false, "{\"language\":\"en-us\",\"message\":\"success\"}\n",
       u"", ""},
      {"capitals are folded on reading", &MainWnd::SetLanguage, R"({"language":"ZH-TW"})", false, kSuccess,
       u"language", "ZH-TW"},
      {"", &MainWnd::GetLanguage, "{}", false, "{\"language\":\"zh-tw\",\"message\":\"success\"}\n", u"", ""},
      {"number refused, nothing stored", &MainWnd::SetLanguage, R"({"language":5})", true, kBadArgument, u"language",
       "ZH-TW"},
      {"empty object refused", &MainWnd::SetLanguage, "{}", true, kBadArgument, u"language", "ZH-TW"},
      {"array refused", &MainWnd::SetLanguage, R"(["en-us"])", true, kBadArgument, u"language", "ZH-TW"},
      {"text that is not JSON refused", &MainWnd::SetLanguage, "language=en", true, kBadArgument, u"language",
       "ZH-TW"},
      {"comments are allowed", &MainWnd::SetLanguage, "// page\n{\"language\":\"ru-ru\"}", false, kSuccess,
       u"language", "ru-ru"},

      {"dx missing reads d3d12", &MainWnd::GetDXVersion, "{}", false, "{\"message\":\"success\",\"version\":\"d3d12\"}\n",
       u"", ""},
      {"dx stored", &MainWnd::SetDXVersion, R"({"version":"d3d11"})", false, kSuccess, u"", ""},
      {"", &MainWnd::GetDXVersion, "{}", false, "{\"message\":\"success\",\"version\":\"d3d11\"}\n", u"", ""},
      {"empty dx", &MainWnd::SetDXVersion, R"({"version":""})", false, kSuccess, u"", ""},
      {"reads d3d12 again", &MainWnd::GetDXVersion, "{}", false, "{\"message\":\"success\",\"version\":\"d3d12\"}\n",
       u"", ""},
      {"dx number refused", &MainWnd::SetDXVersion, R"({"version":11})", true, kBadArgument, u"", ""},

      {"limit fresh", &MainWnd::GetspeedLimit, "{}", false, "{\"message\":\"success\",\"size\":0,\"status\":0}\n", u"",
       ""},
      {"limit on", &MainWnd::SetspeedLimit, R"({"status":1,"size":1048576})", false, kSuccess, u"speed_limit_size",
       "1048576"},
      {"", &MainWnd::GetspeedLimit, "{}", false, "{\"message\":\"success\",\"size\":1048576,\"status\":1}\n", u"", ""},
      {"status alone stores the status, refused", &MainWnd::SetspeedLimit, R"({"status":0})", true, kBadArgument,
       u"speed_limit", "0"},
      {"string status: only the size is stored", &MainWnd::SetspeedLimit, R"({"status":"1","size":5})", true,
       kBadArgument, u"speed_limit_size", "5"},
      {"", &MainWnd::GetspeedLimit, "{}", false, "{\"message\":\"success\",\"size\":5,\"status\":0}\n", u"", ""},
      {"boolean status refused", &MainWnd::SetspeedLimit, R"({"status":true,"size":6})", true, kBadArgument,
       u"speed_limit", "0"},
      {"integral reals pass", &MainWnd::SetspeedLimit, R"({"status":1.0,"size":7.0})", false, kSuccess,
       u"speed_limit_size", "7"},
      {"fraction refused", &MainWnd::SetspeedLimit, R"({"status":2,"size":7.5})", true, kBadArgument, u"speed_limit",
       "2"},
      {"status beyond 32 bits refused", &MainWnd::SetspeedLimit, R"({"status":4294967296,"size":8})", true,
       kBadArgument, u"speed_limit", "2"},
      {"not JSON", &MainWnd::SetspeedLimit, "}", true, kBadArgument, u"speed_limit", "2"},

      {"close preference fresh", &MainWnd::GetTurnOffPreferences, "{}", false,
       "{\"message\":\"success\",\"preference\":\"\"}\n", u"", ""},
      {"close preference stored", &MainWnd::SetTurnOffPreferences, R"({"preference":"tray"})", false, kSuccess,
       u"turn_off_preferences", "tray"},
      {"", &MainWnd::GetTurnOffPreferences, "{}", false, "{\"message\":\"success\",\"preference\":\"tray\"}\n", u"",
       ""},
      {"close preference boolean refused", &MainWnd::SetTurnOffPreferences, R"({"preference":true})", true,
       kBadArgument, u"turn_off_preferences", "tray"},

      {"version of the launcher", &MainWnd::GetVersion, "{}", false,
       std::string("{\"message\":\"success\",\"version\":\"") + QUOR_LAUNCHER_VERSION + "\"}\n", u"", ""},
      {"page event", &MainWnd::VQKReport, R"({"event_name":"click","other_info":{"a":"1"}})", false,
       "{ \"message\":\"success\"}", u"", ""},
      {"page event with a text for its properties", &MainWnd::VQKReport, R"({"event_name":"x","other_info":"y"})",
       false, "{ \"message\":\"success\"}", u"", ""},
      {"page event that is not JSON", &MainWnd::VQKReport, "{", false, "{ \"message\":\"success\"}", u"", ""},
      {"minimise", &MainWnd::WndMinimize, "{}", false, "{ \"message\": \"Success.\" }", u"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.params);
    const ReplyResult result = Call(row.function, row.params);
    EXPECT_EQ(result.has_error, row.has_error);
    EXPECT_EQ(result.json, row.reply);
    if (!row.key.empty()) {
      EXPECT_EQ(Setting(row.key), row.stored);
    }
  }
}

// The download is limited while the limit is ticked, at the size given; unticked, the page still sends the size
// it keeps, and nothing is limited.
TEST_F(PageFunctionsTest, TheSpeedLimitHoldsOnlyWhileTicked) {
  struct Row {
    const char* name;
    std::string params;
    bool limited;
  };
  const Row rows[] = {
      {"ticked", R"({"status":1,"size":1048576})", true},
      {"unticked, its size kept", R"({"status":0,"size":1048576})", false},
      {"ticked again at another size", R"({"status":1,"size":2097152})", true},
      {"unticked without a size", R"({"status":0,"size":0})", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(Call(&MainWnd::SetspeedLimit, row.params).has_error);
    DownloaderTaskDispatcher* dispatcher = CCDNResourceDownloader::GetInstance()->GetDispatcher();
    ASSERT_NE(dispatcher, nullptr);
    EXPECT_EQ(dispatcher->CurlSpeedLimit(), row.limited);
  }
}

TEST_F(PageFunctionsTest, CloseQuitsOnQuitOrEmptyPreferenceOrIsCloseTrue) {
  struct Row {
    std::u16string preference;
    std::string params;
    bool quits;
  };
  const std::vector<Row> rows = {
      {u"", "{}", true},
      {u"", R"({"is_close":false})", true},
      {u"quit", R"({"is_close":false})", true},
      {u"Quit", "{}", false},
      {u"tray", "{}", false},
      {u"tray", R"({"is_close":true})", true},
      {u"tray", R"({"is_close":"true"})", false},
      {u"tray", "not json", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Utf16ToUtf8(row.preference) + " " + row.params);
    EXPECT_EQ(mainwnd::CloseQuits(row.preference, row.params), row.quits);
  }
  // Hiding answers without a full stop.
  CacheFile::WriteJsonValue(u"turn_off_preferences", u"tray");
  const ReplyResult hide = Call(&MainWnd::WndClose, "{}");
  EXPECT_FALSE(hide.has_error);
  EXPECT_EQ(hide.json, "{ \"message\": \"Success\" }");
}

TEST_F(PageFunctionsTest, SelfStartingWritesAndRemovesTheAutostartEntry) {
  const fs::path entry = fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "OstralinZivazed.desktop";
  EXPECT_EQ(Call(&MainWnd::GetSelfStarting, "{}").json, "{\"message\":\"success\",\"status\":\"0\"}\n");

  EXPECT_EQ(Call(&MainWnd::SetSelfStarting, R"({"status":"1"})").json, kSuccess);
  const std::string exe = Utf16ToUtf8(GetModuleFilePath());
  const std::string text = ReadFile(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"" + exe + "\"\n"), std::string::npos) << text;
  EXPECT_EQ(Call(&MainWnd::GetSelfStarting, "{}").json, "{\"message\":\"success\",\"status\":\"1\"}\n");

  // A number is refused and changes neither the setting nor the entry.
  const ReplyResult refused = Call(&MainWnd::SetSelfStarting, R"({"status":1})");
  EXPECT_TRUE(refused.has_error);
  EXPECT_EQ(refused.json, kBadArgument);
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(Setting(u"self_starting"), "1");

  for (const char* off : {R"({"status":"0"})", R"({"status":""})", R"({"status":"yes"})"}) {
    SCOPED_TRACE(off);
    ASSERT_EQ(Call(&MainWnd::SetSelfStarting, R"({"status":"1"})").json, kSuccess);
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_EQ(Call(&MainWnd::SetSelfStarting, off).json, kSuccess);
    EXPECT_FALSE(fs::exists(entry));
  }
}

TEST(AutostartEntry, ExecLineQuotesAndEscapesThePath) {
  struct Row {
    std::string exe;
    std::string exec_line;  // "" when no entry can be made
  };
  const std::vector<Row> rows = {
      {"/opt/q/quorlauncher", "Exec=\"/opt/q/quorlauncher\""},
      {"/opt/my games/q", "Exec=\"/opt/my games/q\""},
      {"/o/a\"b$c`d\\e%f", "Exec=\"/o/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\""},
      {"relative/q", ""},
      {"/o/line\nbreak", ""},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.exe);
    const std::string text = mainwnd::BuildAutostartEntry(row.exe);
    if (row.exec_line.empty()) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find("\n" + row.exec_line + "\n"), std::string::npos) << text;
    }
  }
}

TEST_F(PageFunctionsTest, OpenInBrowserHandsOnlyWebAddressesToTheDesktop) {
  FakeDesktopOpener opener;
  struct Row {
    std::string params;
    bool has_error;
    std::string reply;
  };
  const std::vector<Row> rows = {
      {R"({"url":"file:///etc/passwd"})", false, "{ \"message\": \"Success.\" }"},
      {R"({"url":"/usr/bin/xterm"})", false, "{ \"message\": \"Success.\" }"},
      {R"x({"url":"javascript:alert(1)"})x", false, "{ \"message\": \"Success.\" }"},
      {R"({"url":"https://"})", false, "{ \"message\": \"Success.\" }"},
      {R"({"url":"http://a.test/x y"})", false, "{ \"message\": \"Success.\" }"},
      {R"({"url":""})", false, "{ \"message\": \"Success.\" }"},
      {R"({})", true, kBadArgument},
      {R"({"url":7})", true, kBadArgument},
      {R"({"url":"HTTPS://shop.test/a?b=1&c=2"})", false, "{ \"message\": \"Success.\" }"},
      {R"({"url":"http://127.0.0.1:8/p"})", false, "{ \"message\": \"Success.\" }"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.params);
    const ReplyResult result = Call(&MainWnd::OpenInBrowser, row.params);
    EXPECT_EQ(result.has_error, row.has_error);
    EXPECT_EQ(result.json, row.reply);
  }
  // Only the two web addresses, each as one argument (the two openers may finish in either order).
  std::string opened = opener.Opened(2);
  std::vector<std::string> lines;
  for (std::istringstream in(opened); std::getline(in, opened);) lines.push_back(opened);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"HTTPS://shop.test/a?b=1&c=2|", "http://127.0.0.1:8/p|"}));
}

// --- game folder ----------------------------------------------------------------------------------------

TEST_F(PageFunctionsTest, GamePathAndGameInfoReadTheSettings) {
  EXPECT_EQ(Call(&MainWnd::GetGamePath, "{}").json,
            "{\"message\":\"success\",\"path\":\"" + root_.string() + "\"}\n");
  EXPECT_EQ(Call(&MainWnd::GetGameInfo, "{}").json,
            "{\"game_size\":0,\"installation_time\":\"\",\"message\":\"success\",\"version\":\"00.00.001\"}\n");
  CacheFile::WriteJsonValue(u"game_path", u"");
  EXPECT_EQ(Object(&MainWnd::GetGamePath)["path"].asString(), Utf16ToUtf8(GetDefaultGamePath()));
}

TEST_F(PageFunctionsTest, SelectFolderDialogAppendsTheProductFolderAndCancelChangesNothing) {
  const fs::path games = root_dir_.path() / "Games";
  fs::create_directories(games);
  struct Row {
    const char* name;
    std::string params;
    std::string answer;         // what the user picks; "" cancels
    std::string opened_at;      // where the picker opened
    std::string new_path;       // answered and stored
  };
  const std::string first = root_.string();
  const std::vector<Row> rows = {
      {"picked folder", "{}", games.string(), first, (games / "Ostralin").string()},
      {"initial folder from the page", R"({"initial_path":"/tmp"})", "/", "/tmp", "/Ostralin"},
      {"cancel keeps the root", R"({"initial_path":"/var"})", "", "/var", "/Ostralin"},
      {"number for the initial folder opens at the root", R"({"initial_path":5})", games.string() + "/",
       "/Ostralin", (games / "Ostralin").string()},
      {"unparsable argument", "{", "", (games / "Ostralin").string(), (games / "Ostralin").string()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    picker_.AddAnswer(row.answer);
    const ReplyResult result = Call(&MainWnd::SelectFolderDialog, row.params);
    EXPECT_FALSE(result.has_error);
    EXPECT_EQ(result.json, "{\"message\":\"success\",\"new_path\":\"" + row.new_path +
                               "\",\"path_disk_size\":" + std::to_string(kFreeBytes) + "}\n");
    EXPECT_EQ(picker_.initial_folders().back(), row.opened_at);
    EXPECT_EQ(Setting(u"game_path"), row.new_path);
    EXPECT_EQ(Utf16ToUtf8(CResourceManager::GetInstance()->GetGamePath().value_or(u"")), row.new_path);
  }
}

TEST_F(PageFunctionsTest, ManualLocateAdoptsOnlyAFolderWhoseGameFolderHoldsTheClient) {
  RunOnMain([this] { wnd_->SetGameProcessNameForTest(u"Game.bin"); });
  auto make = [&](const std::string& name, const std::string& client_path) {
    const fs::path folder = root_dir_.path() / name;
    fs::create_directories(folder / "game");
    if (!client_path.empty()) {
      fs::create_directories((folder / client_path).parent_path());
      std::ofstream(folder / client_path) << "client";
    }
    return folder;
  };
  const fs::path found = make("found", "game/GAME.BIN");
  std::ofstream(found / "version.txt") << "GAME.BIN=0123456789abcdef0123456789abcdef=1000\r\n"
                                          "data.pak=0123456789abcdef0123456789abcdef=2345\r\n";
  const fs::path deeper = make("deeper", "game/bin/Game.bin");
  const fs::path dir_named = make("dir_named", "");
  fs::create_directories(dir_named / "game" / "Game.bin");
  const fs::path home = std::getenv("HOME");
  fs::create_directories(home / "game");
  std::ofstream(home / "game" / "Game.bin") << "client";

  struct Row {
    const char* name;
    std::string answer;
    int ret;
    std::string path;
  };
  const std::vector<Row> rows = {
      {"client deeper down", deeper.string(), 0, deeper.string()},
      {"a folder named like the client", dir_named.string(), 0, dir_named.string()},
      {"cancelled", "", 2, ""},
      {"the home folder is never adopted", home.string(), 0, home.string()},
      {"nor through its game folder", (home / "game").string(), 0, home.string()},
      {"the game folder of a folder whose client lies deeper", (deeper / "game").string(), 0,
       (deeper / "game").string()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    picker_.AddAnswer(row.answer);
    const ReplyResult result = Call(&MainWnd::ManualLocate, "{}");
    EXPECT_FALSE(result.has_error);
    EXPECT_EQ(result.json, "{\"path\":\"" + row.path + "\",\"ret\":" + std::to_string(row.ret) + "}\n");
    EXPECT_EQ(Setting(u"game_path"), root_.string());
    EXPECT_EQ(Setting(u"game_size"), "<missing>");
  }
  EXPECT_EQ(picker_.initial_folders().front(), root_.string());

  picker_.AddAnswer(found.string());
  EXPECT_EQ(Call(&MainWnd::ManualLocate, "{}").json, "{\"path\":\"" + found.string() + "\",\"ret\":1}\n");
  RunOnMain([] {});  // the adoption follows the answer in the same task
  EXPECT_EQ(Setting(u"game_path"), found.string());
  // Read from the adopted manifest off the main thread.
  EXPECT_TRUE(WaitUntil([] { return Setting(u"game_size") == "3345"; })) << Setting(u"game_size");
  // The size the page shows is what the disk holds of the listed files: the client's few bytes take a
  // block, the missing file nothing.
  struct stat client;
  ASSERT_EQ(lstat((found / "game" / "GAME.BIN").c_str(), &client), 0);
  // Counted off the main thread: the figure comes once counted.
  Json::Value info;
  EXPECT_TRUE(WaitUntil([&] {
    return ParseJsonText(Call(&MainWnd::GetGameInfo, "{}").json, &info) &&
           info["game_size"].asUInt64() == static_cast<uint64_t>(client.st_blocks) * 512;
  })) << info;
  EXPECT_EQ(Setting(u"game_install_time"), Utf16ToUtf8(TodayDateString()));
  // The install check restarted from the adopted root.
  EXPECT_EQ(Utf16ToUtf8(CResourceManager::GetInstance()->GetGamePath().value_or(u"")), found.string());

  // Each adoption starts an install check that holds the folder, and a Locate meanwhile is answered busy.
  const auto checkLetGo = [] {
    return WaitUntil([] { return !CResourceManager::GetInstance()->ModeHoldingRoot().has_value(); });
  };

  // The folder that holds the game's files, picked instead of the one above it, names that one.
  const fs::path inner = make("inner", "game/Game.bin");
  for (const std::string& picked : {(inner / "game").string(), (inner / "game").string() + "/"}) {
    SCOPED_TRACE(picked);
    ASSERT_TRUE(checkLetGo()) << "the install check of the adopted folder never let it go";
    picker_.AddAnswer(picked);
    EXPECT_EQ(Call(&MainWnd::ManualLocate, "{}").json, "{\"path\":\"" + inner.string() + "\",\"ret\":1}\n");
    RunOnMain([] {});
    EXPECT_EQ(Setting(u"game_path"), inner.string());
    EXPECT_EQ(Utf16ToUtf8(CResourceManager::GetInstance()->GetGamePath().value_or(u"")), inner.string());
  }

  // Before any page configuration the process name is empty and nothing is ever found.
  RunOnMain([this] { wnd_->SetGameProcessNameForTest(u""); });
  ASSERT_TRUE(checkLetGo()) << "the install check of the adopted folder never let it go";
  picker_.AddAnswer(found.string());
  const Json::Value nothing = Object(&MainWnd::ManualLocate);
  EXPECT_EQ(nothing.get("ret", -1).asInt(), 0) << nothing;
}

TEST_F(PageFunctionsTest, CheckGameExeFindsOnlyAFileNamedLikeTheClient) {
  CacheFile::WriteJsonValue(u"turn_off_preferences", u"tray");
  auto exists = [&] { return Object(&MainWnd::CheckGameExe)["state_existence"].asBool(); };
  EXPECT_EQ(Call(&MainWnd::CheckGameExe, "{}").json,
            "{\"message\":\"success\",\"preference\":\"tray\",\"state_existence\":false}\n");
  fs::create_directories(root_ / "game" / "Game.bin");
  RunOnMain([this] { wnd_->SetGameProcessNameForTest(u"Game.bin"); });
  EXPECT_FALSE(exists());  // a folder
  fs::remove(root_ / "game" / "Game.bin");
  std::ofstream(root_ / "game" / "Game.bin") << "x";
  EXPECT_TRUE(exists());
  RunOnMain([this] { wnd_->SetGameProcessNameForTest(u""); });
  EXPECT_FALSE(exists());
}

// A folder that cannot be opened is answered as an error naming it, so the page can say why and where.
TEST_F(PageFunctionsTest, OpenFolderOpensOnlyAnExistingFolderAndTellsWhyNot) {
  const fs::path file = root_dir_.path() / "file.txt";
  std::ofstream(file) << "x";
  const std::string folder = root_dir_.path().string();
  struct Row {
    std::string params;
    bool has_error;
    std::string json;
  };
  const Row rows[] = {
      {R"({"path":")" + file.string() + "\"}", true,
       "{\"message\":\"not an existing folder\",\"path\":\"" + file.string() + "\"}\n"},
      {R"({"path":"."})", true, "{\"message\":\"not an existing folder\",\"path\":\".\"}\n"},
      {R"({"path":"/no/such/folder"})", true,
       "{\"message\":\"not an existing folder\",\"path\":\"/no/such/folder\"}\n"},
      {"{}", false, kSuccess},
      {"{", false, kSuccess},
      {R"({"path":")" + folder + "\"}", false, kSuccess},
  };
  {
    FakeDesktopOpener opener;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.params);
      const ReplyResult result = Call(&MainWnd::OpenFolder, row.params);
      EXPECT_EQ(result.has_error, row.has_error);
      EXPECT_EQ(result.json, row.json);
    }
    EXPECT_EQ(opener.Opened(1), folder + "|\n");
  }
  // No program to open folders with: the folder is named for the user to open by hand. An opener that
  // starts and then finds none for folders has opened nothing either.
  const std::string not_opened = "{\"message\":\"no folder opener\",\"path\":\"" + folder + "\"}\n";
  testsupport::TempDir empty;
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", empty.str().c_str(), 1);
  ReplyResult result = Call(&MainWnd::OpenFolder, R"({"path":")" + folder + "\"}");
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_TRUE(result.has_error);
  EXPECT_EQ(result.json, not_opened);
  {
    FakeDesktopOpener opener(3);
    result = Call(&MainWnd::OpenFolder, R"({"path":")" + folder + "\"}");
    EXPECT_EQ(opener.Opened(1), folder + "|\n");
  }
  EXPECT_TRUE(result.has_error);
  EXPECT_EQ(result.json, not_opened);
}

// --- download control and the listener ------------------------------------------------------------------

TEST(ProgressNotifierTest, PassedPointsAreSkippedExceptTheHighestOnce) {
  std::vector<int> fired;
  ProgressNotifier points;
  points.Reset({20, 40, 60, 80, 90, 95}, [&](int p) { fired.push_back(p); });
  points.SkipPassed(45);
  points.FirePassed(45);
  EXPECT_EQ(fired, std::vector<int>{40});
  points.FirePassed(59);
  points.FirePassed(91);
  points.FirePassed(100);
  EXPECT_EQ(fired, (std::vector<int>{40, 60, 80, 90, 95}));
  fired.clear();
  // A later download fires at its first poll every point already passed.
  points.Reset({20, 40, 60}, [&](int p) { fired.push_back(p); });
  points.FirePassed(50);
  EXPECT_EQ(fired, (std::vector<int>{20, 40}));
}

TEST_F(PageFunctionsTest, StopAndRestartOutsideTheirStatesChangeNothing) {
  ASSERT_EQ(wnd_->DownloadStatusForTest(), mainwnd::kDownloadIdle);
  const ReplyResult stop = Call(&MainWnd::StopDownload, "{}");
  EXPECT_FALSE(stop.has_error);
  EXPECT_EQ(stop.json, "{\"message\":\"success\"}\n");
  EXPECT_EQ(wnd_->DownloadStatusForTest(), mainwnd::kDownloadIdle);
  const ReplyResult restart = Call(&MainWnd::RestartDownload, "{}");
  EXPECT_TRUE(restart.has_error);
  EXPECT_EQ(restart.json, "{\"message\":\"fail\"}\n");
  EXPECT_EQ(wnd_->DownloadStatusForTest(), mainwnd::kDownloadIdle);
  EXPECT_EQ(Setting(u"download_status"), "<missing>");

  // Paused by the manager's report: resumable; a download error too.
  Message(CResourceManager::MSG_STOPPED);
  EXPECT_EQ(Setting(u"download_status"), "3");
  EXPECT_EQ(Call(&MainWnd::RestartDownload, "{}").json, "{\"message\":\"success\"}\n");
  EXPECT_EQ(wnd_->DownloadStatusForTest(), mainwnd::kDownloadRunning);
  wnd_->DownloadError(CurrentRun(), PublicInfo::NETWORK_ERROR, u"下载地址不可用，请稍后重试");
  const Json::Value failed = Object(&MainWnd::DownloadVelocity);
  EXPECT_EQ(failed["download_error_code"].asInt(), 2);
  EXPECT_EQ(failed["download_error_message"].asString(), "下载地址不可用，请稍后重试");
  EXPECT_FALSE(Call(&MainWnd::RestartDownload, "{}").has_error);
  // The retry starts anew (this window has no CDN list, so its new run fails at once): the old error is gone.
  const Json::Value restarted = Object(&MainWnd::DownloadVelocity);
  EXPECT_NE(restarted["download_error_message"].asString(), "下载地址不可用，请稍后重试");
}

// A press is answered before the settings write it causes has landed: the window's thread never waits for a
// synced replace of the file. A read after the press, on any thread, still sees what it stored.
TEST_F(PageFunctionsTest, PressesAreAnsweredBeforeTheSettingsTheyChangeAreWritten) {
  struct Row {
    const char* name;
    Function function;
    const char* params;
    std::u16string key;
    std::string stored;
  };
  const Row rows[] = {
      {"close preference", &MainWnd::SetTurnOffPreferences, R"({"preference":"quit"})", u"turn_off_preferences",
       "quit"},
      {"language", &MainWnd::SetLanguage, R"({"language":"zh-cn"})", u"language", "zh-cn"},
      {"speed limit", &MainWnd::SetspeedLimit, R"({"status":1,"size":2048})", u"speed_limit_size", "2048"},
  };
  const fs::path settings = Utf16ToUtf8(CacheFile::CacheFilePath());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::SettingsWritesHeld held;
    const ReplyResult answered = Call(row.function, row.params);
    EXPECT_EQ(answered.json, kSuccess) << "the press waited for the settings file";
    EXPECT_EQ(ReadFile(settings).find(Utf16ToUtf8(row.key)), std::string::npos) << "the held write landed";
    std::future<std::string> read = std::async(std::launch::async, [&row] { return Setting(row.key); });
    held.Release();
    ASSERT_TRUE(testsupport::Arrives(read)) << "the read never ended";
    EXPECT_EQ(read.get(), row.stored);
  }
}

// The speed report of a download's progress point is sent by the poll that passes the point; its settings
// write lands off the window's thread: the poll is answered while the write is held, and the file holds it after.
TEST_F(PageFunctionsTest, APollThatPassesAProgressPointIsAnsweredBeforeItsReportIsStored) {
  Message(CResourceManager::MSG_STOPPED);
  ASSERT_EQ(Call(&MainWnd::RestartDownload, "{}").json, "{\"message\":\"success\"}\n");
  RunOnMain([this] { wnd_->ArmProgressPointsForTest(); });
  DownloadSpeedMeter& speed = wnd_->SpeedMeterForTest();
  speed.total = 1000;
  speed.current = 100;
  Object(&MainWnd::DownloadVelocity);  // 10 %: short of the first point
  speed.current = 300;
  const fs::path settings = Utf16ToUtf8(CacheFile::CacheFilePath());
  {
    testsupport::SettingsWritesHeld held;
    const std::string answered = Call(&MainWnd::DownloadVelocity, "{}").json;
    EXPECT_NE(answered.find("\"str_cur\":300"), std::string::npos) << "the poll waited for the settings file";
    EXPECT_EQ(ReadFile(settings).find("first_update_speed"), std::string::npos) << "the held write landed";
  }
  EXPECT_EQ(Setting(u"first_update_speed"), "1") << "the 20 % point was not reported";
}

// The unpacking's speed is what it unpacked over the time it ran: a pause, however long, is no part of it, so a
// resume shows the speed it went at, not one that falls with every pause.
TEST_F(PageFunctionsTest, APauseDuringTheUnpackingIsNoPartOfItsSpeed) {
  auto elapsed = std::make_shared<std::atomic<int64_t>>(0);  // seconds on the window's clock
  const auto start = std::chrono::steady_clock::now();
  MainWnd::Environment env;
  env.tick_interval = 0ms;
  env.now = [elapsed, start] { return start + std::chrono::seconds(elapsed->load()); };
  wnd_.reset();
  wnd_ = std::make_unique<MainWnd>(env);
  ExtractSpeedMeter& unpacking = wnd_->ExtractMeterForTest();
  unpacking.SetStartTime(env.now());
  unpacking.extract_total = 4000;
  unpacking.running = true;
  // 1000 bytes in 10 s, then a pause of 100 s, then 1000 more in 10 s: 100 bytes a second throughout.
  for (int pause = 0; pause < 2; ++pause) {
    SCOPED_TRACE(pause);
    *elapsed += 10;
    unpacking.extracted += 1000;
    Message(CResourceManager::MSG_STOPPED);
    *elapsed += 100;
    ASSERT_FALSE(Call(&MainWnd::RestartDownload, "{}").has_error);
  }
  *elapsed += 10;
  unpacking.extracted += 1000;
  wnd_->OnTimerTickForTest();
  EXPECT_EQ(Object(&MainWnd::DecompressVelocity)["velocity"].asUInt64(), 100u);
}

// Counts its deletions, so the test sees every payload released exactly once.
template <typename Base>
struct CountedPayload : Base {
  template <typename... A>
  CountedPayload(int* deletions, A... args) : Base(args...), deletions_(deletions) {}
  ~CountedPayload() override { ++*deletions_; }
  int* deletions_;
};

TEST_F(PageFunctionsTest, ListenerMessagesSetGameStateDownloadStatusAndProgress) {
  CResourceManager* manager = CResourceManager::GetInstance();
  int deletions = 0;
  auto notice = [&](bool nothing, int64_t need, int64_t whole) {
    auto* info = new CountedPayload<RequestDownloadTotalSizeNoticeInfo>(&deletions);
    info->needDownloadSize = need;
    info->wholeSize = whole;
    info->nothingPresent = nothing;
    info->mode = 1;
    info->needUpdate = true;
    return info;
  };
  auto poll = [&] { return Object(&MainWnd::DownloadVelocity); };

  // First installation: nothing installed.
  Message(CResourceManager::MSG_DOWNLOAD_SIZE, notice(true, 1000, 1000));
  EXPECT_EQ(wnd_->GameStateForTest(), mainwnd::kGameNothingInstalled);
  Json::Value v = poll();
  EXPECT_EQ(v["str_cur"].asUInt64(), 0u);
  EXPECT_EQ(v["str_total"].asUInt64(), 1000u);

  // Something installed and the same version configured: files are missing.
  Message(CResourceManager::MSG_DOWNLOAD_SIZE, notice(false, 1000, 5000));
  EXPECT_EQ(wnd_->GameStateForTest(), mainwnd::kGameFilesDamaged);
  // An interrupted download of the current version: the folder holds finished files and part files of it.
  manager->m_downloadedSize = 300;
  manager->m_downloadTempSize = 100;
  auto* interrupted = notice(false, 1000, 5000);
  interrupted->presentSize = 400;
  Message(CResourceManager::MSG_DOWNLOAD_SIZE, interrupted);
  EXPECT_EQ(wnd_->GameStateForTest(), mainwnd::kGameResumable);
  v = poll();
  EXPECT_EQ(v["str_cur"].asUInt64(), 400u);
  EXPECT_EQ(v["str_total"].asUInt64(), 1000u);
  EXPECT_EQ(Object(&MainWnd::DecompressVelocity)["str_cur"].asUInt64(), 300u);

  // Progress of the transfers (700 bytes this run) and of the extraction.
  Message(CResourceManager::MSG_DOWNLOAD_PROGRESS,
          new CountedPayload<ResourceManagerUpdateProgressInfo>(&deletions, int64_t{0}, int64_t{700}));
  EXPECT_FALSE(poll()["network_download_completed"].asBool());
  Message(CResourceManager::MSG_DOWNLOAD_PROGRESS,
          new CountedPayload<ResourceManagerUpdateProgressInfo>(&deletions, int64_t{250}, int64_t{700}));
  v = poll();
  EXPECT_EQ(v["str_cur"].asUInt64(), 650u);  // 100 in part files + 250 received + 300 finished
  EXPECT_EQ(v["str_total"].asUInt64(), 1000u);
  Message(CResourceManager::MSG_DOWNLOAD_PROGRESS,
          new CountedPayload<ResourceManagerUpdateProgressInfo>(&deletions, int64_t{5000}, int64_t{700}));
  v = poll();
  EXPECT_EQ(v["str_cur"].asUInt64(), 1000u);
  // Every byte in: the network's part is done before the transfers report their end.
  EXPECT_TRUE(v["network_download_completed"].asBool());
  Message(CResourceManager::MSG_DECOMPRESS_PROGRESS,
          new CountedPayload<ResourceManagerDecompressProgressInfo>(&deletions, int64_t{900}, int64_t{700}));
  Json::Value d = Object(&MainWnd::DecompressVelocity);
  EXPECT_EQ(d["str_cur"].asUInt64(), 1000u);
  EXPECT_EQ(d["str_total"].asUInt64(), 1000u);
  EXPECT_FALSE(d["decompress_active"].asBool());
  Message(CResourceManager::MSG_ALL_FILES_DOWNLOADED);
  EXPECT_TRUE(poll()["network_download_completed"].asBool());

  // Ignored ids and ids without payload: payloads still released once; null progress payloads ignored.
  Message(CResourceManager::MSG_MANIFEST_LOADED,
          new CountedPayload<ResourceManagerUpdateProgressInfo>(&deletions, int64_t{1}, int64_t{1}));
  Message(99, new CountedPayload<ResourceManagerUpdateProgressInfo>(&deletions, int64_t{1}, int64_t{1}));
  Message(CResourceManager::MSG_DOWNLOAD_PROGRESS);
  Message(CResourceManager::MSG_DOWNLOAD_SIZE);
  EXPECT_EQ(deletions, 9);

  // A download error zeroes only the extraction and keeps the bytes.
  wnd_->DownloadError(CurrentRun(), PublicInfo::VALIDATE_ERROR, u"resource validation failed");
  v = poll();
  EXPECT_EQ(v["download_completed"].asInt(), mainwnd::kDownloadFailed);
  EXPECT_EQ(v["download_error_code"].asInt(), 3);
  EXPECT_EQ(v["str_cur"].asUInt64(), 1000u);
  EXPECT_EQ(Object(&MainWnd::DecompressVelocity)["str_total"].asUInt64(), 0u);
  EXPECT_EQ(Setting(u"download_status"), "4");

  // The manifest cannot be read: with nothing installed the install is offered (game state 1), with the
  // game there it can be played as it stands (game state 7); each told by type 1.
  const auto toldState = [&](int state) {
    return WaitUntil([&] {
      const auto texts = OfType(Queue(), MainWnd::NOTIFY_GAME_STATE);
      return !texts.empty() && texts.back().find("\"game_state\":" + std::to_string(state)) != std::string::npos;
    });
  };
  RunOnMain([this] { wnd_->SetGameProcessNameForTest(u"Game.bin"); });
  Message(CResourceManager::MSG_MANIFEST_FAILED);
  EXPECT_EQ(wnd_->GameStateForTest(), mainwnd::kGameNothingInstalled);
  EXPECT_TRUE(toldState(1));
  CacheFile::WriteJsonValue(u"game_install_ver", u"1.0.0");
  testsupport::WriteFile(root_ / "game" / "Game.bin", "client");
  Message(CResourceManager::MSG_MANIFEST_FAILED);
  EXPECT_EQ(wnd_->GameStateForTest(), mainwnd::kGameManifestUnavailable);
  EXPECT_TRUE(toldState(7));
}

// Whether the game folder's download was interrupted is what the folder shows (finished files its run's
// record names, part files the download goes on from), whatever the settings say of the last download: a
// pre-download leaves them as a running download of the current version would.
TEST_F(PageFunctionsTest, AnInterruptedDownloadIsWhatTheFolderShows) {
  struct Row {
    const char* name;
    bool preDownloadSettings;  // "download_status" and "download_version" as a pre-download leaves them
    bool installed;            // the folder holds an installed list
    int64_t present;           // bytes of the work the folder holds already
    int state;
  };
  const Row rows[] = {
      {"a pre-download's settings, nothing of the work in the folder", true, true, 0, mainwnd::kGameFilesDamaged},
      {"a pre-download's settings, part files of the work", true, true, 100, mainwnd::kGameResumable},
      {"no download recorded, finished files of the work", false, true, 300, mainwnd::kGameResumable},
      {"no download recorded, nothing installed, part files of the work", false, false, 100, mainwnd::kGameResumable},
      {"a pre-download's settings, nothing installed, nothing of the work", true, false, 0,
       mainwnd::kGameNothingInstalled},
  };
  CacheFile::WriteCurrentVersion(u"2.0.0");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CacheFile::WriteDownloadVersion(row.preDownloadSettings ? u"2.0.0" : u"1.0.0");
    CacheFile::WriteDownloadStatus(row.preDownloadSettings ? mainwnd::kDownloadRunning : mainwnd::kDownloadIdle);
    auto* info = new RequestDownloadTotalSizeNoticeInfo();
    info->needDownloadSize = 1000;
    info->wholeSize = 5000;
    info->presentSize = row.present;
    info->nothingInstalled = !row.installed;
    info->nothingPresent = !row.installed && row.present == 0;
    info->mode = 1;
    info->needUpdate = true;
    Message(CResourceManager::MSG_DOWNLOAD_SIZE, info);
    EXPECT_EQ(wnd_->GameStateForTest(), row.state);
  }
}

TEST_F(PageFunctionsTest, RunEndSendsType8ThenType1AndThePollsHandTheEndOverInOrder) {
  CacheFile::WriteDownloadStatus(mainwnd::kDownloadRunning);
  Message(CResourceManager::MSG_STOPPED);
  ASSERT_EQ(Call(&MainWnd::RestartDownload, "{}").json, "{\"message\":\"success\"}\n");
  Message(CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(wnd_->GameStateForTest(), mainwnd::kGameInstalled);
  EXPECT_EQ(Setting(u"download_status"), "1");
  std::vector<std::string> texts;
  ASSERT_TRUE(WaitUntil([&] {
    texts = Queue();
    return IndexOf(texts, MainWnd::NOTIFY_GAME_STATE) >= 0;
  }));
  EXPECT_EQ(OfType(texts, MainWnd::NOTIFY_DOWNLOAD_PAUSED).size(), 1u);
  EXPECT_LT(IndexOf(texts, MainWnd::NOTIFY_RUN_ENDED), IndexOf(texts, MainWnd::NOTIFY_GAME_STATE));
  EXPECT_EQ(OfType(texts, MainWnd::NOTIFY_RUN_ENDED), std::vector<std::string>{"{\"data\":null,\"type\":8}\n"});
  EXPECT_NE(OfType(texts, MainWnd::NOTIFY_GAME_STATE).back().find("\"game_state\":3"), std::string::npos);

  // Each function reports the end as running at least once, and extraction only after the download.
  struct Poll {
    Function function;
    int reported;
  };
  const std::vector<Poll> polls = {
      {&MainWnd::DownloadVelocity, 2},   {&MainWnd::DownloadVelocity, 2}, {&MainWnd::DecompressVelocity, 2},
      {&MainWnd::DecompressVelocity, 2}, {&MainWnd::DownloadVelocity, 1}, {&MainWnd::DecompressVelocity, 1},
      {&MainWnd::DownloadVelocity, 1},
  };
  for (size_t i = 0; i < polls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Object(polls[i].function)["download_completed"].asInt(), polls[i].reported);
  }
}

// Each start of an installed game checks its files; a check that finds all of them in place downloaded
// nothing, and tells the page only the game state: the polls report no end of a download, which the page
// would announce as a finished install, and no run ends.
TEST_F(PageFunctionsTest, AnInstallCheckThatFindsEveryFileInPlaceEndsNoDownload) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  // No size is recorded, so the check reads the CDN manifest.
  InstallGame(cdn.path() / "cdn", root_);

  RunOnMain([&] { wnd_->InitGame({platform.ManifestUrl()}); });
  std::vector<std::string> texts;
  ASSERT_TRUE(WaitUntil([&] {
    texts = Queue();
    return IndexOf(texts, MainWnd::NOTIFY_GAME_STATE) >= 0;
  })) << "the check never ended";
  EXPECT_NE(OfType(texts, MainWnd::NOTIFY_GAME_STATE)[0].find("\"game_state\":3"), std::string::npos) << texts[0];
  for (Function poll : {&MainWnd::DownloadVelocity, &MainWnd::DecompressVelocity, &MainWnd::DownloadVelocity})
    EXPECT_EQ(Object(poll)["download_completed"].asInt(), mainwnd::kDownloadIdle);
  EXPECT_TRUE(OfType(Queue(), MainWnd::NOTIFY_RUN_ENDED).empty());
  EXPECT_EQ(ReadFile(root_ / "game" / kGameFile), testsupport::Bytes(kGameSize, 7));
}

TEST_F(PageFunctionsTest, NewDownloadRefusesARootThatMayNotHoldAGame) {
  CacheFile::WriteJsonValue(u"game_path", Utf8ToUtf16(std::getenv("HOME")));
  const ReplyResult result = Call(&MainWnd::NewDownload, "{}");
  EXPECT_TRUE(result.has_error);
  EXPECT_EQ(wnd_->DownloadStatusForTest(), mainwnd::kDownloadIdle);
  EXPECT_EQ(Setting(u"download_status"), "<missing>");
}

}  // namespace

namespace {

// While an earlier transfer still runs, "NewDownload" waits for it without holding thread 0, and gives up
// after its limit with nothing started.
TEST_F(PageFunctionsTest, NewDownloadWaitsForABusyEngineBoundedAndWithoutBlockingThePage) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  Json::Value stall;
  stall["path"] = "/cdn/1.0.0/pc/resource.txt";
  stall["throttle"] = 100;  // bytes per second: the manifest takes a few seconds to arrive
  stall["count"] = -1;
  servicestest::Control(platform.server(), "cdn", "fault", stall);
  RunOnMain([&] { wnd_->InitGame({platform.ManifestUrl()}); });  // the manifest transfer hangs
  DownloaderTaskDispatcher* dispatcher = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    dispatcher = CCDNResourceDownloader::GetInstance()->GetDispatcher();
    return dispatcher && dispatcher->GetRunningTaskCount() > 0;
  }));

  wnd_->SetIdleEngineWaitLimitForTest(400ms);
  Message(CResourceManager::MSG_ALL_FILES_DOWNLOADED);  // as the last run's end left it
  auto answer = std::make_shared<std::promise<ReplyResult>>();
  auto answered = answer->get_future();
  const auto start = std::chrono::steady_clock::now();
  RunOnMain([&] {
    wnd_->NewDownload("{}", [answer](bool has_error, const std::string& json) { answer->set_value({has_error, json}); });
  });
  // The page is served while the wait goes on.
  EXPECT_FALSE(Call(&MainWnd::GetGamePath, "{}").has_error);
  // The download waits for its start: none of its bytes are in, whatever the last run's end left.
  const std::string waiting = Call(&MainWnd::DownloadVelocity, "{}").json;
  EXPECT_NE(answered.wait_for(0ms), std::future_status::ready);
  EXPECT_NE(waiting.find("\"network_download_completed\":false"), std::string::npos) << waiting;
  ASSERT_TRUE(testsupport::Arrives(answered)) << "the busy engine's answer never came";
  const ReplyResult result = answered.get();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms)
      << servicestest::Control(platform.server(), "cdn", "log", Json::Value(Json::objectValue));
  EXPECT_TRUE(result.has_error);
  EXPECT_EQ(result.json, "{ \"message\": \"download engine busy\" }");
  EXPECT_EQ(wnd_->DownloadStatusForTest(), mainwnd::kDownloadIdle);
  EXPECT_EQ(CacheFile::ReadDownloadStatus(), mainwnd::kDownloadIdle);
  // Let the hanging transfer end before the next test.
  EXPECT_TRUE(WaitUntil([&] { return dispatcher->GetRunningTaskCount() == 0; }));
}

}  // namespace
