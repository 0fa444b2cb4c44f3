// The page functions of repair, pre-download, uninstall, self-update, the connectivity probe and the
// crash-dump hand-off, called on toolkit thread 0 the way the bridge calls them, with the resource
// manager's reports fed in where a table shows the rule best. No browser: notifications wait in the
// window's queue.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/json_text.h"
#include "base/md5.h"
#include "base/text.h"
#include "core/cache_file.h"
#include "core/process_utils.h"
#include "core/folders.h"
#include "download/downloader_task_dispatcher.h"
#include "client_name.h"
#include "engine_idle.h"
#include "foreign_root_lock.h"
#include "loopback_port.h"
#include "processes_of.h"
#include "services_env.h"
#include "settings_writes_held.h"
#include "toolkit/language.h"
#include "window_test_env.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace windowtest;
namespace fs = std::filesystem;
using testsupport::ProcessesOf;

using Function = PageFunction;

// The game client's name in these tests, and that of a client that is a script.
const std::string kClient = testsupport::OwnClientName("game");
const std::string kScriptClient = testsupport::OwnClientName("game", ".sh");



class GameFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartProcessThreadsOnce();
    SetDataFolderProductName(kProductName);
    fs::create_directories(Utf16ToUtf8(GetAppDataFolder()));
    root_ = root_dir_.path() / "Ostralin";
    CacheFile::WriteJsonValue(u"game_path", Utf8ToUtf16(root_.string()));
    main_.Start();
    main_.WaitUntilRegistered();
    OpenWindow(nullptr);
  }
  void TearDown() override {
    wnd_.reset();
    if (!testsupport::WaitUntilEngineIdle()) ADD_FAILURE() << "the download threads never left";
  }

  // A window in place of the current one, ticking only when the test says; its configuration requests go
  // to request (none when null).
  void OpenWindow(services::LauncherConfigRequest* request) {
    MainWnd::Environment env;
    env.tick_interval = 0ms;
    // Often, so that an uninstall of a small game sees ticks while it runs and after it ends.
    env.uninstall_progress_interval = 5ms;
    env.config_request = request;
    wnd_ = std::make_unique<MainWnd>(env);
  }

  // A window whose configuration requests stay unanswered for longer than a test lasts.
  std::unique_ptr<services::LauncherConfigRequest> OpenWindowUnanswered(const Platform& platform) {
    auto request = platform.MakeRequest({120000, 120000});
    platform.Answer(200, platform.ValidAnswer(kClient), 60);
    OpenWindow(request.get());
    return request;
  }

  ReplyResult Call(Function function, const std::string& params = "{}") {
    return CallPageFunction(*wnd_, function, params);
  }
  std::vector<std::string> Queue() {
    return RunOnMain([this] { return wnd_->QueuedNotificationsForTest(); });
  }
  std::string RepairInfo() { return Call(&MainWnd::GetFixGameInfo).json; }

  testsupport::IsolatedHome home_;
  testsupport::TempDir root_dir_;
  fs::path root_;
  FixedDrives drives_;
  toolkit::MainLoopThread main_;
  std::unique_ptr<MainWnd> wnd_;
};

TEST_F(GameFunctionsTest, RepairStatusTable) {
  const std::string before =
      "{\"current_size\":0,\"eta_seconds\":0.0,\"message\":\"success\",\"repaired_files\":0,\"speed\":0.0,"
      "\"status\":2,\"total_size\":0}\n";
  ASSERT_EQ(RepairInfo(), before);
  EXPECT_EQ(Call(&MainWnd::GetFixGameInfo).json, before);

  struct Row {
    const char* name;
    std::function<void(MainWnd&)> report;
    const char* info;
  };
  const Row rows[] = {
      {"check progress", [](MainWnd& w) { w.OnResourceCheckProgress(CurrentRun(), 2, 1000, 400, 50.5, 12.0); },
       "{\"current_size\":400,\"eta_seconds\":12.0,\"message\":\"success\",\"repaired_files\":0,\"speed\":50.5,"
       "\"status\":2,\"total_size\":1000}\n"},
      {"download progress", [](MainWnd& w) { w.OnResourceCheckProgress(CurrentRun(), 3, 300, 100, 20.0, 10.0); },
       "{\"current_size\":100,\"eta_seconds\":10.0,\"message\":\"success\",\"repaired_files\":0,\"speed\":20.0,"
       "\"status\":3,\"total_size\":300}\n"},
      {"success keeps the last figures and tells the files the check found",
       [](MainWnd& w) {
         CResourceManager::GetInstance()->m_damagedFileCount = 2;
         w.FixGameComplete(CurrentRun(), PublicInfo::FIX_GAME_SUCCESS, u"success");
       },
       "{\"current_size\":100,\"eta_seconds\":10.0,\"message\":\"success\",\"repaired_files\":2,\"speed\":20.0,"
       "\"status\":0,\"total_size\":300}\n"},
      {"failure", [](MainWnd& w) { w.FixGameComplete(CurrentRun(), PublicInfo::FIX_GAME_FAILED, u"download resource file error"); },
       "{\"current_size\":100,\"eta_seconds\":10.0,\"message\":\"success\",\"repaired_files\":2,\"speed\":20.0,"
       "\"status\":1,\"total_size\":300}\n"},
  };
  for (const Row& row : rows) {
    CacheFile::WriteCheckStatus(1);
    row.report(*wnd_);
    EXPECT_EQ(RepairInfo(), row.info) << row.name;
    const bool progress = std::string(row.name).find("progress") != std::string::npos;
    if (!progress) {
      EXPECT_EQ(CacheFile::ReadCheckStatus(), 0) << row.name << ": the verification must not stay in progress";
    }
  }
}

// A verification is answered before the check status it stores has landed, and that status lands before the
// run's end takes it back, whenever the run ends.
TEST_F(GameFunctionsTest, AVerificationIsAnsweredBeforeItsCheckStatusIsWritten) {
  const fs::path settings = Utf16ToUtf8(CacheFile::CacheFilePath());
  testsupport::SettingsWritesHeld held;
  EXPECT_EQ(Call(&MainWnd::VerifyGameStart).json, "{ \"message\": \"success\" }")
      << "the press waited for the settings file";
  EXPECT_EQ(testsupport::ReadFile(settings).find("check_status"), std::string::npos) << "the held write landed";
  held.Release();
  ASSERT_TRUE(WaitUntil([&] {
    const int status = wnd_->RepairStatusForTest();
    return status != mainwnd::kRepairChecking && status != mainwnd::kRepairDownloading;
  })) << RepairInfo();
  EXPECT_EQ(CacheFile::ReadCheckStatus(), 0);
}

// A repair or verification starts from nothing known: neither the bytes done nor the total of the run before
// (which would read "checking 0 of <its size>"); one whose manifest cannot be read ends as a failure.
TEST_F(GameFunctionsTest, ARepairOrVerificationStartsFromNothingAndAnUnreadableManifestFailsIt) {
  RunOnMain([this] { wnd_->SetCdnListForTest({"http://127.0.0.1:9/none/1.0.0/pc/resource.txt"}); });
  struct Row {
    const char* name;
    int before;  // the progress kind the run before reported last
    Function start;
    int checkStatus;  // "check_status" while it runs
  };
  const Row rows[] = {
      {"a verification after a repair's download", CResourceManager::kProgressRepairDownload, &MainWnd::VerifyGameStart, 1},
      {"a verification after a check", CResourceManager::kProgressFileCheck, &MainWnd::VerifyGameStart, 1},
      {"a repair after a check", CResourceManager::kProgressFileCheck, &MainWnd::FixGameStart, 0},
      {"a repair after a repair's download", CResourceManager::kProgressRepairDownload, &MainWnd::FixGameStart, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    wnd_->OnResourceCheckProgress(CurrentRun(), row.before, 300, 100, 20.0, 10.0);
    wnd_->FixGameComplete(CurrentRun(), PublicInfo::FIX_GAME_SUCCESS, u"success");
    EXPECT_EQ(Call(row.start).json, "{ \"message\": \"success\" }");
    EXPECT_EQ(CacheFile::ReadCheckStatus(), row.checkStatus);
    Json::Value first;
    ASSERT_TRUE(ParseJsonText(RepairInfo(), &first));
    EXPECT_EQ(first["total_size"].asUInt64(), 0u) << first;
    EXPECT_EQ(first["current_size"].asUInt64(), 0u) << first;
    EXPECT_TRUE(WaitUntil([&] { return wnd_->RepairStatusForTest() == 1; })) << RepairInfo();
    EXPECT_EQ(CacheFile::ReadCheckStatus(), 0);
    const std::string info = RepairInfo();
    EXPECT_NE(info.find("\"current_size\":0,"), std::string::npos) << info;
    EXPECT_NE(info.find("\"total_size\":0}"), std::string::npos) << info;
  }
}

// A repair or verification stopped by a link below the game folder that leads out of it names that link to the
// page and writes nothing through it; once the link is gone the next run repairs the game, without a restart.
TEST_F(GameFunctionsTest, ARunStoppedByALinkOutOfTheGameFolderNamesItAndTheNextRunGoesOn) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  InstallGame(cdn.path() / "cdn", root_);
  CacheFile::WriteCurrentVersion(u"1.0.0");
  RunOnMain([&] { wnd_->SetCdnListForTest({platform.ManifestUrl()}); });
  const fs::path gameFile = root_ / "game" / kGameFile;
  const fs::path outside = root_dir_.path() / "outside";
  const fs::path link = gameFile.parent_path();
  struct Row {
    const char* name;
    Function start;
  };
  const Row rows[] = {{"repair", &MainWnd::FixGameStart}, {"verification", &MainWnd::VerifyGameStart}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The game's folder "bin" is a link to the user's folder, whose file of that name is not the game's.
    fs::remove_all(link);
    fs::remove_all(outside);
    testsupport::WriteFile(outside / gameFile.filename(), "the user's");
    fs::create_directory_symlink(outside, link);
    EXPECT_EQ(Call(row.start).json, "{ \"message\": \"success\" }");
    ASSERT_TRUE(WaitUntil([&] { return wnd_->RepairStatusForTest() == 1; })) << RepairInfo();
    Json::Value info;
    ASSERT_TRUE(ParseJsonText(RepairInfo(), &info));
    EXPECT_EQ(info["link_out"].asString(), link.string()) << info;
    EXPECT_EQ(testsupport::ReadFile(outside / gameFile.filename()), "the user's");

    // The link goes: the next run of the same window repairs the game.
    fs::remove(link);
    EXPECT_EQ(Call(row.start).json, "{ \"message\": \"success\" }");
    ASSERT_TRUE(WaitUntil([&] { return wnd_->RepairStatusForTest() != 2 && wnd_->RepairStatusForTest() != 3; }));
    EXPECT_EQ(wnd_->RepairStatusForTest(), 0) << RepairInfo();
    ASSERT_TRUE(ParseJsonText(RepairInfo(), &info));
    EXPECT_FALSE(info.isMember("link_out")) << info;
    EXPECT_EQ(testsupport::ReadFile(gameFile), testsupport::Bytes(kGameSize, 7));
  }
}

// The install check behind the launcher's start finds nothing to fetch, goes on by itself to remove a file the
// version no longer has, and is refused there: the file is reached through a link leading out of "game/". The
// check has ended with its refusal and lets the game folder go: an uninstall is not answered busy.
TEST_F(GameFunctionsTest, AnInstallCheckRefusedAtALinkOutLetsTheFolderGo) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  InstallGame(cdn.path() / "cdn", root_);
  CacheFile::WriteCurrentVersion(u"1.0.0");
  // The installed list names one more file than the version has: a link to a file of the user's.
  const std::string list = testsupport::ReadFile(root_ / "version.txt");
  const std::size_t key = list.find("game.dat");
  ASSERT_NE(key, std::string::npos) << list;
  const std::size_t line = list.rfind('\n', key) == std::string::npos ? 0 : list.rfind('\n', key) + 1;
  const std::string extra = list.substr(line, list.find('\n', key) + 1 - line);
  testsupport::WriteFile(root_ / "version.txt",
                         extra.substr(0, key - line) + "extra.dat" + extra.substr(key - line + 8) + list);
  const fs::path outside = root_dir_.path() / "outside.dat";
  testsupport::WriteFile(outside, testsupport::Bytes(kGameSize, 7));
  fs::create_symlink(outside, root_ / "game" / "bin" / "extra.dat");

  RunOnMain([&] { wnd_->InitGame({platform.ManifestUrl()}); });
  ASSERT_TRUE(WaitUntil([&] { return wnd_->DownloadStatusForTest() == mainwnd::kDownloadFailed; }))
      << "the check was not refused";
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  const ReplyResult reply = Call(&MainWnd::UninstallGame);
  EXPECT_EQ(reply.json.find("busy"), std::string::npos) << reply.json;
  EXPECT_TRUE(WaitUntil([&] { return !OfType(Queue(), MainWnd::NOTIFY_UNINSTALL_FINISHED).empty(); }));
  EXPECT_EQ(testsupport::ReadFile(outside), testsupport::Bytes(kGameSize, 7));
}

// An installed list that cannot be read, with the platform up, is damage: each check tells the page the game
// needs its repair (never that the platform is out of reach, game state 7), a start starts no game, and the
// repair makes the list whole again.
TEST_F(GameFunctionsTest, ADamagedInstalledListIsToldAsDamageAndTheRepairRestoresIt) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  auto request = platform.MakeRequest();
  platform.Answer(200, platform.ValidAnswer(kClient));
  OpenWindow(request.get());
  InstallGame(cdn.path() / "cdn", root_);
  CacheFile::WriteCurrentVersion(u"1.0.0");
  RunOnMain([&] {
    wnd_->SetCdnListForTest({platform.ManifestUrl()});
    wnd_->SetGameProcessNameForTest(Utf8ToUtf16(kClient));
  });
  const std::string whole = testsupport::ReadFile(root_ / "version.txt");
  CResourceManager::GetInstance()->SetGameRoot(Utf8ToUtf16(root_.string()));  // as the window's start leaves it
  // Cut inside the name of a file after the first (this game has one): no longer a list, its first line still
  // the launcher's.
  testsupport::WriteFile(root_ / "version.txt", whole + whole.substr(0, 5));
  struct Row {
    const char* name;
    std::function<void()> check;
    std::vector<std::string> checkResult;  // notification type 4
  };
  // Play first: the main button offers it while the game reads as installed (as the window starts).
  const Row rows[] = {
      {"the check behind Play", [&] { Call(&MainWnd::UpdateGame); },
       {"{\"data\":{\"ret\":false,\"show_toast\":false},\"type\":4}\n"}},
      {"the install check", [&] { RunOnMain([&] { wnd_->InitGame({platform.ManifestUrl()}); }); }, {}},
      {"the menu's update check", [&] { Call(&MainWnd::UpdateGameCheck); }, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t from = Queue().size();
    auto since = [&] {
      const std::vector<std::string> texts = Queue();
      return std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(std::min(from, texts.size())),
                                      texts.end());
    };
    row.check();
    std::vector<std::string> states;
    ASSERT_TRUE(WaitUntil([&] {
      states = OfType(since(), MainWnd::NOTIFY_GAME_STATE);
      return !states.empty();
    }));
    RunOnMain([] {});  // what the end posted to thread 0
    EXPECT_NE(states.back().find("\"game_state\":6"), std::string::npos) << states.back();
    for (const std::string& state : OfType(since(), MainWnd::NOTIFY_GAME_STATE))
      EXPECT_EQ(state.find("\"game_state\":7"), std::string::npos) << state;
    EXPECT_EQ(OfType(since(), MainWnd::NOTIFY_UPDATE_CHECK), row.checkResult);
    EXPECT_TRUE(OfType(since(), MainWnd::NOTIFY_GAME_STARTED).empty());
    EXPECT_FALSE(wnd_->GameRunningForTest());
  }

  EXPECT_EQ(Call(&MainWnd::FixGameStart).json, "{ \"message\": \"success\" }");
  ASSERT_TRUE(WaitUntil([&] { return wnd_->RepairStatusForTest() != 2 && wnd_->RepairStatusForTest() != 3; }));
  EXPECT_EQ(wnd_->RepairStatusForTest(), 0) << RepairInfo();
  EXPECT_EQ(testsupport::ReadFile(root_ / "version.txt"), whole);
  EXPECT_EQ(wnd_->GameStateForTest(), 3);
}

// How a repair or verification ends decides between Play and Repair by the files its check found: a failed run
// that found nothing missing (refused for a file of the user's, its manifest unreadable) leaves the game as it
// was, one that found files missing offers the repair, a whole one makes the game ready.
TEST_F(GameFunctionsTest, ARunsEndOffersPlayOrRepairByTheFilesItFound) {
  struct Row {
    const char* name;
    int before;      // game state
    uint64_t found;  // files the run's check found missing or damaged
    PublicInfo::FIX_GAME_COMPLETE_ERROR_CODE code;
    int after;
  };
  const Row rows[] = {
      {"failed, nothing found: ready stays ready", 3, 0, PublicInfo::FIX_GAME_FAILED, 3},
      {"failed, nothing found: the server's state stays", 7, 0, PublicInfo::FIX_GAME_FAILED, 7},
      {"failed, files found: ready needs the repair", 3, 2, PublicInfo::FIX_GAME_FAILED, 6},
      {"failed, files found: the server's state needs the repair", 7, 1, PublicInfo::FIX_GAME_FAILED, 6},
      {"succeeded: the repair's state becomes ready", 6, 2, PublicInfo::FIX_GAME_SUCCESS, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    wnd_->SetGameStateForTest(row.before);
    CResourceManager::GetInstance()->m_damagedFileCount = row.found;
    wnd_->FixGameComplete(CurrentRun(), row.code, u"a file of yours is named like the installed list, move it: x");
    EXPECT_EQ(wnd_->GameStateForTest(), row.after);
  }
}

// A repair or a verification of a folder that holds another version than the configured one, one the launcher
// cannot name (its list names a file the version lacks), makes it the configured version whole: that file goes,
// the list is the version's, the version is recorded, the page hears which version the folder was made (never
// damage), and the update offered for the folder gives way to Play. So too when the version's own file is there
// with other bytes, which the repair fetches.
TEST_F(GameFunctionsTest, ARepairOrVerificationOfAnotherVersionMakesItTheConfiguredVersion) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  RunOnMain([&] { wnd_->SetCdnListForTest({platform.ManifestUrl()}); });
  enum class Holds {
    kAFileTheVersionLacks,
    kAlsoItsFileOfOtherBytes,  // the game's file of the same size, listed with its own digest
  };
  struct Row {
    const char* name;
    Function start;
    Holds holds;
  };
  const Row rows[] = {
      {"repair", &MainWnd::FixGameStart, Holds::kAFileTheVersionLacks},
      {"verification", &MainWnd::VerifyGameStart, Holds::kAFileTheVersionLacks},
      {"repair that fetches the version's file", &MainWnd::FixGameStart, Holds::kAlsoItsFileOfOtherBytes},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    InstallGame(cdn.path() / "cdn", root_);
    const std::string whole = testsupport::ReadFile(root_ / "version.txt");
    std::string list = whole;
    if (row.holds == Holds::kAlsoItsFileOfOtherBytes) {
      const std::string other = testsupport::Bytes(kGameSize, 8);
      testsupport::WriteFile(root_ / "game" / kGameFile, other);
      list = "bin\\game.dat=" + Md5HexDigits(other.data(), other.size(), HexCase::kUpper) + "=" +
             std::to_string(kGameSize) + "\r\n";
    }
    testsupport::WriteFile(root_ / "game" / "bin" / "old.dat", "old");
    list += "bin\\old.dat=" + Md5HexDigits("old", 3, HexCase::kUpper) + "=3\r\n";
    testsupport::WriteFile(root_ / "version.txt", list);
    CacheFile::WriteCurrentVersion(u"1.0.0");
    CacheFile::WriteGameInstallVer(u"0.9.0");
    wnd_->SetGameStateForTest(2);

    EXPECT_EQ(Call(row.start).json, "{ \"message\": \"success\" }");
    ASSERT_TRUE(WaitUntil([&] { return wnd_->RepairStatusForTest() != 2 && wnd_->RepairStatusForTest() != 3; }));
    const std::string info = RepairInfo();
    EXPECT_EQ(wnd_->RepairStatusForTest(), 0) << info;
    EXPECT_NE(info.find("\"makes_version\":\"1.0.0\""), std::string::npos) << info;
    EXPECT_FALSE(fs::exists(root_ / "game" / "bin" / "old.dat"));
    EXPECT_EQ(testsupport::ReadFile(root_ / "game" / kGameFile), testsupport::Bytes(kGameSize, 7));
    EXPECT_EQ(testsupport::ReadFile(root_ / "version.txt"), whole);
    EXPECT_EQ(CacheFile::ReadGameInstallVer(), u"1.0.0");
    EXPECT_EQ(wnd_->GameStateForTest(), 3);
    if (!testsupport::WaitUntilEngineIdle()) ADD_FAILURE() << "the download threads never left";
  }
}

// An update that ended with files other than its version's (it failed, and its list names what is on disk)
// offers the repair, which restores them; any other failure of a download leaves the offer as it was, for Retry.
TEST_F(GameFunctionsTest, AnUpdateThatLeftFilesOtherThanItsVersionsOffersTheRepair) {
  struct Row {
    const char* name;
    std::u16string text;  // the failure's
    int after;            // game state
  };
  const Row rows[] = {
      {"the list is not the version's", CResourceManager::kListNotItsVersionText, 6},
      {"a file kept failing its check", u"resource validation failed", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    wnd_->SetGameStateForTest(2);
    const std::size_t from = Queue().size();
    wnd_->DownloadError(CurrentRun(), PublicInfo::VALIDATE_ERROR, row.text);
    EXPECT_EQ(wnd_->GameStateForTest(), row.after);
    const std::vector<std::string> texts = Queue();
    const std::vector<std::string> states =
        OfType(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(from), texts.end()),
               MainWnd::NOTIFY_GAME_STATE);
    EXPECT_EQ(states.size(), row.after == 6 ? 1u : 0u);
    EXPECT_NE(Call(&MainWnd::DownloadVelocity).json.find("\"download_completed\":4"), std::string::npos);
  }
}

// A download server that cannot be read while the platform answers is told as such, never as offline: without
// its manifest every check still compares the files with the installed list, so a game whose file is missing
// is offered the repair and never started, and the repair fails naming the cause. Once the configuration names
// a server that answers, Retry (the configuration read again) checks again and the repair then restores the
// game, in the same window.
TEST_F(GameFunctionsTest, AnUnreadableDownloadServerOffersRepairAndRetryFindsItBack) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  auto request = platform.MakeRequest();
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()) + "/cdn/1.0.0/pc/resource.txt";
  std::string refusing = platform.ValidAnswer(kClient);
  refusing.replace(refusing.find(platform.ManifestUrl()), platform.ManifestUrl().size(), closed);
  struct Row {
    const char* name;
    std::string answer;  // the configuration, naming the download server
    std::string fault;   // queued on the manifest, or none
    const char* said;    // "download_server" the page is told
  };
  const Row rows[] = {
      {"503", platform.ValidAnswer(kClient),
       R"({"path": "/cdn/1.0.0/pc/resource.txt", "count": -1, "status": 503})", "error"},
      {"refused connection", refusing, "", "unreachable"},
  };
  const fs::path gameFile = root_ / "game" / kGameFile;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform.server().Control("cdn", "reset");
    if (!row.fault.empty()) platform.server().Control("cdn", "fault", row.fault);
    platform.Answer(200, row.answer);
    OpenWindow(request.get());
    InstallGame(cdn.path() / "cdn", root_);
    CacheFile::WriteCurrentVersion(u"1.0.0");
    const std::string said = std::string("\"download_server\":\"") + row.said + "\"";
    std::size_t from = 0;
    auto since = [&](int type) {
      const std::vector<std::string> texts = Queue();
      return OfType(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(std::min(from, texts.size())),
                                             texts.end()),
                    type);
    };
    auto nextState = [&] {
      std::vector<std::string> states;
      EXPECT_TRUE(WaitUntil([&] { return !(states = since(MainWnd::NOTIFY_GAME_STATE)).empty(); }));
      RunOnMain([] {});  // what the report posted to thread 0
      states = since(MainWnd::NOTIFY_GAME_STATE);
      return states.empty() ? std::string() : states.back();
    };

    // The install check: the files are whole by the installed list, the game can be played, and the page is
    // told the download server's state.
    RunOnMain([&] { wnd_->RequestPageConfigForTest(); });
    std::string state = nextState();
    EXPECT_NE(state.find("\"game_state\":7"), std::string::npos) << state;
    EXPECT_NE(state.find(said), std::string::npos) << state;

    // The file goes: Play's check and the menu's find it missing by the list, and start nothing.
    fs::remove(gameFile);
    struct Check {
      const char* name;
      Function press;
    };
    for (const Check& check : {Check{"Play", &MainWnd::UpdateGame}, Check{"the menu's check", &MainWnd::UpdateGameCheck}}) {
      SCOPED_TRACE(check.name);
      from = Queue().size();
      Call(check.press);
      state = nextState();
      EXPECT_NE(state.find("\"game_state\":6"), std::string::npos) << state;
      EXPECT_NE(state.find(said), std::string::npos) << state;
      EXPECT_TRUE(since(MainWnd::NOTIFY_GAME_STARTED).empty());
      EXPECT_FALSE(wnd_->GameRunningForTest());
    }

    // The repair fails, naming the server's state; the file is still missing, and the repair still offered.
    EXPECT_EQ(Call(&MainWnd::FixGameStart).json, "{ \"message\": \"success\" }");
    ASSERT_TRUE(WaitUntil([&] { return wnd_->RepairStatusForTest() == 1; })) << RepairInfo();
    EXPECT_NE(RepairInfo().find(said), std::string::npos) << RepairInfo();
    EXPECT_EQ(wnd_->GameStateForTest(), 6);

    // The configuration names a server that answers: Retry reads it and checks again, and the repair then
    // uses it.
    platform.server().Control("cdn", "reset");
    platform.Answer(200, platform.ValidAnswer(kClient));
    from = Queue().size();
    EXPECT_FALSE(Call(&MainWnd::RefreshPageConfig).has_error);
    state = nextState();
    EXPECT_NE(state.find("\"game_state\":6"), std::string::npos) << state;
    EXPECT_EQ(state.find("download_server"), std::string::npos) << state;
    EXPECT_EQ(Call(&MainWnd::FixGameStart).json, "{ \"message\": \"success\" }");
    ASSERT_TRUE(WaitUntil([&] { return wnd_->RepairStatusForTest() != 2 && wnd_->RepairStatusForTest() != 3; }));
    EXPECT_EQ(wnd_->RepairStatusForTest(), 0) << RepairInfo();
    EXPECT_EQ(testsupport::ReadFile(gameFile), testsupport::Bytes(kGameSize, 7));
    EXPECT_EQ(wnd_->GameStateForTest(), 3);
    if (!testsupport::WaitUntilEngineIdle()) ADD_FAILURE() << "the download threads never left";
  }
}

// A repair whose manifest the download server answers with an error, after a check that read it well: the game
// state the page hears next names the server's state, whatever the repair's check found of the files, and
// Retry (the configuration read again) asks the server again; the check that then reads the manifest tells the
// page the server answers.
TEST_F(GameFunctionsTest, AFailedRepairKeepsTheDownloadServersStateForTheNextCheck) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  auto request = platform.MakeRequest();
  platform.Answer(200, platform.ValidAnswer(kClient));
  struct Row {
    const char* name;
    bool fileMissing;
    const char* state;  // the game state the failed repair leaves
  };
  const Row rows[] = {
      {"the files whole", false, "\"game_state\":3"},
      {"a file missing", true, "\"game_state\":6"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform.server().Control("cdn", "reset");
    fs::remove_all(root_);
    OpenWindow(request.get());
    InstallGame(cdn.path() / "cdn", root_);
    CacheFile::WriteCurrentVersion(u"1.0.0");
    std::size_t from = Queue().size();
    const auto lastState = [&] {
      std::string state;
      EXPECT_TRUE(WaitUntil([&] {
        const std::vector<std::string> texts = Queue();
        const std::vector<std::string> states = OfType(
            std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(std::min(from, texts.size())), texts.end()),
            MainWnd::NOTIFY_GAME_STATE);
        if (!states.empty()) state = states.back();
        return !states.empty();
      })) << "no game state";
      return state;
    };
    RunOnMain([&] { wnd_->RequestPageConfigForTest(); });
    EXPECT_NE(lastState().find("\"game_state\":3"), std::string::npos);
    ASSERT_TRUE(WaitUntil([] { return !CResourceManager::GetInstance()->ModeHoldingRoot().has_value(); }));

    if (row.fileMissing) fs::remove(root_ / "game" / kGameFile);
    platform.server().Control("cdn", "fault", R"({"path": "/cdn/1.0.0/pc/resource.txt", "count": -1, "status": 503})");
    from = Queue().size();
    EXPECT_EQ(Call(&MainWnd::FixGameStart).json, "{ \"message\": \"success\" }");
    ASSERT_TRUE(WaitUntil([&] { return wnd_->RepairStatusForTest() == 1; })) << RepairInfo();
    std::string state = lastState();
    EXPECT_NE(state.find(row.state), std::string::npos) << state;
    EXPECT_NE(state.find("\"download_server\":\"error\""), std::string::npos) << state;

    platform.server().Control("cdn", "reset");
    from = Queue().size();
    EXPECT_FALSE(Call(&MainWnd::RefreshPageConfig).has_error);
    state = lastState();
    EXPECT_NE(state.find(row.state), std::string::npos) << state;
    EXPECT_EQ(state.find("download_server"), std::string::npos) << state;
    if (!testsupport::WaitUntilEngineIdle()) ADD_FAILURE() << "the download threads never left";
  }
}

TEST_F(GameFunctionsTest, PreDownloadStatusTable) {
  auto status = [this] { return wnd_->PreDownloadStatusForTest(); };
  // A pre-download builds on an installed game.
  fs::create_directories(root_);
  testsupport::WriteFile(root_ / "version.txt", "data/a.bin=" + std::string(32, '0') + "=1\r\n");
  // Idle: a resume is refused and a stop changes nothing.
  EXPECT_EQ(Call(&MainWnd::RestartPreDownload).has_error, true);
  EXPECT_EQ(Call(&MainWnd::RestartPreDownload).json, "{\"message\":\"fail\"}\n");
  const ReplyResult stop = Call(&MainWnd::StopPreDownload);
  EXPECT_FALSE(stop.has_error);
  EXPECT_EQ(stop.json, "{\"message\":\"success\"}\n");
  EXPECT_EQ(testsupport::ReadFile(Utf16ToUtf8(CacheFile::CacheFilePath())).find("pre_download_status"), std::string::npos);
  EXPECT_EQ(status(), 1);

  // A manifest that cannot be read: status 4, from which a resume is accepted.
  wnd_->OnPreDownloadStatus(CurrentRun());
  EXPECT_EQ(status(), 4);
  EXPECT_EQ(testsupport::ReadFile(Utf16ToUtf8(CacheFile::CacheFilePath())).find("pre_download_status"), std::string::npos);
  wnd_->PreDownloadPause(CurrentRun());
  RunOnMain([] {});  // the pause is taken on thread 0
  EXPECT_EQ(status(), 3);
  EXPECT_NE(Setting(u"pre_download_status"), "<missing>");
  const std::vector<std::string> paused = OfType(Queue(), MainWnd::NOTIFY_PRE_DOWNLOAD_PAUSED);
  EXPECT_EQ(paused, std::vector<std::string>{"{\"data\":null,\"type\":5}\n"});

  // The manager's size report, with the offer whose lists it holds.
  CResourceManager::GetInstance()->HoldOfferForTest(CResourceManager::Offer::kPreDownload);
  wnd_->OnPreDownloadSize(CurrentRun(), true, 4096);
  EXPECT_EQ(OfType(Queue(), MainWnd::NOTIFY_PRE_DOWNLOAD_SIZE),
            std::vector<std::string>{"{\"data\":{\"ret\":true,\"total\":4096},\"type\":6}\n"});

  // Running: a second check gets the busy answer and starts nothing.
  EXPECT_EQ(Call(&MainWnd::PreDownloadStart).json, "{ \"message\": \"Success.\" }");
  EXPECT_EQ(Call(&MainWnd::GetPreDownloadInfo).json, "{ \"message\": \"正在下载，不要重复调用\" }");

  // The end: success records the package; the page learns it from the progress poll.
  wnd_->OnPreDownloadComplete(CurrentRun(), 0, u"");
  EXPECT_EQ(status(), 1);
  EXPECT_EQ(CacheFile::ReadPreDownloadInstallation(), 1);
  EXPECT_NE(Call(&MainWnd::PreDownloadVelocity).json.find("\"download_completed\":1,"), std::string::npos);

  // A run that ends in failure is failed, never done, and records no package; a resume is accepted.
  CacheFile::WritePreDownloadInstallation(0);
  EXPECT_EQ(Call(&MainWnd::PreDownloadStart).json, "{ \"message\": \"Success.\" }");
  wnd_->OnPreDownloadComplete(CurrentRun(), 1, u"download resource file error");
  EXPECT_EQ(status(), 4);
  EXPECT_EQ(CacheFile::ReadPreDownloadInstallation(), 0);
  EXPECT_NE(Call(&MainWnd::PreDownloadVelocity).json.find("\"download_completed\":4,"), std::string::npos);
}

// A report names its run: one of another run than the current one (the end of a run arriving after the
// next one began) changes neither the main button, the repair nor the card; the same report of the current
// run does.
TEST_F(GameFunctionsTest, AReportOfAnotherRunChangesNothing) {
  struct Row {
    const char* name;
    std::function<void(MainWnd&, resources::RunId)> report;
  };
  const Row rows[] = {
      {"a run's completion", [](MainWnd& w, resources::RunId run) { w.OnResourceMessage(run, CResourceManager::MSG_COMPLETE, nullptr); }},
      {"a pause taking effect", [](MainWnd& w, resources::RunId run) { w.OnResourceMessage(run, CResourceManager::MSG_STOPPED, nullptr); }},
      {"a download failure",
       [](MainWnd& w, resources::RunId run) { w.DownloadError(run, PublicInfo::NETWORK_ERROR, u"the CDN refused"); }},
      {"repair progress", [](MainWnd& w, resources::RunId run) { w.OnResourceCheckProgress(run, 2, 1000, 400, 50.5, 12.0); }},
      {"a repair's end",
       [](MainWnd& w, resources::RunId run) { w.FixGameComplete(run, PublicInfo::FIX_GAME_FAILED, u"repair stopped"); }},
      {"the card's manifest failure", [](MainWnd& w, resources::RunId run) { w.OnPreDownloadStatus(run); }},
      {"the card's pause", [](MainWnd& w, resources::RunId run) { w.PreDownloadPause(run); }},
      {"the card's end", [](MainWnd& w, resources::RunId run) { w.OnPreDownloadComplete(run, 1, u"pre-download stopped"); }},
  };
  auto seen = [this] {
    RunOnMain([] {});  // what the report posted to thread 0 has run
    return std::vector<std::string>{std::to_string(wnd_->GameStateForTest()),
                                    std::to_string(wnd_->DownloadStatusForTest()), RepairInfo(),
                                    std::to_string(wnd_->PreDownloadStatusForTest())};
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::string> before = seen();
    const std::vector<std::string> sent = Queue();
    row.report(*wnd_, CurrentRun() + 1);
    EXPECT_EQ(seen(), before);
    EXPECT_EQ(Queue(), sent);
    row.report(*wnd_, CurrentRun());
    EXPECT_TRUE(seen() != before || Queue() != sent) << "the current run's report changed nothing either";
  }
}

TEST_F(GameFunctionsTest, InstallPauseAndResumeKeepTheDownloadStatus) {
  EXPECT_EQ(Call(&MainWnd::StopPreDownloadInstall).json, "{\"message\":\"success\"}\n");
  EXPECT_EQ(wnd_->DownloadStatusForTest(), 3);
  EXPECT_EQ(CacheFile::ReadDownloadStatus(), 3);
  EXPECT_EQ(Call(&MainWnd::RestartPreDownloadInstall).json, "{\"message\":\"success\"}\n");
  EXPECT_EQ(wnd_->DownloadStatusForTest(), 2);
  EXPECT_EQ(CacheFile::ReadDownloadStatus(), 2);
  // A failed install offers the install again: the package stays recorded.
  CacheFile::WritePreDownloadInstallation(1);
  wnd_->InstallComplete(false, u"package damaged");
  EXPECT_TRUE(WaitUntil([&] { return wnd_->DownloadStatusForTest() == 4; }));
  EXPECT_EQ(CacheFile::ReadPreDownloadInstallation(), 1);
}

TEST_F(GameFunctionsTest, UninstallIsRefusedWhileTheGameRuns) {
  // A process whose program name is the game client's.
  const std::string sleep = "/bin/sleep";
  char* argv[] = {const_cast<char*>(kClient.c_str()), const_cast<char*>("30"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, sleep.c_str(), nullptr, nullptr, argv, environ), 0);
  fs::create_directories(root_ / "game");
  std::ofstream(root_ / "game" / kClient) << "x";
  RunOnMain([this] { wnd_->SetGameProcessNameForTest(Utf8ToUtf16(kClient)); });
  const ReplyResult reply = Call(&MainWnd::UninstallGame);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(reply.has_error);
  EXPECT_EQ(reply.json, "{\"game_run\":1,\"message\":\"success\"}\n");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(OfType(Queue(), MainWnd::NOTIFY_UNINSTALL_FINISHED).empty());
  EXPECT_TRUE(fs::exists(root_ / "game" / kClient));
}

// An uninstall while another run holds the game folder (here the update check that waits for the
// configuration server) is refused as busy in its answer: nothing is counted or removed, and neither a result
// nor an install check follows.
TEST_F(GameFunctionsTest, AnUninstallWhileTheGameFolderIsHeldIsRefusedAsBusy) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  const auto request = OpenWindowUnanswered(platform);
  fs::create_directories(root_ / "game");
  std::ofstream(root_ / "game" / kClient) << "x";
  EXPECT_EQ(Call(&MainWnd::UpdateGameCheck).json, "{\"message\":\"success\"}\n");

  const ReplyResult reply = Call(&MainWnd::UninstallGame);
  EXPECT_FALSE(reply.has_error);
  EXPECT_EQ(reply.json, "{\"busy\":\"update_check\",\"message\":\"busy\"}\n");
  RunOnMain([] {});  // what the start posted to thread 0
  const std::vector<std::string> texts = Queue();
  EXPECT_TRUE(OfType(texts, MainWnd::NOTIFY_UNINSTALL_PROGRESS).empty());
  EXPECT_TRUE(OfType(texts, MainWnd::NOTIFY_UNINSTALL_FINISHED).empty());
  EXPECT_TRUE(OfType(texts, MainWnd::NOTIFY_GAME_STATE).empty());
  EXPECT_TRUE(fs::exists(root_ / "game" / kClient));
}

TEST_F(GameFunctionsTest, UninstallOfARootThatMayNotHoldAGameIsReportedAsFailed) {
  CacheFile::WriteJsonValue(u"game_path", u"/");
  const ReplyResult reply = Call(&MainWnd::UninstallGame);
  EXPECT_EQ(reply.json, "{\"game_run\":0,\"message\":\"success\"}\n");
  EXPECT_TRUE(WaitUntil([&] { return !OfType(Queue(), MainWnd::NOTIFY_UNINSTALL_FINISHED).empty(); }));
  EXPECT_EQ(OfType(Queue(), MainWnd::NOTIFY_UNINSTALL_FINISHED),
            std::vector<std::string>{"{\"data\":{\"ret\":false},\"type\":3}\n"});
  // The install check that follows has no root to check: nothing can be installed there.
  const std::vector<std::string> states = OfType(Queue(), MainWnd::NOTIFY_GAME_STATE);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_NE(states[0].find("\"game_state\":1"), std::string::npos) << states[0];
}

TEST_F(GameFunctionsTest, UninstallTellsHowFarItIsUntilItsResultAndNothingAfter) {
  constexpr int kFiles = 600;
  std::string manifest;
  for (int i = 0; i < kFiles; ++i) {
    const std::string key = "d" + std::to_string(i % 12) + "/e" + std::to_string(i % 5) + "/f" + std::to_string(i);
    fs::create_directories((root_ / "game" / key).parent_path());
    std::ofstream(root_ / "game" / key) << i;
    manifest += key + "=" + std::string(32, '0') + "=" + std::to_string(std::to_string(i).size()) + "\r\n";
  }
  // The installed manifest names the files; it is one more to remove.
  std::ofstream(root_ / "version.txt") << manifest;
  std::ofstream(root_ / "notes.txt") << "the user's";
  EXPECT_EQ(Call(&MainWnd::UninstallGame).json, "{\"game_run\":0,\"message\":\"success\"}\n");
  ASSERT_TRUE(WaitUntil([&] { return !OfType(Queue(), MainWnd::NOTIFY_UNINSTALL_FINISHED).empty(); }));
  // Ticks that were still due when the result went out.
  std::this_thread::sleep_for(100ms);
  const std::vector<std::string> texts = Queue();
  const int finished = IndexOf(texts, MainWnd::NOTIFY_UNINSTALL_FINISHED);
  EXPECT_EQ(texts[finished], "{\"data\":{\"game_files_known\":true,\"left_folder\":\"" + root_.string() +
                                "\",\"left_items\":1,\"ret\":true},\"type\":3}\n");
  EXPECT_EQ(OfType(texts, MainWnd::NOTIFY_UNINSTALL_FINISHED).size(), 1u);
  for (size_t i = finished; i < texts.size(); ++i)
    EXPECT_NE(TypeOf(texts[i]), MainWnd::NOTIFY_UNINSTALL_PROGRESS) << "progress after the result: " << texts[i];

  const std::vector<std::string> before(texts.begin(), texts.begin() + finished);
  const std::vector<std::string> progress = OfType(before, MainWnd::NOTIFY_UNINSTALL_PROGRESS);
  ASSERT_FALSE(progress.empty());
  uint64_t removed = 0;
  for (const std::string& text : progress) {
    Json::Value root;
    ASSERT_TRUE(ParseJsonText(text, &root)) << text;
    const Json::Value& data = root["data"];
    const std::string phase = data["phase"].asString();
    // Reading the list and counting the files come before the removal, and never after it.
    if (phase == "reading" || phase == "counting") {
      EXPECT_EQ(removed, 0u) << phase << " again after removing began: " << text;
      continue;
    }
    ASSERT_EQ(phase, "removing") << text;
    EXPECT_EQ(data["count_total"].asUInt64(), uint64_t{kFiles + 1}) << text;
    EXPECT_GE(data["count_done"].asUInt64(), removed) << "the figure went back: " << text;
    removed = data["count_done"].asUInt64();
  }
  EXPECT_EQ(progress.back(), "{\"data\":{\"count_done\":601,\"count_total\":601,\"phase\":\"removing\"},\"type\":14}\n");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(root_), fs::directory_iterator()),
            std::vector<fs::path>{root_ / "notes.txt"});
}

TEST_F(GameFunctionsTest, UpdateLauncherWithoutAnUpdateLocationStartsNothing) {
  const ReplyResult reply = Call(&MainWnd::UpdateLauncher);
  EXPECT_TRUE(reply.has_error);
  EXPECT_EQ(reply.json, "{ \"message\":\"url fail\"}");
}

TEST_F(GameFunctionsTest, ProbeReportsTheOfflineStateOnlyWhenItsHostCannotBeReached) {
  testsupport::DevServer server;
  const std::string closed = "127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort());
  struct Row {
    const char* name;
    std::string probe_host;
    bool client_on_disk;
    const char* installed_name;  // the settings key "game_install_name"; null: missing
    std::vector<std::string> sent;
  };
  const Row rows[] = {
      {"the probe host answers: online, nothing sent", "127.0.0.1:" + std::to_string(server.Port()), true, kClient.c_str(),
       {}},
      {"offline, client present", closed, true, kClient.c_str(), {"{\"data\":{\"game_state\":7},\"type\":1}\n"}},
      {"offline, client absent", closed, false, kClient.c_str(), {"{\"data\":{\"game_state\":8},\"type\":1}\n"}},
      {"offline, no installed name", closed, true, nullptr, {"{\"data\":{\"game_state\":8},\"type\":1}\n"}},
      {"a reserved probe name is offline", "www.quor-platform.invalid", true, kClient.c_str(),
       {"{\"data\":{\"game_state\":7},\"type\":1}\n"}},
  };
  for (const Row& row : rows) {
    fs::remove_all(root_);
    if (row.client_on_disk) {
      fs::create_directories(root_ / "game");
      std::ofstream(root_ / "game" / kClient) << "x";
    }
    CacheFile::WriteJsonValue(u"game_install_name", row.installed_name ? Utf8ToUtf16(row.installed_name) : u"");
    wnd_ = std::make_unique<MainWnd>([&] {
      MainWnd::Environment env;
      env.tick_interval = 0ms;
      env.connectivity_probe_host = row.probe_host;
      return env;
    }());
    RunOnMain([this] { wnd_->CanAccessInternetForTest(); });
    // The probe answers on its own thread and posts its result to thread 0; the notification it makes
    // there is posted once more before it reaches the queue.
    wnd_->WaitConnectivityProbeForTest();
    RunOnMain([] {});
    EXPECT_EQ(OfType(Queue(), MainWnd::NOTIFY_GAME_STATE), row.sent) << row.name;
  }
}

TEST_F(GameFunctionsTest, ARunEndingDuringAGameStartEndsTheWatch) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  // The start's configuration request stays unanswered.
  const auto request = OpenWindowUnanswered(platform);
  RunOnMain([this] { wnd_->SetGameProcessNameForTest(Utf8ToUtf16(kClient)); });
  EXPECT_EQ(Call(&MainWnd::UpdateGame).json, "{\"game_running\":true,\"message\":\"success\"}\n");
  ASSERT_TRUE(wnd_->GameRunningForTest());

  wnd_->OnResourceMessage(CurrentRun(), CResourceManager::MSG_COMPLETE, nullptr);
  EXPECT_FALSE(wnd_->GameRunningForTest());
  EXPECT_EQ(wnd_->GameStateForTest(), 3);
  // Longer than the watch's grace: the tick no longer looks for the game, so no second end is reported.
  for (int tick = 0; tick < 20; ++tick) wnd_->OnTimerTickForTest();
  EXPECT_EQ(OfType(Queue(), MainWnd::NOTIFY_RUN_ENDED), std::vector<std::string>{"{\"data\":null,\"type\":8}\n"});
}

// The check behind Play may take longer than the watch's grace (a large game): no game runs yet, so the tick
// reports no end, and the page goes on showing the check. Each row lets the ticks of that many graces pass.
TEST_F(GameFunctionsTest, ACheckBehindPlayThatOutlastsTheWatchsGraceReportsNoEnd) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  const auto request = OpenWindowUnanswered(platform);
  RunOnMain([this] { wnd_->SetGameProcessNameForTest(Utf8ToUtf16(kClient)); });
  EXPECT_EQ(Call(&MainWnd::UpdateGame).json, "{\"game_running\":true,\"message\":\"success\"}\n");
  constexpr int kGraceTicks = 15;
  struct Row {
    const char* name;
    int ticks;
  };
  const Row rows[] = {
      {"just past the grace", kGraceTicks + 2},
      {"many graces", 10 * kGraceTicks},
  };
  for (const Row& row : rows) {
    for (int tick = 0; tick < row.ticks; ++tick) wnd_->OnTimerTickForTest();
    EXPECT_TRUE(OfType(Queue(), MainWnd::NOTIFY_RUN_ENDED).empty()) << row.name;
    EXPECT_TRUE(wnd_->GameRunningForTest()) << row.name << ": the start no longer waits for its check";
  }
}

// A game client that runs while the window watches none is the running game: the main button tells so and
// ends nothing. Only with the user's consent is it ended, and the game started afresh.
TEST_F(GameFunctionsTest, AClientFoundRunningIsEndedOnlyWithTheUsersConsent) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  auto request = platform.MakeRequest();
  OpenWindow(request.get());
  fs::create_directories(root_ / "game");
  std::ofstream(root_ / "game" / kClient) << "#!/bin/sh\nexit 0\n";
  // A client started by other means, as a program named like the game.
  char* argv[] = {const_cast<char*>(kClient.c_str()), const_cast<char*>("30"), nullptr};
  pid_t found = 0;
  ASSERT_EQ(posix_spawn(&found, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  const std::u16string name = Utf8ToUtf16(kClient);
  ASSERT_TRUE(WaitUntil([&] { return IsProcessRunning(name); }));
  RunOnMain([&] { wnd_->SetGameProcessNameForTest(name); });
  auto gone = [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; };

  EXPECT_EQ(Call(&MainWnd::UpdateGame).json, "{\"game_running\":true,\"message\":\"success\"}\n");
  EXPECT_TRUE(wnd_->GameRunningForTest());
  EXPECT_EQ(OfType(Queue(), MainWnd::NOTIFY_GAME_STARTED), std::vector<std::string>{"{\"data\":null,\"type\":11}\n"});
  EXPECT_FALSE(gone(found)) << "the running client was ended without consent";

  // Consent: the client is ended and the game starts again (the configuration request fails, so at once).
  platform.Answer(500, "down");
  EXPECT_EQ(Call(&MainWnd::UpdateGame, R"({"end_running_game":true})").json,
            "{\"game_running\":true,\"message\":\"success\"}\n");
  EXPECT_TRUE(WaitUntil([&] { return gone(found); })) << "the client the user agreed to end still runs";
  EXPECT_TRUE(WaitUntil([&] { return OfType(Queue(), MainWnd::NOTIFY_GAME_STARTED).size() == 2; }));
  EXPECT_TRUE(OfType(Queue(), MainWnd::NOTIFY_RUN_ENDED).empty()) << "the end the user asked for is no end";
  EXPECT_TRUE(wnd_->GameRunningForTest());
}

// A game this window started that has ended by itself is forgotten by the watch: when the next start is
// still waiting for its check as an install run ends, that start ends with the run, and the page hears an
// end again.
TEST_F(GameFunctionsTest, AGameThatEndedByItselfIsForgottenSoARunEndingDuringTheNextStartEndsItsWatch) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  const auto request = platform.MakeRequest({120000, 120000});
  OpenWindow(request.get());
  fs::create_directories(root_ / "game");
  std::ofstream(root_ / "game" / kScriptClient) << "#!/bin/sh\nexit 0\n";
  const std::u16string name = Utf8ToUtf16(kScriptClient);
  RunOnMain([&] { wnd_->SetGameProcessNameForTest(name); });
  // The configuration request fails, so the game starts at once; it ends by itself.
  platform.Answer(500, "down");
  EXPECT_EQ(Call(&MainWnd::UpdateGame).json, "{\"game_running\":true,\"message\":\"success\"}\n");
  ASSERT_TRUE(WaitUntil([&] { return !OfType(Queue(), MainWnd::NOTIFY_GAME_STARTED).empty(); }));
  ASSERT_TRUE(WaitUntil([&] { return !IsProcessRunning(name); }));
  // Longer than the watch's grace: it sees the end.
  for (int tick = 0; tick < 20; ++tick) wnd_->OnTimerTickForTest();
  ASSERT_FALSE(wnd_->GameRunningForTest());
  ASSERT_EQ(OfType(Queue(), MainWnd::NOTIFY_RUN_ENDED), std::vector<std::string>{"{\"data\":null,\"type\":8}\n"});

  // The next start's configuration answer stays away for longer than the test lasts.
  platform.Answer(200, platform.ValidAnswer(kScriptClient), 60);
  EXPECT_EQ(Call(&MainWnd::UpdateGame).json, "{\"game_running\":true,\"message\":\"success\"}\n");
  ASSERT_TRUE(wnd_->GameRunningForTest());
  wnd_->OnResourceMessage(CurrentRun(), CResourceManager::MSG_COMPLETE, nullptr);
  EXPECT_FALSE(wnd_->GameRunningForTest()) << "the run's end left the pending start watched";
  EXPECT_EQ(OfType(Queue(), MainWnd::NOTIFY_RUN_ENDED),
            (std::vector<std::string>{"{\"data\":null,\"type\":8}\n", "{\"data\":null,\"type\":8}\n"}));
}

TEST_F(GameFunctionsTest, CrashDumpOutsideTheDumpFolderIsNeverSentAndForgotten) {
  const fs::path data(Utf16ToUtf8(GetAppDataFolder()));
  std::ofstream(data / "secret.txt") << "secret";
  CacheFile::WriteJsonValue(u"crash_file_path", Utf8ToUtf16((data / "secret.txt").string()));
  RunOnMain([this] { wnd_->UploadCrashDumpForTest(); });
  wnd_->WaitCrashDumpUploadForTest();
  EXPECT_EQ(Setting(u"crash_file_path"), "");

  // No recorded dump: the settings file is not written at all.
  const std::string before = testsupport::ReadFile(Utf16ToUtf8(CacheFile::CacheFilePath()));
  RunOnMain([this] { wnd_->UploadCrashDumpForTest(); });
  wnd_->WaitCrashDumpUploadForTest();
  EXPECT_EQ(testsupport::ReadFile(Utf16ToUtf8(CacheFile::CacheFilePath())), before);
}

TEST_F(GameFunctionsTest, UpdateCheckResultsReachThePageAsType4) {
  wnd_->DetectUpdatesRet(CurrentRun(), true, 0);
  wnd_->DetectUpdatesRet(CurrentRun(), false, 0);
  EXPECT_EQ(OfType(Queue(), MainWnd::NOTIFY_UPDATE_CHECK),
            (std::vector<std::string>{"{\"data\":{\"ret\":true,\"show_toast\":true},\"type\":4}\n",
                                      "{\"data\":{\"ret\":false,\"show_toast\":true},\"type\":4}\n"}));
}

// A check for a game update whose configuration request gets no answer (it times out) says so, with the
// request's code: it never compares the installed game with the version known before, which would call the
// game up to date whatever the server offers now.
TEST_F(GameFunctionsTest, AnUpdateCheckWithoutTheServersAnswerIsToldAsFailed) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  InstallGame(cdn.path() / "cdn", root_);
  CacheFile::WriteCurrentVersion(u"1.0.0");
  const auto request = platform.MakeRequest({300, 300});
  platform.Answer(200, platform.ValidAnswer(kClient), 5);  // later than the request waits
  OpenWindow(request.get());
  RunOnMain([&] { wnd_->SetCdnListForTest({platform.ManifestUrl()}); });
  EXPECT_EQ(Call(&MainWnd::UpdateGameCheck, "{\"show_toast\":true}").json, "{\"message\":\"success\"}\n");
  ASSERT_TRUE(WaitUntil([&] { return !OfType(Queue(), MainWnd::NOTIFY_UPDATE_CHECK).empty(); }));
  EXPECT_EQ(OfType(Queue(), MainWnd::NOTIFY_UPDATE_CHECK),
            std::vector<std::string>{"{\"data\":{\"error_code\":12002,\"ret\":false,\"show_toast\":true},\"type\":4}\n"});
  // The check holds the folder no longer: the next one goes ahead, and ends the same way.
  EXPECT_EQ(Call(&MainWnd::UpdateGameCheck, "{\"show_toast\":true}").json, "{\"message\":\"success\"}\n");
  EXPECT_TRUE(WaitUntil([&] { return OfType(Queue(), MainWnd::NOTIFY_UPDATE_CHECK).size() == 2; }));
}

TEST_F(GameFunctionsTest, AGameThatCannotStartIsToldWithTheLanguageTexts) {
  toolkit::LanguageTable::LoadFromText("en-us_COMMON_TIP_TITLE=Notice\nen-us_GAME_START_FAILED=Cannot start:\n");
  CacheFile::WriteLanguageCache(u"en-us");
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  auto request = platform.MakeRequest();
  struct Row {
    const char* name;
    std::u16string process;
    unsigned error;
  };
  const Row rows[] = {
      {"the client is missing", Utf8ToUtf16(kClient), 2},
      {"a name with a folder part is never started", u"../../bin/true", 22},
  };
  for (const Row& row : rows) {
    OpenWindow(request.get());
    RunOnMain([&] { wnd_->SetGameProcessNameForTest(row.process); });
    // The configuration request fails, so the game starts at once without the check.
    platform.Answer(500, "down");
    const ReplyResult reply = Call(&MainWnd::UpdateGame);
    EXPECT_EQ(reply.json, "{\"game_running\":true,\"message\":\"success\"}\n") << row.name;
    ASSERT_TRUE(WaitUntil([&] { return !OfType(Queue(), MainWnd::NOTIFY_RUN_ENDED).empty(); })) << row.name;
    const std::vector<std::string> texts = Queue();
    const std::string command = root_.string() + "/game/" + Utf16ToUtf8(row.process);
    EXPECT_EQ(OfType(texts, MainWnd::NOTIFY_USER_MESSAGE),
              std::vector<std::string>{"{\"data\":{\"about\":\"game_start\",\"content\":\"Cannot start: " + command +
                                       "\",\"title\":\"Notice\"},\"type\":10}\n"})
        << row.name;
    EXPECT_EQ(OfType(texts, MainWnd::NOTIFY_RUN_ENDED),
              std::vector<std::string>{"{\"data\":{\"error_code\":" + std::to_string(row.error) + "},\"type\":8}\n"})
        << row.name;
    EXPECT_LT(IndexOf(texts, MainWnd::NOTIFY_USER_MESSAGE), IndexOf(texts, MainWnd::NOTIFY_RUN_ENDED));
    EXPECT_FALSE(wnd_->GameRunningForTest()) << row.name;
    EXPECT_EQ(wnd_->GameStateForTest(), 3) << row.name << ": the main button tries again";
  }
  toolkit::LanguageTable::Clear();
}

TEST_F(GameFunctionsTest, AStartedGameIsToldToThePage) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  auto request = platform.MakeRequest();
  OpenWindow(request.get());
  fs::create_directories(root_ / "game");
  std::ofstream(root_ / "game" / kScriptClient) << "#!/bin/sh\nexit 0\n";
  RunOnMain([&] { wnd_->SetGameProcessNameForTest(Utf8ToUtf16(kScriptClient)); });
  // The configuration request fails, so the game starts at once without the check.
  platform.Answer(500, "down");
  EXPECT_EQ(Call(&MainWnd::UpdateGame).json, "{\"game_running\":true,\"message\":\"success\"}\n");
  ASSERT_TRUE(WaitUntil([&] { return !OfType(Queue(), MainWnd::NOTIFY_GAME_STARTED).empty(); }));
  const std::vector<std::string> texts = Queue();
  EXPECT_EQ(OfType(texts, MainWnd::NOTIFY_GAME_STARTED), std::vector<std::string>{"{\"data\":null,\"type\":11}\n"});
  EXPECT_TRUE(OfType(texts, MainWnd::NOTIFY_RUN_ENDED).empty());
  EXPECT_TRUE(wnd_->GameRunningForTest());
}

// A start without the platform (its configuration request fails) still compares the game's files with the
// installed list: whole, the game starts; with files missing or of another size, or the list damaged, it is not
// started, and the page hears how many files are missing with the offline state that asks for the connection,
// at every press of the session. Once the platform answers, Retry (the configuration read again) offers the repair.
TEST_F(GameFunctionsTest, AStartWithoutThePlatformStartsOnlyAGameWhoseFilesAreAsItsListSays) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  auto request = platform.MakeRequest();
  const fs::path gameFile = root_ / "game" / kGameFile;
  struct Row {
    const char* name;
    std::function<void()> change;
    const char* told;  // the game state the page is told instead of a start; null: the game starts
  };
  const Row rows[] = {
      {"whole", [] {}, nullptr},
      {"a file missing", [&] { fs::remove(gameFile); }, "{\"data\":{\"game_state\":8,\"missing_files\":1},\"type\":1}\n"},
      {"a file of another size", [&] { fs::resize_file(gameFile, kGameSize / 2); },
       "{\"data\":{\"game_state\":8,\"missing_files\":1},\"type\":1}\n"},
      {"the list damaged",
       [&] {
         const std::string list = testsupport::ReadFile(root_ / "version.txt");
         testsupport::WriteFile(root_ / "version.txt", list.substr(0, list.size() / 2));
       },
       "{\"data\":{\"game_state\":8,\"installed_list_damaged\":true},\"type\":1}\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(root_);
    InstallGame(cdn.path() / "cdn", root_);
    std::ofstream(root_ / "game" / kScriptClient) << "#!/bin/sh\nexit 0\n";
    row.change();
    OpenWindow(request.get());
    RunOnMain([&] { wnd_->SetGameProcessNameForTest(Utf8ToUtf16(kScriptClient)); });
    platform.Answer(500, "down");
    EXPECT_EQ(Call(&MainWnd::UpdateGame).json, "{\"game_running\":true,\"message\":\"success\"}\n");
    ASSERT_TRUE(WaitUntil([&] {
      const std::vector<std::string> texts = Queue();
      return !OfType(texts, MainWnd::NOTIFY_GAME_STARTED).empty() || !OfType(texts, MainWnd::NOTIFY_GAME_STATE).empty();
    })) << "neither a start nor a state";
    const std::vector<std::string> texts = Queue();
    if (!row.told) {
      EXPECT_TRUE(OfType(texts, MainWnd::NOTIFY_GAME_STATE).empty());
      EXPECT_TRUE(wnd_->GameRunningForTest());
      continue;
    }
    EXPECT_EQ(OfType(texts, MainWnd::NOTIFY_GAME_STATE), std::vector<std::string>{row.told});
    EXPECT_TRUE(OfType(texts, MainWnd::NOTIFY_GAME_STARTED).empty()) << "started with its files not as listed";
    EXPECT_FALSE(wnd_->GameRunningForTest());
    // Pressed again in the same session, the start looks at the files again and is told the same.
    const size_t again = Queue().size();
    const auto statesSinceAgain = [&] {
      const std::vector<std::string> now = Queue();
      return OfType(std::vector<std::string>(now.begin() + static_cast<std::ptrdiff_t>(again), now.end()),
                    MainWnd::NOTIFY_GAME_STATE);
    };
    EXPECT_EQ(Call(&MainWnd::UpdateGame).json, "{\"game_running\":true,\"message\":\"success\"}\n");
    EXPECT_TRUE(WaitUntil([&] { return !statesSinceAgain().empty(); })) << "the second start was never answered";
    EXPECT_EQ(statesSinceAgain(), std::vector<std::string>{row.told});
    EXPECT_FALSE(wnd_->GameRunningForTest());
    // Nothing holds the game folder any longer: the platform answers again, and Retry offers the repair.
    platform.Answer(200, platform.ValidAnswer(kScriptClient));
    const size_t from = Queue().size();
    EXPECT_FALSE(Call(&MainWnd::RefreshPageConfig).has_error);
    EXPECT_TRUE(WaitUntil([&] {
      const std::vector<std::string> now = Queue();
      const std::vector<std::string> states =
          OfType(std::vector<std::string>(now.begin() + static_cast<std::ptrdiff_t>(from), now.end()),
                 MainWnd::NOTIFY_GAME_STATE);
      return !states.empty() && states.back().find("\"game_state\":6") != std::string::npos;
    })) << "no repair offered";
    if (!testsupport::WaitUntilEngineIdle()) ADD_FAILURE() << "the download threads never left";
  }
}

// A game this window started without the platform (its start's configuration request failed) is the
// running game until it ends, whatever runs meanwhile: the install check of a reconnect that finds the game
// complete, or one whose manifest fails, neither ends its watch nor starts a second game, and the main
// button answers that the game runs instead of ending it.
TEST_F(GameFunctionsTest, AGameStartedOfflineStaysTheRunningGameThroughTheChecksOfAReconnect) {
  testsupport::TempDir cdn;
  BuildGame(cdn.path() / "cdn");
  Platform platform(cdn.path() / "cdn");
  auto request = platform.MakeRequest();
  OpenWindow(request.get());
  const std::string name = testsupport::OwnClientName("offline_start_game");
  const fs::path client = root_ / "game" / name;
  fs::create_directories(client.parent_path());
  fs::copy_file(fs::path(QUOR_BINARY_DIR) / "standins" / "standin_game", client);
  const fs::path record = root_dir_.path() / "starts.txt";
  ASSERT_EQ(setenv("QUOR_STANDIN_RECORD", record.c_str(), 1), 0);
  RunOnMain([&] { wnd_->SetGameProcessNameForTest(Utf8ToUtf16(name)); });
  platform.Answer(500, "down");
  EXPECT_EQ(Call(&MainWnd::UpdateGame).json, "{\"game_running\":true,\"message\":\"success\"}\n");
  ASSERT_TRUE(WaitUntil([&] { return !OfType(Queue(), MainWnd::NOTIFY_GAME_STARTED).empty(); }));
  ASSERT_TRUE(WaitUntil([&] { return ProcessesOf(client).size() == 1; })) << "the game did not start";
  const pid_t game = ProcessesOf(client)[0];
  ASSERT_TRUE(WaitUntil([&] { return !testsupport::ReadFile(record).empty(); })) << "the game never got going";

  wnd_->OnResourceMessage(CurrentRun(), CResourceManager::MSG_COMPLETE, nullptr);
  wnd_->OnResourceMessage(CurrentRun(), CResourceManager::MSG_MANIFEST_FAILED, nullptr);
  // Longer than the watch's grace: the game still runs, so nothing ends.
  for (int tick = 0; tick < 20; ++tick) wnd_->OnTimerTickForTest();
  EXPECT_TRUE(wnd_->GameRunningForTest());
  EXPECT_EQ(Call(&MainWnd::UpdateGame).json, "{\"game_running\":true,\"message\":\"success\"}\n");
  RunOnMain([] {});  // a second start would have been posted to thread 0
  EXPECT_EQ(ProcessesOf(client), std::vector<pid_t>{game}) << "the running game was ended or a second one started";
  EXPECT_TRUE(OfType(Queue(), MainWnd::NOTIFY_RUN_ENDED).empty());

  // Its real end is reported, once.
  ASSERT_EQ(kill(game, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return ProcessesOf(client).empty(); }));
  wnd_->OnTimerTickForTest();
  EXPECT_FALSE(wnd_->GameRunningForTest());
  EXPECT_EQ(OfType(Queue(), MainWnd::NOTIFY_RUN_ENDED), std::vector<std::string>{"{\"data\":null,\"type\":8}\n"});
  EXPECT_EQ(OfType(Queue(), MainWnd::NOTIFY_GAME_STARTED).size(), 1u);
  unsetenv("QUOR_STANDIN_RECORD");
  EXPECT_EQ(testsupport::ReadFile(record), "game\n") << "one game, started once, without parameters";
}

// The game state of an install check that finds nothing installed tells the page when the game folder still
// holds files, so that what an interrupted uninstall left can be uninstalled; never the files a finished one kept
// as the user's.
TEST_F(GameFunctionsTest, NothingInstalledWithFilesLeftInTheGameFolderIsToldToThePage) {
  const fs::path elsewhere = root_dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "f") << "x";
  struct Row {
    const char* name;
    std::function<void()> prepare;
    bool nothingPresent;
    bool gameFilesPresent;  // the install check found files of the CDN manifest
    int state;
    bool told;
    bool nothingInstalled = false;  // the check found no installed list
  };
  const Row rows[] = {
      {"no game folder", [] {}, true, false, 1, false},
      // An earlier run's records without an installed list: the download that goes on from them installs.
      {"records of an earlier install, no installed list",
       [&] { testsupport::WriteFile(root_ / "cacheversion.txt", "data\\d.bin=0123456789abcdef0123456789abcdef=1\r\n"); },
       false, false, 1, false, true},
      {"an empty game folder, as a finished uninstall leaves it", [&] { fs::create_directories(root_ / "game"); },
       true, false, 1, false},
      {"files of the game left in the game folder", [&] { testsupport::WriteFile(root_ / "game" / "data" / "d.bin", "x"); },
       true, true, 1, true},
      // Change… to a folder that holds the user's files alone: the uninstall would remove nothing of them.
      {"only the user's files in the game folder", [&] { testsupport::WriteFile(root_ / "game" / "mine.sav", "x"); },
       true, false, 1, false},
      // A located copy whose list names nothing: the list names nothing an uninstall would remove.
      {"an empty list beside the user's files",
       [&] {
         testsupport::WriteFile(root_ / "version.txt", "");
         testsupport::WriteFile(root_ / "game" / "mine.sav", "x");
       },
       true, false, 1, false},
      {"a list that names a game file, and the file",
       [&] {
         testsupport::WriteFile(root_ / "cacheversion.txt", "data\\d.bin=0123456789abcdef0123456789abcdef=1\r\n");
         testsupport::WriteFile(root_ / "game" / "data" / "d.bin", "x");
       },
       true, false, 1, true},
      // The user's own files, which a finished uninstall left where they are.
      {"files a finished uninstall kept",
       [&] {
         testsupport::WriteFile(root_ / "game" / "mine.sav", "x");
         CacheFile::WriteUninstallKept(Utf8ToUtf16(root_.string()));
       },
       true, true, 1, false},
      {"files, and a finished uninstall kept files in another folder",
       [&] {
         testsupport::WriteFile(root_ / "game" / "data" / "d.bin", "x");
         CacheFile::WriteUninstallKept(Utf8ToUtf16(elsewhere.string()));
       },
       true, true, 1, true},
      {"a game folder that is a link", [&] { fs::create_directory_symlink(elsewhere, root_ / "game"); }, true, true, 1,
       false},
      {"files, and the installed version is damaged", [&] { testsupport::WriteFile(root_ / "game" / "a", "x"); },
       false, false, 6, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    CacheFile::ClearUninstallKept();
    row.prepare();
    wnd_ = std::make_unique<MainWnd>([] {
      MainWnd::Environment env;
      env.tick_interval = 0ms;
      return env;
    }());
    auto* notice = new RequestDownloadTotalSizeNoticeInfo();
    notice->needDownloadSize = 100;
    notice->wholeSize = 100;
    notice->nothingPresent = row.nothingPresent;
    notice->gameFilesPresent = row.gameFilesPresent;
    notice->nothingInstalled = row.nothingInstalled;
    notice->mode = 1;
    notice->needUpdate = true;
    wnd_->OnResourceMessage(CurrentRun(), CResourceManager::MSG_DOWNLOAD_SIZE, notice);
    const std::vector<std::string> states = OfType(Queue(), MainWnd::NOTIFY_GAME_STATE);
    ASSERT_EQ(states.size(), 1u);
    Json::Value state;
    ASSERT_TRUE(ParseJsonText(states[0], &state));
    EXPECT_EQ(state["data"]["game_state"].asInt(), row.state);
    EXPECT_EQ(state["data"].isMember("leftover_files"), row.told) << states[0];
    if (row.told) {
      EXPECT_EQ(state["data"]["leftover_files"], true);
    }
  }
}

// A game root that no run may use (a relative text such as an older file's "5", the filesystem root, the home
// folder) is checked by nobody: the page hears at once that nothing is installed there, so it leaves "Checking
// game files" and offers another folder, and no download is recorded as failed.
TEST_F(GameFunctionsTest, AnInstallCheckOfARootNoRunMayUseEndsAtOnce) {
  const std::string rows[] = {"5", "/", std::getenv("HOME")};
  for (const std::string& root : rows) {
    SCOPED_TRACE(root);
    CacheFile::WriteGamePath(Utf8ToUtf16(root));
    OpenWindow(nullptr);
    RunOnMain([this] { wnd_->InitGame({}); });
    std::vector<std::string> states;
    EXPECT_TRUE(WaitUntil([&] {
      states = OfType(Queue(), MainWnd::NOTIFY_GAME_STATE);
      return !states.empty();
    })) << "no game state";
    Json::Value state;
    if (states.size() != 1u || !ParseJsonText(states[0], &state)) {
      ADD_FAILURE() << states.size() << " game states";
      continue;
    }
    EXPECT_EQ(state["data"]["game_state"].asInt(), 1) << states[0];
    EXPECT_FALSE(state["data"].isMember("leftover_files")) << states[0];
    EXPECT_EQ(Setting(u"download_status"), "<missing>");
  }
}

}  // namespace

namespace {

// Another launcher holds the game folder: each start the page offers is refused as busy, with what holds
// the folder, and nothing is recorded as failed; a retry of a failure whose run is gone starts anew
// instead of waiting on that run.
TEST_F(GameFunctionsTest, AStartWhileTheGameFolderIsHeldFailsAtNothing) {
  fs::create_directories(root_ / "game");
  const std::u16string root = Utf8ToUtf16(root_.string());
  CResourceManager* manager = CResourceManager::GetInstance();
  manager->m_observer = wnd_.get();
  manager->SetGameRoot(root);
  const auto download = [this] {
    Json::Value info;
    ParseJsonText(Call(&MainWnd::DownloadVelocity).json, &info);
    return info;
  };
  // The start's answer names the holder, and the download is idle again with no error.
  const auto answeredBusy = [&](const ReplyResult& r) {
    bool idle = false;
    EXPECT_TRUE(WaitUntil([&] { return idle = download()["download_completed"].asInt() == 1; }))
        << "the download waits on a run that does not exist: " << Call(&MainWnd::DownloadVelocity).json;
    return !r.has_error && r.json.find("\"busy\":\"other\"") != std::string::npos && idle &&
           download()["download_error_code"].asInt() == 0;
  };
  // The start answered; its poll then ends it as refused, naming the holder.
  const auto repairRefused = [&](const ReplyResult& r) {
    Json::Value info;
    EXPECT_TRUE(WaitUntil([&] {
      ParseJsonText(RepairInfo(), &info);
      return info["status"].asInt() != 2;
    })) << RepairInfo();
    return !r.has_error && info["status"].asInt() == 4 && info["busy"].asString() == "other" &&
           CacheFile::ReadCheckStatus() == 0;
  };
  struct Row {
    const char* name;
    std::function<void()> before;  // the state the start is made from
    Function start;
    std::function<bool(const ReplyResult&)> told;
  };
  const std::vector<Row> rows = {
      {"install or update", [] {}, &MainWnd::NewDownload, answeredBusy},
      {"repair", [] {}, &MainWnd::FixGameStart, repairRefused},
      {"verify", [] {}, &MainWnd::VerifyGameStart, repairRefused},
      {"retry of a failure whose run is gone",
       [this] {
         RunOnMain([this] { wnd_->DownloadError(CurrentRun(), PublicInfo::DOWNLOAD_RETURN_TYPE(2), u"refused before it began"); });
       },
       &MainWnd::RestartDownload, answeredBusy},
  };
  const testsupport::ForeignRootLock other(root);
  ASSERT_TRUE(other.held());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.before();
    const ReplyResult reply = Call(row.start);
    EXPECT_TRUE(row.told(reply)) << reply.json;
    // The page hears it too, also where its start had answered before the refusal.
    const std::vector<std::string> notes = Queue();
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes.back().find("\"busy\":\"other\""), std::string::npos) << notes.back();
    EXPECT_NE(notes.back().find("\"type\":13"), std::string::npos) << notes.back();
  }
  if (!testsupport::WaitUntilEngineIdle()) ADD_FAILURE() << "a refused start left a run";
}

}  // namespace
