// Runs that follow one another, as one table: the game is installed at 1.0.0 through the main window's page
// functions against the development server, a first run (or a few) ends, and then a start the page offers
// is made. Each row checks that the second run runs in its own mode, fetches from the CDN only what it must,
// ends in the state it announces, and leaves no ended run for the page to wait on. A package install also
// holds none of the lists of the check before it once it has begun, and tells the time left of all it has to do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../resources/resource_test_env.h"
#include "base/json_text.h"
#include "base/text.h"
#include "config_answer.h"
#include "core/cache_file.h"
#include "core/folders.h"
#include "download/decompress_pool.h"
#include "engine_idle.h"
#include "foreign_root_lock.h"
#include "platform/folder_picker.h"
#include "resources/game_root_lock.h"
#include "window_test_env.h"

namespace {

using namespace std::chrono_literals;
using namespace windowtest;
namespace fs = std::filesystem;

constexpr char kOld[] = "1.0.0";
constexpr char kNew[] = "2.0.0";
// A client name no process has: a game start gets as far as starting it, and is told that it is missing.
constexpr char kClient[] = "quor-run-pairs-client";

// Version 1.0.0, and 2.0.0 in which three of its files changed.
restest::Files OldFiles() {
  return {{"bin/game.dat", testsupport::Bytes(6000, 1)},
          {"data/a.bin", testsupport::Bytes(20000, 2)},
          {"data/b.bin", testsupport::Bytes(20000, 3)},
          {"data/c.bin", testsupport::Bytes(20000, 4)}};
}
restest::Files NewFiles() {
  restest::Files files = OldFiles();
  files["data/a.bin"] = testsupport::Bytes(20000, 12);
  files["data/b.bin"] = testsupport::Bytes(20000, 13);
  files["data/c.bin"] = testsupport::Bytes(20000, 14);
  return files;
}

// What the page's user (or the configuration server) does.
enum class Step {
  kPublishNew,          // the configuration names 2.0.0 as the current version
  kOfferPreDownload,    // the configuration keeps 1.0.0 and offers 2.0.0 for pre-download
  kCheckForUpdates,     // Menu, "Check for updates"
  kDamageAFile,         // a file of the installed game changes on disk
  kDamageTheList,       // a middle line of the installed list "version.txt" is overwritten
  kVerify,
  kRepair,
  kSizePreDownload,     // the pre-download card is opened and sized
  kStartPreDownload,    // "Start pre-download" on the sized card, to its end
  kPreDownload,         // sized, then started
  kPreDownloadPaused,   // sized, started, and paused once package bytes arrived
  kPreDownloadFailed,   // sized and started, the CDN refusing its packages until it fails
  kInstall,             // "Install" (a new download)
  kInstallPackage,      // the main button installs the pre-downloaded update
  kInstallPackagePaused,  // the same, paused once its first package is unpacked, then resumed
  kInstallFirstPackagePaused,  // the same, the first of its kind: no phase has a pace from an earlier one
  kUpdate,              // the main button (or "Install") downloads the configured version
  kUpdatePaused,        // an update, paused once bytes arrived
  kUpdateParked,        // an update whose transfers the CDN refuses: it parks after the error
  kUninstall,
  kUninstallRefused,    // another holder keeps the game folder meanwhile
  kVerifyRefusedBusy,   // another holder keeps the game folder meanwhile
  kPlay,
};

// What the second start may fetch from the CDN.
enum class Fetch {
  kNothing,
  kManifests,        // manifests and diff lists, no package bytes
  kDiff,             // 2.0.0's diff package, no whole file
  kDamagedFile,      // the installed version's package range of the one damaged file
  kWholeOld,         // 1.0.0's package, every file once
  kNewPackages,      // 2.0.0's package, every file once
};

// The version the game folder holds.
enum class Tree {
  kOld,
  kNew,
  kEmpty,
  kOldWithNewPackages,  // 1.0.0's files, and 2.0.0's packages beside them
  kOldWithParts,        // 1.0.0's files, and part files an ended download left for the next one
};

struct PairRow;
void PrintTo(const PairRow& row, std::ostream* out);

struct PairRow {
  const char* name;
  std::vector<Step> first;
  Step second;
  Fetch fetched;
  Tree tree;                // after the second run
  int gameState;            // mainwnd::GameState after the second run
  const char* installedVer; // "game_install_ver" after the second run
  // The files and the recorded version the first runs leave, whatever they offer; not looked at when none.
  std::optional<Tree> afterFirst = Tree::kOld;
};

void PrintTo(const PairRow& row, std::ostream* out) { *out << row.name; }

class RunPairsTest : public ::testing::TestWithParam<PairRow> {
 protected:
  void SetUp() override {
    StartProcessThreadsOnce();
    GetDecompressSettings().patchToolPath = restest::BinPath("hpatchz");
    SetDataFolderProductName(kProductName);
    fs::create_directories(Utf16ToUtf8(GetAppDataFolder()));
    cdn_.Build(kOld, OldFiles());
    cdn_.Build(kNew, NewFiles(), kOld);
    platform_ = std::make_unique<Platform>(cdn_.Cdn());
    request_ = platform_->MakeRequest();
    root_ = dir_.path() / "games" / "Ostralin";
    CacheFile::WriteJsonValue(u"game_path", Utf8ToUtf16(root_.string()));
    main_.Start();
    main_.WaitUntilRegistered();
    MainWnd::Environment env;
    env.tick_interval = 0ms;
    env.uninstall_progress_interval = 5ms;
    env.config_request = request_.get();
    wnd_ = std::make_unique<MainWnd>(env);
  }
  void TearDown() override {
    wnd_.reset();
    // An answer a test stalled ends with its server: the run it holds fails at once, not at the stall's end.
    platform_.reset();
    if (!testsupport::WaitUntilEngineIdle()) ADD_FAILURE() << "the download threads never left";
  }

  std::string ManifestUrl(const std::string& version) const {
    return testsupport::VersionManifestUrl(platform_->server().Url() + "/cdn", version);
  }
  void Configure(const std::string& current, const std::string& preDownload = "") {
    const Json::Value data = testsupport::ConfigAnswerData(
        {platform_->server().Url() + "/cdn", current, preDownload, kClient, ""});
    platform_->Answer(200, testsupport::ConfigAnswerBody(data));
  }

  std::vector<std::string> Queue() {
    return RunOnMain([this] { return wnd_->QueuedNotificationsForTest(); });
  }
  // Waits for a notification after the first `from` that passes test.
  ::testing::AssertionResult Heard(size_t from, const std::function<bool(const Json::Value&)>& test,
                                   const std::string& what) {
    const bool heard = WaitUntil([&] {
      const std::vector<std::string> texts = Queue();
      for (size_t i = from; i < texts.size(); ++i) {
        Json::Value note;
        if (ParseJsonText(texts[i], &note) && note.isObject() && test(note)) return true;
      }
      return false;
    });
    if (heard) return ::testing::AssertionSuccess();
    const std::vector<std::string> texts = Queue();
    std::string tail;
    for (size_t i = from; i < texts.size(); ++i) tail += texts[i];
    return ::testing::AssertionFailure() << "never heard " << what << "; heard since:\n" << tail;
  }
  static std::function<bool(const Json::Value&)> GameState(int state) {
    return [state](const Json::Value& n) { return n["type"].asInt() == 1 && n["data"]["game_state"].asInt() == state; };
  }
  static std::function<bool(const Json::Value&)> OfKind(int type) {
    return [type](const Json::Value& n) { return n["type"].asInt() == type; };
  }
  Json::Value Poll(PageFunction function) {
    Json::Value reply;
    ParseJsonText(CallPageFunction(*wnd_, function, "{}").json, &reply);
    return reply;
  }
  ReplyResult Call(PageFunction function, const std::string& params = "{}") {
    return CallPageFunction(*wnd_, function, params);
  }

  // The launcher's start with 1.0.0 configured, and its install.
  void InstallOld(bool offerPreDownload) {
    Configure(kOld, offerPreDownload ? kNew : "");
    const size_t from = Queue().size();
    RunOnMain([this] { wnd_->RequestPageConfigForTest(); });
    ASSERT_TRUE(Heard(from, GameState(1), "the install offer"));
    RunUntilDownloadEnds(&MainWnd::NewDownload);
    ASSERT_TRUE(restest::SameFiles(restest::ReadTree(root_ / "game"), OldFiles()));
  }

  void RunUntilDownloadEnds(PageFunction start) {
    const size_t from = Queue().size();
    const ReplyResult reply = Call(start);
    ASSERT_EQ(reply.json.find("busy"), std::string::npos) << reply.json;
    ASSERT_TRUE(Heard(from, GameState(3), "the end of the download"));
    ASSERT_TRUE(WaitUntil([&] { return wnd_->DownloadStatusForTest() == mainwnd::kDownloadIdle; }));
  }

  void RunRepair(PageFunction start, int expected) {
    const ReplyResult reply = Call(start);
    ASSERT_FALSE(reply.has_error) << reply.json;
    ASSERT_TRUE(WaitUntil([&] {
      const int status = wnd_->RepairStatusForTest();
      return status != 2 && status != 3;
    })) << "the check never ended: " << Poll(&MainWnd::GetFixGameInfo);
    EXPECT_EQ(wnd_->RepairStatusForTest(), expected) << Poll(&MainWnd::GetFixGameInfo);
  }

  // Play with a newer version configured: the check behind it finds the update and offers it.
  void PlayFindsTheUpdate() {
    const size_t from = Queue().size();
    ASSERT_FALSE(Call(&MainWnd::UpdateGame).has_error);
    ASSERT_TRUE(Heard(from, [](const Json::Value& n) {
      return n["type"].asInt() == MainWnd::NOTIFY_UPDATE_CHECK && n["data"]["ret"].asBool();
    }, "the update the start found"));
    ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  }

  // A new launcher process, as far as the window goes: a new window reads the settings and the folder.
  void Restart() {
    wnd_.reset();
    ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
    MainWnd::Environment env;
    env.tick_interval = 0ms;
    env.uninstall_progress_interval = 5ms;
    env.config_request = request_.get();
    wnd_ = std::make_unique<MainWnd>(env);
    const size_t from = Queue().size();
    RunOnMain([this] { wnd_->RequestPageConfigForTest(); });
    ASSERT_TRUE(Heard(from, OfKind(MainWnd::NOTIFY_GAME_STATE), "the state at the start"));
    ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  }

  // Watches the window's next package install: what the resource manager and the installer hold once it
  // reports its first phase, and whatever more the step wants to do at each report (on the installer's
  // thread).
  void ProbePackageInstall(MainWnd::InstallPhaseProbe more = {}) {
    {
      std::lock_guard<std::mutex> lock(probeMutex_);
      heldAtStart_.reset();
    }
    wnd_->SetInstallPhaseProbeForTest([this, more](GameInstall& installer, int phase, uint64_t done, uint64_t total) {
      {
        std::lock_guard<std::mutex> lock(probeMutex_);
        if (!heldAtStart_)
          heldAtStart_ = std::make_pair(CResourceManager::GetInstance()->HeldRunEntries(), installer.HeldEntries());
      }
      if (more) more(installer, phase, done, total);
    });
  }
  // The check before the package install read the lists of both versions to find the update; the packages
  // bring the new version, so they go before the install begins, not after it.
  void ExpectNothingHeldOnceThePackageInstallBegan() {
    std::lock_guard<std::mutex> lock(probeMutex_);
    ASSERT_TRUE(heldAtStart_) << "the package install reported no phase";
    EXPECT_EQ(heldAtStart_->first, 0u) << "entries the resource manager held at the package install's first phase";
    EXPECT_EQ(heldAtStart_->second, 0u) << "entries the installer held at its first phase";
  }

  void Do(Step step) {
    switch (step) {
      case Step::kPublishNew:
        Configure(kNew);
        return;
      case Step::kOfferPreDownload:
        Configure(kOld, kNew);
        return;
      case Step::kCheckForUpdates: {
        const size_t from = Queue().size();
        ASSERT_FALSE(Call(&MainWnd::UpdateGameCheck, "{\"show_toast\":false}").has_error);
        ASSERT_TRUE(Heard(from, OfKind(MainWnd::NOTIFY_UPDATE_CHECK), "the check's result"));
        return;
      }
      case Step::kDamageAFile:
        testsupport::WriteFile(root_ / "game" / "data" / "b.bin", testsupport::Bytes(20000, 99));
        return;
      case Step::kDamageTheList: {
        std::string list = testsupport::ReadFile(root_ / "version.txt");
        const size_t second = list.find('\n') + 1;
        const size_t third = list.find('\n', second);
        ASSERT_NE(third, std::string::npos) << list;
        list.replace(second, third - second, std::string(third - second, 'x'));
        testsupport::WriteFile(root_ / "version.txt", list);
        return;
      }
      case Step::kVerify:
        RunRepair(&MainWnd::VerifyGameStart, 0);
        return;
      case Step::kRepair:
        RunRepair(&MainWnd::FixGameStart, 0);
        return;
      case Step::kSizePreDownload: {
        const size_t from = Queue().size();
        ASSERT_FALSE(Call(&MainWnd::GetPreDownloadInfo).has_error);
        ASSERT_TRUE(Heard(from, [](const Json::Value& n) {
          return n["type"].asInt() == MainWnd::NOTIFY_PRE_DOWNLOAD_SIZE && n["data"]["ret"].asBool() &&
                 n["data"]["total"].asInt64() > 0;
        }, "the pre-download's size"));
        return;
      }
      case Step::kPreDownload:
        Do(Step::kSizePreDownload);
        Do(Step::kStartPreDownload);
        return;
      case Step::kPreDownloadPaused: {
        // 60000 bytes of packages take a minute at this pace: the pause comes long before the last one.
        platform_->server().Control("cdn", "fault",
                                    R"({"path": "/cdn/2.0.0/pc/projectVorlo.pkg", "throttle": 1000, "count": -1})");
        Do(Step::kSizePreDownload);
        ASSERT_EQ(Call(&MainWnd::PreDownloadStart).json.find("busy"), std::string::npos);
        ASSERT_TRUE(WaitForCdnRequest("/cdn/2.0.0/pc/projectVorlo.pkg")) << "the pre-download never asked for its packages";
        // When the page hears of the pause, the run has let the folder go: a press made then finds it free.
        auto freeAtPause = std::make_shared<std::atomic<int>>(-1);
        RunOnMain([&] {
          wnd_->SetNotificationProbeForTest([this, freeAtPause](MainWnd::NOTIFY_TYPE type) {
            if (type != MainWnd::NOTIFY_PRE_DOWNLOAD_PAUSED) return;
            GameRootLock::Outcome outcome;
            *freeAtPause = GameRootLock::TryAcquire(Utf8ToUtf16(root_.string()), GameRootLock::Holder::kUninstall,
                                                    &outcome) != nullptr;
          });
        });
        const size_t from = Queue().size();
        Call(&MainWnd::StopPreDownload);
        ASSERT_TRUE(Heard(from, OfKind(MainWnd::NOTIFY_PRE_DOWNLOAD_PAUSED), "the pause"));
        RunOnMain([&] { wnd_->SetNotificationProbeForTest(nullptr); });
        EXPECT_EQ(freeAtPause->load(), 1) << "the pause was told while its run still held the game folder";
        // Paused, it holds nothing: its run has ended, and the card still offers to resume it.
        ASSERT_TRUE(WaitUntil([] {
          return CResourceManager::GetInstance()->GetRunState() == CResourceManager::RunState::kIdle;
        })) << "the paused pre-download still holds its run";
        ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
        EXPECT_EQ(Poll(&MainWnd::PreDownloadVelocity)["download_completed"].asInt(), 3) << "not shown as paused";
        return;
      }
      case Step::kPreDownloadFailed: {
        platform_->server().Control("cdn", "fault",
                                    R"({"path": "/cdn/2.0.0/pc/projectVorlo.pkg", "status": 500, "count": -1})");
        Do(Step::kSizePreDownload);
        ASSERT_EQ(Call(&MainWnd::PreDownloadStart).json.find("busy"), std::string::npos);
        ASSERT_TRUE(WaitUntil([&] { return wnd_->PreDownloadStatusForTest() == mainwnd::kPreDownloadFailed; }))
            << "the pre-download never failed: " << Poll(&MainWnd::PreDownloadVelocity);
        return;
      }
      case Step::kStartPreDownload: {
        const ReplyResult reply = Call(&MainWnd::PreDownloadStart);
        ASSERT_EQ(reply.json.find("busy"), std::string::npos) << reply.json;
        ASSERT_TRUE(WaitUntil([&] { return Poll(&MainWnd::PreDownloadVelocity)["download_completed"].asInt() != 2; }));
        EXPECT_EQ(Poll(&MainWnd::PreDownloadVelocity)["download_completed"].asInt(), 1);
        EXPECT_EQ(CacheFile::ReadPreDownloadInstallation(), 1) << "the card does not end \"downloaded\"";
        return;
      }
      case Step::kInstallPackage: {
        ProbePackageInstall();
        const size_t from = Queue().size();
        ASSERT_FALSE(Call(&MainWnd::UpdateGame).has_error);
        ASSERT_TRUE(Heard(from, GameState(3), "the end of the package install"));
        ASSERT_TRUE(WaitUntil([&] { return wnd_->DownloadStatusForTest() == mainwnd::kDownloadIdle; }));
        ExpectNothingHeldOnceThePackageInstallBegan();
        return;
      }
      case Step::kInstallPackagePaused:
      case Step::kInstallFirstPackagePaused: {
        const bool first = step == Step::kInstallFirstPackagePaused;
        if (!first) {
          // The last package install checked 8 packages a second, unpacked half a package and removed 40, and
          // counted the sizes of 20 packages a second at its end.
          CacheFile::WritePhasePace(CacheFile::PhasePace::kPackageCheck, 8);
          CacheFile::WritePhasePace(CacheFile::PhasePace::kPackageUnpack, 0.5);
          CacheFile::WritePhasePace(CacheFile::PhasePace::kPackageRemove, 40);
          CacheFile::WritePhasePace(CacheFile::PhasePace::kPackageEnd, 20);
        }
        // Each report of the removal takes this long, so the removal can go no faster than it allows.
        const std::chrono::milliseconds removalReport = 50ms;
        // The pace this run checked its packages at, as the pause comes.
        auto checked = std::make_shared<std::atomic<double>>(0);
        auto listed = std::make_shared<std::atomic<uint64_t>>(0);  // the run's packages
        ProbePackageInstall([removalReport, checked, listed](GameInstall& installer, int phase, uint64_t done, uint64_t) {
          // The pause comes as the first package is done: unpacked one at a time, the run holds before the next.
          if (phase == static_cast<int>(GameInstall::Phase::kChecking)) installer.SetPackageThreads(1);
          if (phase == static_cast<int>(GameInstall::Phase::kUnpacking) && done == 1) {
            *checked = installer.FinishedPhasePace(GameInstall::Phase::kChecking);
            *listed = installer.progress().packages;
            installer.Pause();
          }
          if (phase == static_cast<int>(GameInstall::Phase::kRemoving)) std::this_thread::sleep_for(removalReport);
        });
        ASSERT_FALSE(Call(&MainWnd::UpdateGame).has_error);
        Json::Value poll;
        ASSERT_TRUE(WaitUntil([&] {
          poll = Poll(&MainWnd::PreExtractVelocity);
          return poll["phase"].asString() == "unpacking" && poll["count_done"].asUInt64() == 1;
        })) << poll;
        ASSERT_FALSE(Call(&MainWnd::StopPreDownloadInstall).has_error);  // the page's pause
        poll = Poll(&MainWnd::PreExtractVelocity);
        // Only the files unpacked are put in place; every package is removed.
        const uint64_t placing = poll["count_total"].asUInt64(), packages = listed->load();
        ASSERT_GT(placing, 1u) << poll;
        ASSERT_GE(packages, placing) << poll;
        EXPECT_EQ(poll["download_completed"].asInt(), mainwnd::kDownloadPaused) << poll;
        EXPECT_EQ(poll["count_done"].asUInt64(), 1u) << poll;
        // Its time left is the whole install's: the files still to put in place at the last install's pace,
        // then the removal of every package and the end at theirs. The first of its kind has them from the pace
        // it checked at: a file put in place costs 5.5 checks, a package removed 1.5, its share of the end 2.
        const double c = checked->load();
        ASSERT_GT(c, 0);
        const double expected = first ? ((placing - 1) * 5.5 + packages * 1.5 + packages * 2) / c
                                      : (placing - 1) / 0.5 + packages / 40.0 + packages / 20.0;
        EXPECT_NEAR(poll["run_need_time"].asInt(), std::ceil(expected), 1) << poll;
        // A pause longer than the whole removal that follows.
        std::this_thread::sleep_for(1s);
        const size_t from = Queue().size();
        ASSERT_FALSE(Call(&MainWnd::RestartPreDownloadInstall).has_error);
        ASSERT_TRUE(Heard(from, GameState(3), "the end of the package install"));
        ASSERT_TRUE(WaitUntil([&] { return wnd_->DownloadStatusForTest() == mainwnd::kDownloadIdle; }));
        ExpectNothingHeldOnceThePackageInstallBegan();
        // The pace the next package install expects of its removal is the one this removal went at: the pause
        // in the phase before it is no part of it.
        const double removal = CacheFile::ReadPhasePace(CacheFile::PhasePace::kPackageRemove);
        const double fastest = static_cast<double>(packages) /
                               std::chrono::duration<double>(removalReport * static_cast<int>(packages + 1)).count();
        EXPECT_GT(removal, 0);
        EXPECT_LE(removal, fastest) << "packages removed a second, after a pause in the unpacking";
        return;
      }
      case Step::kUpdate:
        RunUntilDownloadEnds(&MainWnd::UpdateGame);
        return;
      case Step::kInstall:
        RunUntilDownloadEnds(&MainWnd::NewDownload);
        return;
      case Step::kUpdatePaused: {
        // A patch of 20000 bytes takes 20 s at this pace: the pause comes long before any file is replaced.
        platform_->server().Control("cdn", "fault",
                                    R"({"path": "/cdn/2.0.0/pc/diff/diff_1.0.0_2.0.0.pkg", "throttle": 1000, "count": -1})");
        ASSERT_EQ(Call(&MainWnd::UpdateGame).json.find("busy"), std::string::npos);
        ASSERT_TRUE(WaitForCdnRequest("/diff/", PathPart::kWithin)) << "the update never asked for its diff";
        const size_t from = Queue().size();
        Call(&MainWnd::StopDownload);
        ASSERT_TRUE(Heard(from, OfKind(MainWnd::NOTIFY_DOWNLOAD_PAUSED), "the pause"));
        return;
      }
      case Step::kUpdateParked: {
        for (const char* path : {"/cdn/2.0.0/pc/diff/diff_1.0.0_2.0.0.pkg", "/cdn/2.0.0/pc/projectVorlo.pkg"}) {
          platform_->server().Control("cdn", "fault",
                                      std::string(R"({"status": 500, "count": -1, "path": ")") + path + "\"}");
        }
        ASSERT_EQ(Call(&MainWnd::UpdateGame).json.find("busy"), std::string::npos);
        ASSERT_TRUE(WaitUntil([&] { return wnd_->DownloadStatusForTest() == mainwnd::kDownloadFailed; }))
            << Poll(&MainWnd::DownloadVelocity);
        ASSERT_TRUE(WaitUntil([] {
          return CResourceManager::GetInstance()->GetRunState() == CResourceManager::RunState::kParkedAfterError;
        }));
        return;
      }
      case Step::kUninstall: {
        const size_t from = Queue().size();
        ASSERT_EQ(Call(&MainWnd::UninstallGame).json, "{\"game_run\":0,\"message\":\"success\"}\n");
        ASSERT_TRUE(Heard(from, OfKind(MainWnd::NOTIFY_UNINSTALL_FINISHED), "the uninstall's result"));
        // The install check after it.
        ASSERT_TRUE(Heard(from, GameState(1), "the install offer"));
        return;
      }
      case Step::kUninstallRefused: {
        const testsupport::ForeignRootLock other(Utf8ToUtf16(root_.string()));
        ASSERT_TRUE(other.held());
        const size_t from = Queue().size();
        Call(&MainWnd::UninstallGame);
        // The install check that follows the answer, in the same task, finds the folder held as well.
        ASSERT_TRUE(Heard(from, OfKind(MainWnd::NOTIFY_UNINSTALL_FINISHED), "the uninstall's answer"));
        return;
      }
      case Step::kVerifyRefusedBusy: {
        const testsupport::ForeignRootLock other(Utf8ToUtf16(root_.string()));
        ASSERT_TRUE(other.held());
        RunRepair(&MainWnd::VerifyGameStart, 4);
        return;
      }
      case Step::kPlay: {
        const size_t from = Queue().size();
        ASSERT_FALSE(Call(&MainWnd::UpdateGame).has_error);
        // The client does not exist: the start goes as far as starting it, and the page hears why it failed.
        ASSERT_TRUE(Heard(from, [](const Json::Value& n) {
          return n["type"].asInt() == MainWnd::NOTIFY_RUN_ENDED && n["data"].isObject() && n["data"].isMember("error_code");
        }, "the game start"));
        return;
      }
    }
  }

  // Bytes the logged requests fetched of the CDN file, and whether any other package was asked for.
  void ExpectFetched(Fetch fetched, const std::vector<restest::CdnRequest>& log) {
    std::string paths;
    int64_t packageBytes = 0;
    for (const restest::CdnRequest& r : log) {
      paths += " " + r.path;
      if (r.path.find(".pkg") != std::string::npos) packageBytes += r.first >= 0 ? r.last - r.first + 1 : 1;
    }
    const auto lengths = [this](const std::string& version, const std::string& only = "") {
      int64_t sum = 0;
      for (const auto& [path, range] : cdn_.Ranges(version)) {
        std::string key = path;
        std::replace(key.begin(), key.end(), '\\', '/');
        if (only.empty() || key == only) sum += range.second;
      }
      return sum;
    };
    const std::string oldPackage = "/cdn/1.0.0/pc/projectVorlo.pkg", newPackage = "/cdn/2.0.0/pc/projectVorlo.pkg";
    switch (fetched) {
      case Fetch::kNothing:
        EXPECT_TRUE(log.empty()) << "fetched:" << paths;
        break;
      case Fetch::kManifests:
        EXPECT_EQ(packageBytes, 0) << "fetched:" << paths;
        break;
      case Fetch::kDiff: {
        const int64_t diff = restest::RequestedBytes(log, "/diff/diff_1.0.0_2.0.0.pkg");
        EXPECT_GT(diff, 0) << "fetched:" << paths;
        EXPECT_EQ(packageBytes, diff) << "whole files fetched besides the diff:" << paths;
        break;
      }
      case Fetch::kDamagedFile:
        EXPECT_EQ(restest::RequestedBytes(log, oldPackage), lengths(kOld, "data/b.bin")) << "fetched:" << paths;
        EXPECT_EQ(packageBytes, restest::RequestedBytes(log, oldPackage)) << "fetched:" << paths;
        break;
      case Fetch::kWholeOld:
        EXPECT_EQ(restest::RequestedBytes(log, oldPackage), lengths(kOld)) << "fetched:" << paths;
        EXPECT_EQ(packageBytes, restest::RequestedBytes(log, oldPackage)) << "fetched:" << paths;
        break;
      case Fetch::kNewPackages:
        EXPECT_EQ(restest::RequestedBytes(log, newPackage), lengths(kNew)) << "fetched:" << paths;
        EXPECT_EQ(packageBytes, restest::RequestedBytes(log, newPackage)) << "fetched:" << paths;
        break;
    }
  }

  // Waits until the CDN has been asked for a path that matches (the whole path, or a part of it with
  // PathPart::kWithin); false when it never is.
  enum class PathPart { kWhole, kWithin };
  bool WaitForCdnRequest(const std::string& path, PathPart part = PathPart::kWhole) {
    return WaitUntil([&] {
      for (const restest::CdnRequest& r : restest::CdnLog(platform_->server()))
        if (part == PathPart::kWhole ? r.path == path : r.path.find(path) != std::string::npos) return true;
      return false;
    });
  }

  void ExpectTree(Tree tree) {
    const restest::Files files = restest::ReadTree(root_ / "game");
    switch (tree) {
      case Tree::kOld:
        EXPECT_TRUE(restest::SameFiles(files, OldFiles()));
        ExpectNoPreDownloadRecords();
        break;
      case Tree::kNew:
        EXPECT_TRUE(restest::SameFiles(files, NewFiles()));
        ExpectNoPreDownloadRecords();
        break;
      case Tree::kEmpty:
        EXPECT_TRUE(files.empty()) << files.size() << " files left";
        break;
      case Tree::kOldWithParts: {
        restest::Files whole = files;
        std::erase_if(whole, [](const auto& file) { return file.first.ends_with(".t"); });
        EXPECT_TRUE(restest::SameFiles(whole, OldFiles()));
        break;
      }
      case Tree::kOldWithNewPackages: {
        restest::Files expected = OldFiles();
        for (const auto& [path, range] : cdn_.Ranges(kNew)) {
          std::string key = path;
          std::replace(key.begin(), key.end(), '\\', '/');
          expected[key + ".t"] = files.count(key + ".t") ? files.at(key + ".t") : std::string();
        }
        EXPECT_TRUE(restest::SameFiles(files, expected));
        break;
      }
    }
  }

  // A tree of one version alone holds no pre-download either.
  void ExpectNoPreDownloadRecords() {
    for (const char* record : {"precacheversion.txt", "predownloadplan.txt", "prodownloadinfo.txt", "preversion.txt"})
      EXPECT_FALSE(fs::exists(root_ / record)) << record << " left";
  }

  // No run is left for the page to wait on or to resume.
  void ExpectNoEndedRunShown(bool repairRan) {
    EXPECT_TRUE(WaitUntil([&] { return wnd_->DownloadStatusForTest() == mainwnd::kDownloadIdle; }))
        << "download status " << wnd_->DownloadStatusForTest() << " with no download going on";
    const int repair = wnd_->RepairStatusForTest();
    if (repairRan) {
      EXPECT_TRUE(repair != 2 && repair != 3) << "repair status " << repair << " with no repair going on";
    }
    EXPECT_NE(wnd_->PreDownloadStatusForTest(), 2) << "a pre-download shown as running";
    // Every pre-download here is of 2.0.0: once it is installed, none is left to resume.
    if (Setting(u"game_install_ver") == kNew) {
      EXPECT_NE(wnd_->PreDownloadStatusForTest(), 3) << "a pre-download of the installed version shown as paused";
    }
    EXPECT_EQ(CResourceManager::GetInstance()->GetRunState(), CResourceManager::RunState::kIdle);
  }

  testsupport::IsolatedHome home_;
  testsupport::TempDir dir_;
  restest::GameCdn cdn_{dir_.path() / "fixture"};
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<services::LauncherConfigRequest> request_;
  fs::path root_;
  FixedDrives drives_;
  toolkit::MainLoopThread main_;
  std::unique_ptr<MainWnd> wnd_;
  std::mutex probeMutex_;
  // Entries the resource manager and the installer held at the package install's first phase report.
  std::optional<std::pair<std::size_t, std::size_t>> heldAtStart_;  // guarded by probeMutex_
};

TEST_P(RunPairsTest, TheSecondRunStartsFromItsOwnState) {
  const PairRow& row = GetParam();
  const bool offersPreDownload =
      std::find(row.first.begin(), row.first.end(), Step::kSizePreDownload) != row.first.end() ||
      std::find(row.first.begin(), row.first.end(), Step::kPreDownload) != row.first.end() ||
      std::find(row.first.begin(), row.first.end(), Step::kPreDownloadPaused) != row.first.end() ||
      std::find(row.first.begin(), row.first.end(), Step::kPreDownloadFailed) != row.first.end() ||
      row.second == Step::kPreDownload;
  ASSERT_NO_FATAL_FAILURE(InstallOld(offersPreDownload));
  for (Step step : row.first) {
    ASSERT_NO_FATAL_FAILURE(Do(step)) << "first run " << static_cast<int>(step);
  }
  // A paused or parked download keeps its transfers waiting for the user.
  const Step last = row.first.back();
  if (last != Step::kUpdatePaused && last != Step::kUpdateParked) {
    ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  }
  if (row.afterFirst) {
    // Whatever offer waits, the files are those of the recorded version.
    ExpectTree(*row.afterFirst);
    if (*row.afterFirst != Tree::kEmpty) {
      EXPECT_EQ(Setting(u"game_install_ver"), *row.afterFirst == Tree::kNew ? kNew : kOld);
    }
  }

  platform_->server().Control("cdn", "reset");
  ASSERT_NO_FATAL_FAILURE(Do(row.second));
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  ExpectFetched(row.fetched, restest::CdnLog(platform_->server()));
  ExpectTree(row.tree);
  EXPECT_EQ(wnd_->GameStateForTest(), row.gameState);
  EXPECT_EQ(Setting(u"game_install_ver"), row.installedVer);
  const auto repairs = [](Step step) {
    return step == Step::kVerify || step == Step::kRepair || step == Step::kVerifyRefusedBusy;
  };
  ExpectNoEndedRunShown(repairs(row.second) || std::any_of(row.first.begin(), row.first.end(), repairs));
}

using S = Step;
const PairRow kRows[] = {
    // An update offered, then a check of the files: they are checked against what is installed, and the
    // update afterwards fetches only its diff.
    {"UpdateOfferedVerifiedThenUpdate", {S::kPublishNew, S::kCheckForUpdates, S::kVerify}, S::kUpdate, Fetch::kDiff,
     Tree::kNew, 3, kNew},
    {"UpdateOfferedRepairedThenUpdate", {S::kPublishNew, S::kCheckForUpdates, S::kDamageAFile, S::kRepair}, S::kUpdate,
     Fetch::kDiff, Tree::kNew, 3, kNew},
    // The damaged list is the installed version's: the repair restores that version, never the offered one.
    {"UpdateOfferedListDamagedRepairedThenUpdate", {S::kPublishNew, S::kCheckForUpdates, S::kDamageTheList, S::kRepair},
     S::kUpdate, Fetch::kDiff, Tree::kNew, 3, kNew},
    {"UpdateFoundThenVerify", {S::kPublishNew, S::kCheckForUpdates}, S::kVerify, Fetch::kManifests, Tree::kOld, 2, kOld},
    // A pre-download sized, then a verification: the pre-download runs as one.
    {"PreDownloadSizedVerifiedThenPreDownload", {S::kSizePreDownload, S::kVerify}, S::kStartPreDownload,
     Fetch::kNewPackages, Tree::kOldWithNewPackages, 3, kOld},
    {"NothingNewThenRepair", {S::kCheckForUpdates}, S::kRepair, Fetch::kManifests, Tree::kOld, 3, kOld},
    {"VerifyThatRepairedThenPlay", {S::kDamageAFile, S::kVerify}, S::kPlay, Fetch::kManifests, Tree::kOld, 3, kOld},
    {"RepairThenUninstall", {S::kRepair}, S::kUninstall, Fetch::kManifests, Tree::kEmpty, 1, "<missing>"},
    {"PreDownloadThenInstallOfThePackage", {S::kPreDownload, S::kPublishNew, S::kCheckForUpdates}, S::kInstallPackage,
     Fetch::kNothing, Tree::kNew, 3, kNew, Tree::kOldWithNewPackages},
    {"PackageInstallThenVerify", {S::kPreDownload, S::kPublishNew, S::kCheckForUpdates, S::kInstallPackage}, S::kVerify,
     Fetch::kManifests, Tree::kNew, 3, kNew, Tree::kNew},
    // Paused after its first package, a package install tells the time left of all it still has to do, at the
    // paces the last one left; the paces it leaves for the next one leave its pause out.
    {"PackageInstallPausedAfterItsFirstPackage", {S::kPreDownload, S::kPublishNew, S::kCheckForUpdates},
     S::kInstallPackagePaused, Fetch::kNothing, Tree::kNew, 3, kNew, Tree::kOldWithNewPackages},
    {"FirstPackageInstallPausedAfterItsFirstPackage", {S::kPreDownload, S::kPublishNew, S::kCheckForUpdates},
     S::kInstallFirstPackagePaused, Fetch::kNothing, Tree::kNew, 3, kNew, Tree::kOldWithNewPackages},
    {"InstallThenRepairOfADamagedFile", {S::kDamageAFile}, S::kRepair, Fetch::kDamagedFile, Tree::kOld, 3, kOld,
     std::nullopt},
    // The uninstall lets go of the game folder once it has ended.
    {"UninstallThenInstall", {S::kUninstall}, S::kInstall, Fetch::kWholeOld, Tree::kOld, 3, kOld, Tree::kEmpty},
    {"UninstallRefusedThenRepair", {S::kUninstallRefused}, S::kRepair, Fetch::kManifests, Tree::kOld, 3, kOld},
    {"UpdatePausedThenVerify", {S::kPublishNew, S::kCheckForUpdates, S::kUpdatePaused}, S::kVerify, Fetch::kManifests,
     Tree::kOldWithParts, 2, kOld, Tree::kOldWithParts},
    // A download parked after a transfer error holds nothing the user's next start must wait for.
    {"UpdateParkedThenRepair", {S::kPublishNew, S::kCheckForUpdates, S::kUpdateParked}, S::kRepair, Fetch::kManifests,
     Tree::kOld, 2, kOld},
    {"UpdateParkedThenVerify", {S::kPublishNew, S::kCheckForUpdates, S::kUpdateParked}, S::kVerify, Fetch::kManifests,
     Tree::kOld, 2, kOld},
    {"UpdateParkedThenNewDownload", {S::kPublishNew, S::kCheckForUpdates, S::kUpdateParked}, S::kInstall, Fetch::kDiff,
     Tree::kNew, 3, kNew},
    {"StartRefusedAsBusyThenUpdate", {S::kPublishNew, S::kCheckForUpdates, S::kVerifyRefusedBusy}, S::kUpdate,
     Fetch::kDiff, Tree::kNew, 3, kNew},
    {"UpdateThenPlay", {S::kPublishNew, S::kCheckForUpdates, S::kUpdate}, S::kPlay, Fetch::kManifests, Tree::kNew, 3,
     kNew, Tree::kNew},
    // A paused pre-download holds nothing: a check, Play and an uninstall go ahead while it waits, and the
    // uninstall takes its packages along.
    {"PreDownloadPausedThenCheck", {S::kPreDownloadPaused}, S::kCheckForUpdates, Fetch::kManifests,
     Tree::kOldWithParts, 3, kOld, Tree::kOldWithParts},
    {"PreDownloadPausedThenPlay", {S::kPreDownloadPaused}, S::kPlay, Fetch::kManifests, Tree::kOldWithParts, 3, kOld,
     Tree::kOldWithParts},
    {"PreDownloadPausedThenUninstall", {S::kPreDownloadPaused}, S::kUninstall, Fetch::kManifests, Tree::kEmpty, 1,
     "<missing>", Tree::kOldWithParts},
    // A pre-download whose transfer failed lets the game folder go with its end: the next start goes ahead.
    {"PreDownloadFailedThenPlay", {S::kPreDownloadFailed}, S::kPlay, Fetch::kManifests, Tree::kOldWithParts, 3, kOld,
     Tree::kOldWithParts},
    {"PreDownloadFailedThenUninstall", {S::kPreDownloadFailed}, S::kUninstall, Fetch::kManifests, Tree::kEmpty, 1,
     "<missing>", Tree::kOldWithParts},
    // A download started after a verification replaced the check's lists is sized again; finding nothing to
    // fetch, it ends there, and the check that later finds an update tells the page.
    {"VerifyThenADownloadThatFindsNothingThenCheck", {S::kVerify, S::kInstall, S::kPublishNew}, S::kCheckForUpdates,
     Fetch::kManifests, Tree::kOld, 2, kOld},
    // An update to the version being pre-downloaded fetches its diff and ends the pre-download: its packages
    // and records go, so the next pre-download starts clean.
    {"PreDownloadPausedThenUpdate", {S::kPreDownloadPaused, S::kPublishNew, S::kCheckForUpdates}, S::kUpdate,
     Fetch::kDiff, Tree::kNew, 3, kNew, Tree::kOldWithParts},
};

// Play finds an update: the check behind it has answered, and with it ends what it was for. The install check
// after an uninstall, whose manifest cannot be read, is not taken for the start's and starts nothing.
TEST_F(RunPairsTest, APlayThatFoundAnUpdateStartsNothingLater) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(false));
  Configure(kNew);
  ASSERT_NO_FATAL_FAILURE(PlayFindsTheUpdate());
  platform_->server().Control("cdn", "fault", R"({"path": "/cdn/2.0.0/pc/resource.txt", "status": 404, "count": -1})");
  const size_t from = Queue().size();
  ASSERT_EQ(Call(&MainWnd::UninstallGame).json, "{\"game_run\":0,\"message\":\"success\"}\n");
  ASSERT_TRUE(Heard(from, OfKind(MainWnd::NOTIFY_UNINSTALL_FINISHED), "the uninstall's result"));
  ASSERT_TRUE(Heard(from, [](const Json::Value& n) {
    return n["type"].asInt() == MainWnd::NOTIFY_GAME_STATE || n["type"].asInt() == MainWnd::NOTIFY_RUN_ENDED;
  }, "the install check's end"));
  const std::vector<std::string> texts = Queue();
  for (size_t i = from; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i].find("\"type\":8"), std::string::npos) << "a game start nobody asked for: " << texts[i];
  }
}

// Play finds the version a finished pre-download brings: while the page offers to install the packages,
// nothing of the check's lists is held, and the packages then install the version.
TEST_F(RunPairsTest, AnOfferToInstallThePackagesHoldsNoListsWhileItWaits) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(true));
  ASSERT_NO_FATAL_FAILURE(Do(Step::kPreDownload));
  Configure(kNew);
  ASSERT_NO_FATAL_FAILURE(PlayFindsTheUpdate());
  EXPECT_EQ(CResourceManager::GetInstance()->HeldRunEntries(), 0u) << "the check's lists wait with the offer";
  ASSERT_NO_FATAL_FAILURE(Do(Step::kInstallPackage));
  ExpectTree(Tree::kNew);
  EXPECT_EQ(Setting(u"game_install_ver"), kNew);
}

// A start while the packages are installed is told that the package install holds the game folder, from the
// install's first report on; it changes nothing, and the install goes on to the new version.
TEST_F(RunPairsTest, AStartDuringAPackageInstallIsToldWhatHoldsTheFolder) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(true));
  ASSERT_NO_FATAL_FAILURE(Do(Step::kPreDownload));
  Configure(kNew);
  ASSERT_NO_FATAL_FAILURE(PlayFindsTheUpdate());

  // The install waits at its first report until the start below has been answered.
  auto reported = std::make_shared<std::promise<void>>();
  auto answered = std::make_shared<std::promise<void>>();
  ProbePackageInstall([reported, go = answered->get_future().share(), first = std::make_shared<std::once_flag>()](
                          GameInstall&, int, uint64_t, uint64_t) {
    std::call_once(*first, [&] {
      reported->set_value();
      (void)go.wait_for(testsupport::kWaitLimit);
    });
  });
  const size_t from = Queue().size();
  ASSERT_FALSE(Call(&MainWnd::UpdateGame).has_error);
  const bool began = testsupport::Arrives(reported->get_future());
  const ReplyResult refused = began ? Call(&MainWnd::UninstallGame) : ReplyResult{};
  answered->set_value();
  ASSERT_TRUE(began) << "the package install never reported";
  EXPECT_EQ(refused.json, "{\"busy\":\"package_install\",\"message\":\"busy\"}\n");
  ASSERT_TRUE(Heard(from, GameState(3), "the end of the package install"));
  ASSERT_TRUE(WaitUntil([&] { return wnd_->DownloadStatusForTest() == mainwnd::kDownloadIdle; }));
  ExpectTree(Tree::kNew);
  for (const std::string& text : Queue()) {
    Json::Value n;
    ASSERT_TRUE(ParseJsonText(text, &n)) << text;
    EXPECT_FALSE(OfKind(MainWnd::NOTIFY_UNINSTALL_FINISHED)(n)) << "the refused uninstall ran";
  }
}

// A package install refused for a note of the user's named like the next version's list installs nothing,
// leaves the note as it is and names it to the page.
TEST_F(RunPairsTest, APackageInstallRefusedForAFileOfTheUsersNamesIt) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(true));
  ASSERT_NO_FATAL_FAILURE(Do(Step::kPreDownload));
  Configure(kNew);
  ASSERT_NO_FATAL_FAILURE(PlayFindsTheUpdate());
  const fs::path note = root_ / "preversion.txt";
  testsupport::WriteFile(note, "my release notes = keep\n");
  ASSERT_FALSE(Call(&MainWnd::UpdateGame).has_error);
  Json::Value poll;
  ASSERT_TRUE(WaitUntil([&] {
    poll = Poll(&MainWnd::PreExtractVelocity);
    return poll["download_completed"].asInt() == mainwnd::kDownloadFailed;
  })) << poll;
  EXPECT_EQ(poll["users_file"].asString(), note.string()) << poll;
  EXPECT_EQ(testsupport::ReadFile(note), "my release notes = keep\n");
  EXPECT_EQ(Setting(u"game_install_ver"), kOld);
  ExpectTree(Tree::kOldWithNewPackages);  // the packages wait for an install once the note has moved
}

// A start while an uninstall runs is told that the uninstall holds the game folder, from the uninstall's
// answer on, and begins nothing.
TEST_F(RunPairsTest, AStartDuringAnUninstallIsToldWhatHoldsTheFolder) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(false));
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  // Without the folder's own list the uninstall asks the CDN for the version's, whose answer does not come
  // while the test runs; the window's end abandons the uninstall.
  fs::remove(root_ / "version.txt");
  platform_->server().Control("cdn", "fault", R"({"path": "/cdn/1.0.0/pc/resource.txt", "stall_ms": 60000, "count": -1})");
  ASSERT_EQ(Call(&MainWnd::UninstallGame).json, "{\"game_run\":0,\"message\":\"success\"}\n");
  EXPECT_EQ(Call(&MainWnd::UpdateGameCheck).json, "{\"busy\":\"uninstall\",\"message\":\"busy\"}\n");
  EXPECT_TRUE(fs::exists(root_ / "game")) << "the uninstall removed files before it knew the game's";
}

// A verification that ended well leaves its steps' paces for the next run of its kind, its check's apart
// from a repair's; a run that fails, before its check or after it, leaves none.
TEST_F(RunPairsTest, AVerificationThatEndedWellKeepsItsPacesForTheNext) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(false));
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  // A run that fails because the CDN refuses the path keeps no pace of the kind named, and no file count.
  const auto failedRunKeepsNothing = [&](PageFunction start, const std::string& refused, CacheFile::PhasePace pace,
                                         const char* run) {
    SCOPED_TRACE(run);
    platform_->server().Control("cdn", "fault", R"({"path": ")" + refused + R"(", "status": 404, "count": -1})");
    RunRepair(start, 1);
    EXPECT_EQ(CacheFile::ReadPhasePace(pace), 0) << "kept by a failed run";
    EXPECT_EQ(CacheFile::ReadCheckedFiles(), 0u) << "kept by a failed run";
    platform_->server().Control("cdn", "reset");
  };
  failedRunKeepsNothing(&MainWnd::VerifyGameStart, "/cdn/1.0.0/pc/resource.txt", CacheFile::PhasePace::kCheckRead,
                        "a verification without its manifest");
  ASSERT_NO_FATAL_FAILURE(Do(Step::kDamageAFile));
  failedRunKeepsNothing(&MainWnd::FixGameStart, "/cdn/1.0.0/pc/projectVorlo.pkg", CacheFile::PhasePace::kRepairCheck,
                        "a repair that checked its files and then could not fetch the damaged one");
  RunRepair(&MainWnd::VerifyGameStart, 0);
  EXPECT_GT(CacheFile::ReadPhasePace(CacheFile::PhasePace::kCheckRead), 0);
  EXPECT_GT(CacheFile::ReadPhasePace(CacheFile::PhasePace::kCheckCompare), 0);
  EXPECT_GT(CacheFile::ReadPhasePace(CacheFile::PhasePace::kVerifyCheck), 0);
  EXPECT_EQ(CacheFile::ReadPhasePace(CacheFile::PhasePace::kRepairCheck), 0) << "a verification's kept as a repair's";
  EXPECT_EQ(CacheFile::ReadCheckedFiles(), OldFiles().size());
}

// An install that ended well keeps the pace of its files and of its end for the next install, and neither
// pace tells more time than the whole install took: a pace kept far too slow makes the next run's figure
// that much too long. The page's polls come as often as they can, so the end is seen from its start.
TEST_F(RunPairsTest, AnInstallKeepsPacesThatItsOwnTimeBearsOut) {
  Configure(kOld, "");
  const size_t from = Queue().size();
  RunOnMain([this] { wnd_->RequestPageConfigForTest(); });
  ASSERT_TRUE(Heard(from, GameState(1), "the install offer"));
  const auto began = std::chrono::steady_clock::now();
  const ReplyResult reply = Call(&MainWnd::NewDownload);
  ASSERT_EQ(reply.json.find("busy"), std::string::npos) << reply.json;
  const auto deadline = began + testsupport::kWaitLimit;
  while (wnd_->DownloadStatusForTest() != mainwnd::kDownloadIdle && std::chrono::steady_clock::now() < deadline) {
    Poll(&MainWnd::DownloadVelocity);
    std::this_thread::sleep_for(1ms);
  }
  const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_EQ(wnd_->DownloadStatusForTest(), mainwnd::kDownloadIdle) << "the install never ended";
  ASSERT_TRUE(restest::SameFiles(restest::ReadTree(root_ / "game"), OldFiles()));
  const double files = static_cast<double>(OldFiles().size());
  for (const auto& [pace, what] : {std::pair{CacheFile::PhasePace::kInstallFiles, "its files"},
                                   std::pair{CacheFile::PhasePace::kInstallEnd, "its end"}}) {
    SCOPED_TRACE(what);
    const double kept = CacheFile::ReadPhasePace(pace);
    ASSERT_GT(kept, 0) << "no pace kept";
    EXPECT_LE(files / kept, runSeconds) << "kept at " << kept << " files a second; the install took " << runSeconds << " s";
  }
  EXPECT_EQ(CacheFile::ReadPhasePace(CacheFile::PhasePace::kUpdateEnd), 0) << "an install's end kept as an update's";
}

// A verification tells the whole run's time left while it still reads its lists (here its manifest does not
// come while the test runs): the check to come is in it, at the pace the last verification checked at, or
// the first of its kind from the pace its own reading went at.
class VerificationTimeLeftTest : public RunPairsTest {
 protected:
  // The time left a poll tells once the installed list has been read.
  double TimeLeftWhileReading() {
    platform_->server().Control("cdn", "fault",
                                R"({"path": "/cdn/1.0.0/pc/resource.txt", "stall_ms": 60000, "count": -1})");
    EXPECT_FALSE(Call(&MainWnd::VerifyGameStart).has_error);
    Json::Value poll;
    EXPECT_TRUE(WaitUntil([&] {
      poll = Poll(&MainWnd::GetFixGameInfo);
      return poll["prep_step"].asString() == "reading" && poll["prep_done"].asUInt64() > 0;
    })) << "the verification never read the installed list: " << poll;
    return poll["eta_seconds"].asDouble();
  }
};

TEST_F(VerificationTimeLeftTest, TheFirstOfItsKindFromItsOwnReading) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(false));
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  const double seconds = TimeLeftWhileReading();
  EXPECT_GT(seconds, 0);
  EXPECT_LT(seconds, 1000);
}

TEST_F(VerificationTimeLeftTest, TheCheckToComeAtTheLastVerificationsPace) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(false));
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  // The last verification checked a file in 1000 s; a repair checks a thousand a second.
  CacheFile::WritePhasePace(CacheFile::PhasePace::kVerifyCheck, 0.001);
  CacheFile::WritePhasePace(CacheFile::PhasePace::kRepairCheck, 1000);
  EXPECT_GE(TimeLeftWhileReading(), 1000.0 * OldFiles().size());
}

// An uninstall while a pre-download is paused: the pre-download went with the game, and Resume downloads
// nothing into the removed game's folder.
TEST_F(RunPairsTest, APausedPreDownloadCannotBeResumedIntoAnUninstalledGame) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(true));
  ASSERT_NO_FATAL_FAILURE(Do(Step::kPreDownloadPaused));
  ASSERT_NO_FATAL_FAILURE(Do(Step::kUninstall));
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  platform_->server().Control("cdn", "reset");
  EXPECT_TRUE(Call(&MainWnd::RestartPreDownload).has_error) << "a pre-download of the removed game resumed";
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  EXPECT_NE(Poll(&MainWnd::PreDownloadVelocity)["download_completed"].asInt(), 3) << "still shown as paused";
  ExpectTree(Tree::kEmpty);
  for (const restest::CdnRequest& r : restest::CdnLog(platform_->server()))
    EXPECT_EQ(r.path.find(".pkg"), std::string::npos) << "fetched " << r.path;
}

// The card's pre-download is paused (its run ended, so it holds nothing) when another run starts and uses the
// game folder. The card's presses reach no run but its own: Resume is refused as busy, naming that run, and
// changes nothing; Pause changes nothing; the other run goes on to its own end. Resume then goes on with the
// pre-download in a run of its own, unless that other run ended it.
class CardPressTest : public RunPairsTest {
 protected:
  // The next version after 2.0.0, updated to from 1.0.0 by its diff while 2.0.0 is still being pre-downloaded.
  static constexpr char kNewer[] = "3.0.0";
  static restest::Files NewerFiles() {
    restest::Files files = OldFiles();
    files["data/a.bin"] = testsupport::Bytes(20000, 22);
    return files;
  }

  void PressTheCardDuring(const std::function<void()>& begin, const std::string& busy,
                          const std::function<void()>& end, bool preDownloadGoesOn) {
    ASSERT_NO_FATAL_FAILURE(InstallOld(true));
    ASSERT_NO_FATAL_FAILURE(Do(Step::kPreDownloadPaused));
    platform_->server().Control("cdn", "reset");
    ASSERT_NO_FATAL_FAILURE(begin());
    const ReplyResult resumed = Call(&MainWnd::RestartPreDownload);
    EXPECT_EQ(resumed.json, "{\"busy\":\"" + busy + "\",\"message\":\"busy\"}\n") << "the card's Resume reached another run";
    EXPECT_EQ(wnd_->PreDownloadStatusForTest(), 3) << "the refused Resume changed the card";
    Call(&MainWnd::StopPreDownload);
    EXPECT_EQ(wnd_->PreDownloadStatusForTest(), 3) << "the card's Pause changed the card";
    // Neither does a check or a start of the card, which would end a run resting paused.
    for (PageFunction press : {&MainWnd::GetPreDownloadInfo, &MainWnd::PreDownloadStart}) {
      EXPECT_EQ(Call(press).json, "{\"busy\":\"" + busy + "\",\"message\":\"busy\"}\n") << "the card reached another run";
    }
    EXPECT_EQ(wnd_->PreDownloadStatusForTest(), 3) << "a refused press changed the card";
    ASSERT_NO_FATAL_FAILURE(end());
    ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
    platform_->server().Control("cdn", "reset");
    const ReplyResult after = Call(&MainWnd::RestartPreDownload);
    if (!preDownloadGoesOn) {
      EXPECT_TRUE(after.has_error) << "a pre-download the update ended was resumed: " << after.json;
      EXPECT_NE(wnd_->PreDownloadStatusForTest(), 3) << "still shown as paused";
      return;
    }
    ASSERT_FALSE(after.has_error) << after.json;
    ASSERT_TRUE(WaitUntil([&] { return wnd_->PreDownloadStatusForTest() != 2; }))
        << "the resumed pre-download never ended: " << Poll(&MainWnd::PreDownloadVelocity);
    EXPECT_EQ(wnd_->PreDownloadStatusForTest(), 1) << Poll(&MainWnd::PreDownloadVelocity);
    EXPECT_EQ(CacheFile::ReadPreDownloadInstallation(), 1) << "the card does not end \"downloaded\"";
    ExpectTree(Tree::kOldWithNewPackages);
  }

  // A repair or verification of a damaged file, whose download of it lasts a few seconds.
  std::function<void()> CheckWithADamagedFile(PageFunction start) {
    return [this, start] {
      ASSERT_NO_FATAL_FAILURE(Do(Step::kDamageAFile));
      platform_->server().Control("cdn", "fault",
                                  R"({"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "throttle": 5000, "count": -1})");
      ASSERT_FALSE(Call(start).has_error);
      ASSERT_TRUE(WaitUntil([&] { return wnd_->RepairStatusForTest() == 3; })) << Poll(&MainWnd::GetFixGameInfo);
    };
  }
  std::function<void()> CheckEndsWhole() {
    return [this] {
      ASSERT_TRUE(WaitUntil([&] {
        const int status = wnd_->RepairStatusForTest();
        return status != 2 && status != 3;
      })) << "the check never ended";
      EXPECT_EQ(wnd_->RepairStatusForTest(), 0) << Poll(&MainWnd::GetFixGameInfo);
      restest::Files whole = restest::ReadTree(root_ / "game");
      std::erase_if(whole, [](const auto& file) { return file.first.ends_with(".t"); });
      EXPECT_TRUE(restest::SameFiles(whole, OldFiles())) << "the check did not end whole";
    };
  }
  // An update to 3.0.0 whose diff comes slowly; paused once it was asked for, when pause is true.
  std::function<void()> Update(bool pause) {
    return [this, pause] {
      cdn_.Build(kNewer, NewerFiles(), kOld);
      Configure(kNewer, kNew);
      ASSERT_NO_FATAL_FAILURE(Do(Step::kCheckForUpdates));
      platform_->server().Control("cdn", "fault",
                                  R"({"path": "/cdn/3.0.0/pc/diff/diff_1.0.0_3.0.0.pkg", "throttle": 2000, "count": -1})");
      ASSERT_EQ(Call(&MainWnd::UpdateGame).json.find("busy"), std::string::npos);
      ASSERT_TRUE(WaitForCdnRequest("/diff/", PathPart::kWithin)) << "the update never asked for its diff";
      if (!pause) return;
      const size_t from = Queue().size();
      Call(&MainWnd::StopDownload);
      ASSERT_TRUE(Heard(from, OfKind(MainWnd::NOTIFY_DOWNLOAD_PAUSED), "the pause"));
    };
  }
  // The update, resumed by its own button when it was paused, ends with 3.0.0 installed; nothing of it moved
  // while it rested paused.
  std::function<void()> UpdateEnds(bool paused) {
    return [this, paused] {
      if (paused) {
        EXPECT_EQ(wnd_->DownloadStatusForTest(), mainwnd::kDownloadPaused) << "the paused update moved";
        EXPECT_EQ(CResourceManager::GetInstance()->GetRunState(), CResourceManager::RunState::kPaused)
            << "the paused update moved";
        platform_->server().Control("cdn", "reset");
        ASSERT_FALSE(Call(&MainWnd::RestartDownload).has_error);
      } else {
        EXPECT_EQ(wnd_->DownloadStatusForTest(), mainwnd::kDownloadRunning) << "the update was paused by the card";
      }
      ASSERT_TRUE(WaitUntil([&] { return wnd_->DownloadStatusForTest() == mainwnd::kDownloadIdle; }))
          << Poll(&MainWnd::DownloadVelocity);
      EXPECT_EQ(Setting(u"game_install_ver"), kNewer);
      EXPECT_TRUE(restest::SameFiles(restest::ReadTree(root_ / "game"), NewerFiles()));
    };
  }
};

TEST_F(CardPressTest, DuringARepair) {
  PressTheCardDuring(CheckWithADamagedFile(&MainWnd::FixGameStart), "repair", CheckEndsWhole(), true);
}
TEST_F(CardPressTest, DuringAVerification) {
  PressTheCardDuring(CheckWithADamagedFile(&MainWnd::VerifyGameStart), "verify", CheckEndsWhole(), true);
}
TEST_F(CardPressTest, DuringAnUpdate) { PressTheCardDuring(Update(false), "download", UpdateEnds(false), false); }
TEST_F(CardPressTest, DuringAPausedUpdate) { PressTheCardDuring(Update(true), "download", UpdateEnds(true), false); }

// The card after a run or a change of the game folder, with a pre-download paused on it (or sized once more
// after the pause, as the card's check at a start sizes what an earlier session left): a run that removed its
// packages, installed another version or took the game away, and a change of folder, end what the card
// offered (the page hears so), and every press of the card then reaches its end: Start for a version still
// offered, nothing for a folder without a game, into which nothing is written. A repair leaves the card paused.
class CardAfterARunTest : public CardPressTest {
 protected:
  enum class Card {
    kStaysPaused,     // no end told; Resume goes on to the end
    kStartCompletes,  // the end told; the card's check sizes the version again and Start completes it
    kNothingOffered,  // the end told; no press of the card fetches or writes anything
  };

  void SetUp() override {
    CardPressTest::SetUp();
    platform::SetFolderPicker(&picker_);
  }
  void TearDown() override {
    CardPressTest::TearDown();
    platform::SetFolderPicker(nullptr);
  }

  // 2.0.0's pre-download paused; sizedAgain: the card's check sized what it left once more.
  std::function<void()> Paused(bool sizedAgain) {
    return [this, sizedAgain] {
      ASSERT_NO_FATAL_FAILURE(Do(Step::kPreDownloadPaused));
      platform_->server().Control("cdn", "reset");
      if (sizedAgain) {
        ASSERT_NO_FATAL_FAILURE(Do(Step::kSizePreDownload));
      }
    };
  }
  // 2.0.0 pre-downloaded and released, 3.0.0 offered, and the card sized for it.
  std::function<void()> PackageWaitsAndTheNextIsSized() {
    return [this] {
      ASSERT_NO_FATAL_FAILURE(Do(Step::kPreDownload));
      cdn_.Build(kNewer, NewerFiles(), kOld);
      Configure(kNew, kNewer);
      ASSERT_NO_FATAL_FAILURE(Do(Step::kSizePreDownload));
    };
  }
  // Settings → Change… to an empty folder.
  std::function<void()> ChangeFolder() {
    return [this] {
      fs::create_directories(other_);
      picker_.AddAnswer(other_.string());
      const size_t from = Queue().size();
      const ReplyResult changed = Call(&MainWnd::SelectFolderDialog);
      ASSERT_FALSE(changed.has_error) << changed.json;
      ASSERT_EQ(Setting(u"game_path"), (other_ / "Ostralin").string()) << changed.json;
      ASSERT_TRUE(Heard(from, GameState(1), "the new folder's check"));
    };
  }
  std::function<void()> Steps(std::vector<Step> steps) {
    return [this, steps] {
      for (Step step : steps) ASSERT_NO_FATAL_FAILURE(Do(step));
    };
  }

  // version: the one the card pre-downloads in the end, when it does.
  void CardAfter(const std::function<void()>& before, const std::function<void()>& run, Card card,
                 const std::string& version = kNew) {
    ASSERT_NO_FATAL_FAILURE(InstallOld(true));
    ASSERT_NO_FATAL_FAILURE(before());
    const size_t from = Queue().size();
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
    platform_->server().Control("cdn", "reset");
    const fs::path root = fs::path(Setting(u"game_path"));
    switch (card) {
      case Card::kStaysPaused: {
        RunOnMain([] {});  // what the run's end posted has been sent
        const std::vector<std::string> heard = Queue();
        EXPECT_EQ(IndexOf(std::vector<std::string>(heard.begin() + static_cast<std::ptrdiff_t>(from), heard.end()),
                          MainWnd::NOTIFY_PRE_DOWNLOAD_ENDED), -1)
            << "the card's pre-download was told ended";
        EXPECT_EQ(wnd_->PreDownloadStatusForTest(), 3);
        ASSERT_FALSE(Call(&MainWnd::RestartPreDownload).has_error);
        break;
      }
      case Card::kStartCompletes:
        ASSERT_TRUE(Heard(from, OfKind(MainWnd::NOTIFY_PRE_DOWNLOAD_ENDED), "the end of the card's offer"));
        EXPECT_NE(wnd_->PreDownloadStatusForTest(), 3) << "still shown as paused";
        ASSERT_NO_FATAL_FAILURE(Do(Step::kSizePreDownload));
        ASSERT_EQ(Call(&MainWnd::PreDownloadStart).json.find("busy"), std::string::npos);
        break;
      case Card::kNothingOffered: {
        ASSERT_TRUE(Heard(from, OfKind(MainWnd::NOTIFY_PRE_DOWNLOAD_ENDED), "the end of the card's offer"));
        EXPECT_NE(wnd_->PreDownloadStatusForTest(), 3) << "still shown as paused";
        for (PageFunction press : {&MainWnd::RestartPreDownload, &MainWnd::PreDownloadStart}) {
          const ReplyResult reply = Call(press);
          EXPECT_TRUE(reply.has_error) << "a press of the card went on: " << reply.json;
        }
        const size_t asked = Queue().size();
        ASSERT_FALSE(Call(&MainWnd::GetPreDownloadInfo).has_error);
        ASSERT_TRUE(Heard(asked, OfKind(MainWnd::NOTIFY_PRE_DOWNLOAD_ENDED), "the card's check told nothing offered"));
        ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
        EXPECT_NE(wnd_->PreDownloadStatusForTest(), 2);
        for (const restest::CdnRequest& r : restest::CdnLog(platform_->server()))
          EXPECT_EQ(r.path.find(".pkg"), std::string::npos) << "fetched " << r.path;
        EXPECT_TRUE(restest::ReadTree(root / "game").empty()) << "written into a folder without a game";
        return;
      }
    }
    ASSERT_TRUE(WaitUntil([&] { return wnd_->PreDownloadStatusForTest() != 2; }))
        << "the pre-download never ended: " << Poll(&MainWnd::PreDownloadVelocity);
    EXPECT_EQ(wnd_->PreDownloadStatusForTest(), 1) << Poll(&MainWnd::PreDownloadVelocity);
    EXPECT_EQ(CacheFile::ReadPreDownloadInstallation(), 1) << "the card does not end \"downloaded\"";
    EXPECT_EQ(Setting(u"pre_download_ver"), version);
    const restest::Files files = restest::ReadTree(root / "game");
    for (const auto& [path, range] : cdn_.Ranges(version)) {
      std::string key = path;
      std::replace(key.begin(), key.end(), '\\', '/');
      EXPECT_TRUE(files.count(key + ".t")) << "no package of " << key;
    }
  }

  fs::path other_ = dir_.path() / "other";
  platform::ScriptedFolderPicker picker_;
};

// An update to 3.0.0 with 2.0.0 still offered for pre-download removes 2.0.0's packages.
TEST_F(CardAfterARunTest, AnUpdateToAnotherVersion) {
  CardAfter(Paused(false), [this] { Update(false)(); UpdateEnds(false)(); }, Card::kStartCompletes);
}
TEST_F(CardAfterARunTest, AnUpdateToAnotherVersionAfterTheCardSizedWhatWasLeft) {
  CardAfter(Paused(true), [this] { Update(false)(); UpdateEnds(false)(); }, Card::kStartCompletes);
}
TEST_F(CardAfterARunTest, ARepair) {
  CardAfter(Paused(false), Steps({Step::kDamageAFile, Step::kRepair}), Card::kStaysPaused);
}
TEST_F(CardAfterARunTest, APackageInstall) {
  CardAfter(PackageWaitsAndTheNextIsSized(), Steps({Step::kCheckForUpdates, Step::kInstallPackage}),
            Card::kStartCompletes, kNewer);
}
TEST_F(CardAfterARunTest, AnUninstall) { CardAfter(Paused(false), Steps({Step::kUninstall}), Card::kNothingOffered); }
TEST_F(CardAfterARunTest, AChangeOfFolder) { CardAfter(Paused(false), ChangeFolder(), Card::kNothingOffered); }
TEST_F(CardAfterARunTest, AChangeOfFolderAfterTheCardSizedWhatWasLeft) {
  CardAfter(Paused(true), ChangeFolder(), Card::kNothingOffered);
}

// While the card's pre-download transfers, each press of the menu that would use or change the game folder is
// refused as busy with the pre-download, in its answer or, for a start that answers first, in its refusal's
// notification, before any folder picker opens; none changes anything, and the pre-download goes on to its end
// in the same folder.
TEST_F(CardAfterARunTest, EveryPressDuringAPreDownloadIsBusyWithIt) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(true));
  // Locate finds the game client in the game's own folder.
  testsupport::WriteFile(root_ / "game" / kClient, "client");
  fs::create_directories(other_);
  platform_->server().Control("cdn", "fault",
                              R"({"path": "/cdn/2.0.0/pc/projectVorlo.pkg", "throttle": 1000, "count": -1})");
  ASSERT_NO_FATAL_FAILURE(Do(Step::kSizePreDownload));
  ASSERT_EQ(Call(&MainWnd::PreDownloadStart).json.find("busy"), std::string::npos);
  ASSERT_TRUE(WaitForCdnRequest("/cdn/2.0.0/pc/projectVorlo.pkg")) << "the pre-download never asked for its packages";
  struct Press {
    const char* name;
    PageFunction function;
    std::string params;
    std::string picked;  // the folder picker's answer, if it opens
  };
  const Press presses[] = {
      {"Locate of the game's own folder", &MainWnd::ManualLocate, "{}", root_.string()},
      {"Settings, Change… to an empty folder", &MainWnd::SelectFolderDialog, "{}", other_.string()},
      {"Verify", &MainWnd::VerifyGameStart, "{}", ""},
      {"Repair", &MainWnd::FixGameStart, "{}", ""},
      {"Uninstall", &MainWnd::UninstallGame, "{}", ""},
      {"Check for updates", &MainWnd::UpdateGameCheck, "{\"show_toast\":true}", ""},
      {"Play", &MainWnd::UpdateGame, "{}", ""},
  };
  const std::string busy = "{\"busy\":\"pre_download\",\"message\":\"busy\"}\n";
  for (const Press& press : presses) {
    SCOPED_TRACE(press.name);
    platform::ScriptedFolderPicker picker;
    platform::SetFolderPicker(&picker);
    if (!press.picked.empty()) picker.AddAnswer(press.picked);
    const size_t from = Queue().size();
    const ReplyResult reply = Call(press.function, press.params);
    if (reply.json.find("busy") != std::string::npos || reply.has_error) {
      EXPECT_EQ(reply.json, busy);
    } else {
      EXPECT_TRUE(Heard(from, [](const Json::Value& n) {
        return n["type"].asInt() == MainWnd::NOTIFY_GAME_BUSY && n["data"]["busy"].asString() == "pre_download";
      }, "the refusal naming the pre-download")) << "answered " << reply.json;
    }
    platform::SetFolderPicker(&picker_);
    EXPECT_TRUE(picker.initial_folders().empty()) << "a folder picker opened before the refusal";
    EXPECT_EQ(wnd_->PreDownloadStatusForTest(), 2) << "the pre-download changed";
    EXPECT_EQ(Setting(u"game_path"), root_.string());
  }
  // Paused and resumed at full pace, it ends in its own folder.
  const size_t from = Queue().size();
  Call(&MainWnd::StopPreDownload);
  ASSERT_TRUE(Heard(from, OfKind(MainWnd::NOTIFY_PRE_DOWNLOAD_PAUSED), "the pause"));
  platform_->server().Control("cdn", "reset");
  ASSERT_FALSE(Call(&MainWnd::RestartPreDownload).has_error);
  ASSERT_TRUE(WaitUntil([&] { return wnd_->PreDownloadStatusForTest() != 2; }))
      << "the pre-download never ended: " << Poll(&MainWnd::PreDownloadVelocity);
  EXPECT_EQ(wnd_->PreDownloadStatusForTest(), 1) << Poll(&MainWnd::PreDownloadVelocity);
  EXPECT_EQ(CacheFile::ReadPreDownloadInstallation(), 1);
  EXPECT_TRUE(restest::ReadTree(other_).empty());
}

// What the main button and the card offer of a finished pre-download comes from the game folder that holds
// its packages: a located copy without them is updated by its diff from the main button (and told so), the
// folder that holds them still offers them, and an update to another version leaves a later version's
// finished pre-download offered, the same after a restart of the launcher.
class FolderPreDownloadTest : public CardAfterARunTest {
 protected:
  // The files below root's game folder, without the game client Locate looks for.
  restest::Files GameFiles(const fs::path& root) {
    restest::Files files = restest::ReadTree(root / "game");
    files.erase(kClient);
    return files;
  }
  // Packages of version beside the files of a version.
  restest::Files WithPackagesOf(restest::Files files, const fs::path& root, const std::string& version) {
    const restest::Files present = restest::ReadTree(root / "game");
    for (const auto& [path, range] : cdn_.Ranges(version)) {
      std::string key = path;
      std::replace(key.begin(), key.end(), '\\', '/');
      files[key + ".t"] = present.count(key + ".t") ? present.at(key + ".t") : std::string("(missing)");
    }
    return files;
  }
  void Locate(const fs::path& folder) {
    picker_.AddAnswer(folder.string());
    const size_t from = Queue().size();
    ASSERT_EQ(Call(&MainWnd::ManualLocate).json, "{\"path\":\"" + folder.string() + "\",\"ret\":1}\n");
    ASSERT_TRUE(Heard(from, OfKind(MainWnd::NOTIFY_GAME_STATE), "the located folder's state"));
    ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  }
  // The last game state told since from.
  Json::Value LastGameState(size_t from) {
    RunOnMain([] {});
    const std::vector<std::string> texts = Queue();
    Json::Value last;
    for (size_t i = from; i < texts.size(); ++i) {
      Json::Value note;
      if (ParseJsonText(texts[i], &note) && note["type"].asInt() == MainWnd::NOTIFY_GAME_STATE) last = note["data"];
    }
    return last;
  }
  // The main button, to the end of the run it took; its answer.
  Json::Value PressTheMainButton() {
    const size_t from = Queue().size();
    const ReplyResult reply = Call(&MainWnd::UpdateGame);
    Json::Value answer;
    EXPECT_TRUE(ParseJsonText(reply.json, &answer)) << reply.json;
    EXPECT_TRUE(Heard(from, GameState(3), "the end of the main button's run"));
    EXPECT_TRUE(WaitUntil([&] { return wnd_->DownloadStatusForTest() == mainwnd::kDownloadIdle; }));
    EXPECT_TRUE(testsupport::WaitUntilEngineIdle());
    return answer;
  }

  void UpdateKeepsALaterPreDownloadOffered(bool restart) {
    ASSERT_NO_FATAL_FAILURE(InstallOld(false));
    cdn_.Build(kNewer, NewerFiles(), kOld);
    Configure(kOld, kNewer);
    ASSERT_NO_FATAL_FAILURE(Do(Step::kCheckForUpdates));
    ASSERT_NO_FATAL_FAILURE(Do(Step::kPreDownload));
    Configure(kNew, kNewer);
    ASSERT_NO_FATAL_FAILURE(Do(Step::kCheckForUpdates));
    platform_->server().Control("cdn", "reset");
    size_t from = Queue().size();
    // The update to 2.0.0 is told as an update, not as the install of 3.0.0's packages.
    EXPECT_EQ(PressTheMainButton()["package_install"], Json::Value(false));
    ExpectFetched(Fetch::kDiff, restest::CdnLog(platform_->server()));
    EXPECT_TRUE(restest::SameFiles(restest::ReadTree(root_ / "game"), WithPackagesOf(NewFiles(), root_, kNewer)));
    if (restart) {
      ASSERT_NO_FATAL_FAILURE(Restart());
      from = 0;  // the new window's own notifications
    }
    // 3.0.0's packages stay offered: the state names them, and the card tells them downloaded.
    const Json::Value state = LastGameState(from);
    EXPECT_EQ(state["pre_download_install"].asInt(), 1) << state;
    EXPECT_EQ(state["pre_download_ver"].asString(), kNewer) << state;
    from = Queue().size();
    ASSERT_FALSE(Call(&MainWnd::GetPreDownloadInfo).has_error);
    EXPECT_TRUE(Heard(from, [](const Json::Value& n) {
      return n["type"].asInt() == MainWnd::NOTIFY_PRE_DOWNLOAD_SIZE && n["data"]["complete"].asBool();
    }, "the card told the pre-download downloaded"));
    ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
    // Released, 3.0.0 is installed from them.
    Configure(kNewer);
    ASSERT_NO_FATAL_FAILURE(Do(Step::kCheckForUpdates));
    platform_->server().Control("cdn", "reset");
    EXPECT_EQ(PressTheMainButton()["package_install"], Json::Value(true));
    ExpectFetched(Fetch::kNothing, restest::CdnLog(platform_->server()));
    EXPECT_TRUE(restest::SameFiles(restest::ReadTree(root_ / "game"), NewerFiles()));
    EXPECT_EQ(Setting(u"game_install_ver"), kNewer);
  }
};

TEST_F(FolderPreDownloadTest, ALocatedCopyWithoutThePackagesUpdatesFromTheMainButton) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(true));
  // Locate finds the game client in each folder.
  testsupport::WriteFile(root_ / "game" / kClient, "client");
  const fs::path copy = dir_.path() / "copy";
  fs::copy(root_, copy, fs::copy_options::recursive);  // 1.0.0, made before the pre-download
  ASSERT_NO_FATAL_FAILURE(Do(Step::kPreDownload));
  ASSERT_NO_FATAL_FAILURE(Locate(copy));
  ASSERT_NO_FATAL_FAILURE(Do(Step::kPublishNew));
  ASSERT_NO_FATAL_FAILURE(Do(Step::kCheckForUpdates));
  platform_->server().Control("cdn", "reset");
  // The copy holds no packages: its update is downloaded, and told as that.
  EXPECT_EQ(PressTheMainButton()["package_install"], Json::Value(false));
  ExpectFetched(Fetch::kDiff, restest::CdnLog(platform_->server()));
  EXPECT_TRUE(restest::SameFiles(GameFiles(copy), NewFiles()));
  EXPECT_EQ(Setting(u"game_install_ver"), kNew);
  // The folder left still holds its packages, and offers them once it is the game folder again.
  EXPECT_TRUE(restest::SameFiles(GameFiles(root_), WithPackagesOf(OldFiles(), root_, kNew)));
  const size_t from = Queue().size();
  ASSERT_NO_FATAL_FAILURE(Locate(root_));
  const Json::Value state = LastGameState(from);
  EXPECT_EQ(state["pre_download_install"].asInt(), 1) << state;
  EXPECT_EQ(state["pre_download_ver"].asString(), kNew) << state;
  platform_->server().Control("cdn", "reset");
  EXPECT_EQ(PressTheMainButton()["package_install"], Json::Value(true));
  ExpectFetched(Fetch::kNothing, restest::CdnLog(platform_->server()));
  EXPECT_TRUE(restest::SameFiles(GameFiles(root_), NewFiles()));
}

TEST_F(FolderPreDownloadTest, AnUpdateToAnotherVersionKeepsALaterPreDownloadOffered) {
  UpdateKeepsALaterPreDownloadOffered(false);
}
TEST_F(FolderPreDownloadTest, AnUpdateToAnotherVersionKeepsALaterPreDownloadOfferedAfterARestart) {
  UpdateKeepsALaterPreDownloadOffered(true);
}

// A package install from a finished pre-download it cannot use installs nothing and says why: no packages in
// the game folder (they went after the main button offered them), or records not whole (the next version's
// list cut short by a copy stopped part way). The update is offered in its place, downloaded, and the
// pre-download's records and packages go with it; a list emptied or removed while the launcher was closed
// offers the update at once, names the version whose pre-download the folder lost, and goes with it the same
// way.
class UnusablePreDownloadTest : public FolderPreDownloadTest {
 protected:
  enum class Spoiled { kListGoneAfterTheOffer, kNextVersionCut, kListEmptied, kListRemoved };
  void UpdateInItsPlace(Spoiled spoiled) {
    ASSERT_NO_FATAL_FAILURE(InstallOld(true));
    ASSERT_NO_FATAL_FAILURE(Do(Step::kPreDownload));
    ASSERT_NO_FATAL_FAILURE(Do(Step::kPublishNew));
    ASSERT_NO_FATAL_FAILURE(Do(Step::kCheckForUpdates));
    const fs::path list = root_ / "prodownloadinfo.txt";
    const fs::path next = root_ / "preversion.txt";
    switch (spoiled) {
      case Spoiled::kListGoneAfterTheOffer:
        // Gone between the offer and the install's read of it.
        wnd_->SetInstallPhaseProbeForTest([list](GameInstall&, int, uint64_t, uint64_t) {
          std::error_code ignored;
          fs::remove(list, ignored);
        });
        break;
      case Spoiled::kNextVersionCut: {
        const std::string text = testsupport::ReadFile(next);
        testsupport::WriteFile(next, text.substr(0, text.size() - 8));
        break;
      }
      case Spoiled::kListEmptied:
        testsupport::WriteFile(list, "");
        break;
      case Spoiled::kListRemoved:
        fs::remove(list);
        break;
    }
    const bool lostBeforeThePress = spoiled == Spoiled::kListEmptied || spoiled == Spoiled::kListRemoved;
    if (lostBeforeThePress) {
      ASSERT_NO_FATAL_FAILURE(Restart());
      const Json::Value state = LastGameState(0);
      EXPECT_EQ(state["game_state"].asInt(), mainwnd::kGameNeedsDownload) << state;
      EXPECT_NE(state["pre_download_install"].asInt(), 1) << state;
      EXPECT_EQ(state["pre_download_lost"].asString(), kNew) << "the update offered without a word of why: " << state;
    } else {
      const size_t from = Queue().size();
      const ReplyResult reply = Call(&MainWnd::UpdateGame);
      EXPECT_NE(reply.json.find("\"package_install\":true"), std::string::npos) << reply.json;
      ASSERT_TRUE(Heard(from, GameState(mainwnd::kGameNeedsDownload), "the update offered"));
      // The poll says why; the state does not say it a second time.
      EXPECT_FALSE(LastGameState(from).isMember("pre_download_lost")) << LastGameState(from);
      const Json::Value poll = Poll(&MainWnd::PreExtractVelocity);
      EXPECT_TRUE(poll["package_dropped"].asBool()) << poll;
      EXPECT_EQ(poll["packages_missing"].asBool(), spoiled == Spoiled::kListGoneAfterTheOffer) << poll;
      EXPECT_EQ(poll["records_not_whole"].asBool(), spoiled == Spoiled::kNextVersionCut) << poll;
      EXPECT_NE(poll["download_completed"].asInt(), mainwnd::kDownloadFailed) << "a retry that can never succeed: " << poll;
      EXPECT_TRUE(restest::SameFiles(GameFiles(root_), WithPackagesOf(OldFiles(), root_, kNew)));
    }
    platform_->server().Control("cdn", "reset");
    // The update is downloaded instead; once it has brought the version, nothing is lost any longer.
    const size_t from = Queue().size();
    EXPECT_EQ(PressTheMainButton()["package_install"], Json::Value(false));
    EXPECT_FALSE(LastGameState(from).isMember("pre_download_lost")) << LastGameState(from);
    EXPECT_TRUE(restest::SameFiles(GameFiles(root_), NewFiles())) << "a package stayed, or a file is not the new version's";
    EXPECT_EQ(Setting(u"game_install_ver"), kNew);
    EXPECT_FALSE(fs::exists(list));
    EXPECT_FALSE(fs::exists(next));
  }
};

TEST_F(UnusablePreDownloadTest, APackageInstallThatFindsNoPackagesOffersTheUpdate) {
  UpdateInItsPlace(Spoiled::kListGoneAfterTheOffer);
}
TEST_F(UnusablePreDownloadTest, APackageInstallFromANextVersionCutShortOffersTheUpdate) {
  UpdateInItsPlace(Spoiled::kNextVersionCut);
}
TEST_F(UnusablePreDownloadTest, AnEmptiedPackageListGoesWithTheUpdate) { UpdateInItsPlace(Spoiled::kListEmptied); }
TEST_F(UnusablePreDownloadTest, ARemovedPackageListGoesWithTheUpdate) { UpdateInItsPlace(Spoiled::kListRemoved); }

// A pre-download, paused or to its end, then a copy of another version that holds nothing of an unfinished run
// taken as the game folder (Locate, or Settings → Change…): the main button offers the copy its update, never
// the resume of a download, also after a restart.
class CopyAfterAPreDownloadTest : public FolderPreDownloadTest {
 protected:
  enum class Taken { kLocated, kChosen };

  void CopyOfAnotherVersionIsOfferedItsUpdate(Step preDownload, Taken taken) {
    ASSERT_NO_FATAL_FAILURE(InstallOld(true));
    // 1.0.0 with one file of a version this launcher never served, named so by the copy's own list: only the
    // game folder and its list, made before the pre-download.
    const fs::path parent = dir_.path() / "kept";
    const fs::path copy = parent / "Ostralin";
    fs::create_directories(copy);
    fs::copy(root_ / "game", copy / "game", fs::copy_options::recursive);
    std::string list = testsupport::ReadFile(root_ / "version.txt");
    const std::string before = restest::Md5Hex(OldFiles().at("data/a.bin"));
    const std::string changed = testsupport::Bytes(20000, 42);
    ASSERT_NE(list.find(before), std::string::npos) << list;
    list.replace(list.find(before), before.size(), restest::Md5Hex(changed));
    testsupport::WriteFile(copy / "version.txt", list);
    testsupport::WriteFile(copy / "game" / "data" / "a.bin", changed);
    testsupport::WriteFile(copy / "game" / kClient, "client");  // what Locate looks for

    ASSERT_NO_FATAL_FAILURE(Do(preDownload));
    platform_->server().Control("cdn", "reset");
    const size_t from = Queue().size();
    if (taken == Taken::kLocated) {
      ASSERT_NO_FATAL_FAILURE(Locate(copy));
    } else {
      picker_.AddAnswer(parent.string());
      ASSERT_FALSE(Call(&MainWnd::SelectFolderDialog).has_error);
      ASSERT_EQ(Setting(u"game_path"), copy.string());
      ASSERT_TRUE(Heard(from, OfKind(MainWnd::NOTIFY_GAME_STATE), "the chosen folder's state"));
      ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
    }
    Json::Value state = LastGameState(from);
    EXPECT_EQ(state["game_state"].asInt(), mainwnd::kGameNeedsDownload) << state;
    ASSERT_NO_FATAL_FAILURE(Restart());
    state = LastGameState(0);
    EXPECT_EQ(state["game_state"].asInt(), mainwnd::kGameNeedsDownload) << "after a restart: " << state;
  }
};

TEST_F(CopyAfterAPreDownloadTest, PausedThenLocated) {
  CopyOfAnotherVersionIsOfferedItsUpdate(Step::kPreDownloadPaused, Taken::kLocated);
}
TEST_F(CopyAfterAPreDownloadTest, DownloadedThenChosenInTheSettings) {
  CopyOfAnotherVersionIsOfferedItsUpdate(Step::kPreDownload, Taken::kChosen);
}

// Resume of a paused pre-download whose run was ended to wait (the manager idle, nothing else run since) goes
// on in a run of its own and fetches the rest, instead of resuming a run that no longer transfers.
TEST_F(RunPairsTest, APausedPreDownloadResumesToItsEnd) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(true));
  ASSERT_NO_FATAL_FAILURE(Do(Step::kPreDownloadPaused));
  platform_->server().Control("cdn", "reset");
  ASSERT_FALSE(Call(&MainWnd::RestartPreDownload).has_error);
  ASSERT_TRUE(WaitUntil([&] { return wnd_->PreDownloadStatusForTest() != 2; }))
      << "the resumed pre-download never ended: " << Poll(&MainWnd::PreDownloadVelocity);
  EXPECT_EQ(wnd_->PreDownloadStatusForTest(), 1);
  EXPECT_EQ(CacheFile::ReadPreDownloadInstallation(), 1);
  ExpectTree(Tree::kOldWithNewPackages);
}

// Resume of a pre-download whose run was ended to wait sizes the work again in a check of its own. A Pause
// while that check still reads its manifest (here stalled) leaves the check to end sized, holding nothing:
// the card then shows the pause, or, resumed again meanwhile, goes on into the download. Either way nothing
// holds the folder afterwards, and a verification runs to its end.
class PauseDuringTheCheckTest : public RunPairsTest {
 protected:
  void PauseWhileTheManifestStalls(bool resumeAgain, int cardAtEnd, Tree tree) {
    ASSERT_NO_FATAL_FAILURE(InstallOld(true));
    ASSERT_NO_FATAL_FAILURE(Do(Step::kPreDownloadPaused));
    platform_->server().Control("cdn", "reset");
    platform_->server().Control("cdn", "fault",
                                R"({"path": "/cdn/2.0.0/pc/resource.txt", "stall_after": 16, "stall_ms": 5000})");
    ASSERT_FALSE(Call(&MainWnd::RestartPreDownload).has_error);
    ASSERT_TRUE(WaitForCdnRequest("/cdn/2.0.0/pc/resource.txt")) << "the resumed pre-download never asked for its manifest";
    const ReplyResult paused = Call(&MainWnd::StopPreDownload);
    ASSERT_FALSE(paused.has_error) << paused.json;
    if (resumeAgain) {
      const ReplyResult resumed = Call(&MainWnd::RestartPreDownload);
      ASSERT_FALSE(resumed.has_error) << resumed.json;
    }
    ASSERT_TRUE(WaitUntil([&] {
      const int status = wnd_->PreDownloadStatusForTest();
      return status != mainwnd::kPreDownloadRunning && status != mainwnd::kPreDownloadStopRequested;
    })) << "the card never came to rest: " << Poll(&MainWnd::PreDownloadVelocity);
    EXPECT_EQ(wnd_->PreDownloadStatusForTest(), cardAtEnd) << Poll(&MainWnd::PreDownloadVelocity);
    ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
    ExpectTree(tree);
    ASSERT_NO_FATAL_FAILURE(Do(Step::kVerify));
  }
};

TEST_F(PauseDuringTheCheckTest, ThenResumedAgain) {
  PauseWhileTheManifestStalls(true, mainwnd::kPreDownloadIdle, Tree::kOldWithNewPackages);
}
TEST_F(PauseDuringTheCheckTest, ThenLeftPaused) {
  PauseWhileTheManifestStalls(false, mainwnd::kPreDownloadPaused, Tree::kOldWithParts);
}

// Once the platform names the paused pre-download's version as the game's, the card offers nothing for it:
// Resume fetches nothing, and the update that follows fetches only its diff and removes what was kept.
TEST_F(RunPairsTest, APausedPreDownloadOfTheReleasedVersionIsNotResumed) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(true));
  ASSERT_NO_FATAL_FAILURE(Do(Step::kPreDownloadPaused));
  platform_->server().Control("cdn", "reset");
  ASSERT_NO_FATAL_FAILURE(Do(Step::kPublishNew));
  ASSERT_NO_FATAL_FAILURE(Do(Step::kCheckForUpdates));
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  EXPECT_NE(wnd_->PreDownloadStatusForTest(), 3) << "the released version's pre-download still shown as paused";
  EXPECT_TRUE(Call(&MainWnd::RestartPreDownload).has_error) << "the released version's pre-download resumed";
  EXPECT_TRUE(Call(&MainWnd::PreDownloadStart).has_error) << "the released version's pre-download started";
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  for (const restest::CdnRequest& r : restest::CdnLog(platform_->server()))
    EXPECT_EQ(r.path.find("/cdn/2.0.0/pc/projectVorlo.pkg"), std::string::npos) << "fetched " << r.path;
  platform_->server().Control("cdn", "reset");
  ASSERT_NO_FATAL_FAILURE(Do(Step::kUpdate));
  ExpectFetched(Fetch::kDiff, restest::CdnLog(platform_->server()));
  ExpectTree(Tree::kNew);
}

// A repair whose download the CDN or the connection fails leaves the game without the files its check took
// away: the main button offers the repair (never the game), and the page hears why in the download's own
// words. Once the CDN answers, the repair makes the game whole and playable again.
TEST_F(RunPairsTest, AFailedRepairLeavesTheGameToRepairAndSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(false));
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  const struct {
    const char* name;
    std::string fault;  // what every request of the installed version's package meets
    int code;           // PublicInfo::DOWNLOAD_RETURN_TYPE
    std::string text;
  } rows[] = {
      {"the server answers 503", R"("status": 503)", PublicInfo::NETWORK_ERROR, "下载地址不可用，请稍后重试"},
      {"the server answers 404", R"("status": 404)", PublicInfo::NETWORK_ERROR, "下载地址不可用，请稍后重试"},
      {"the connection is cut part way", R"("cut_after": 10)", PublicInfo::NETWORK_ERROR, "网络不稳定，请检测电脑网络"},
      {"the connection is refused", R"("redirect": "http://127.0.0.1:9/projectVorlo.pkg")", PublicInfo::NETWORK_ERROR,
       "网络不稳定，请检测电脑网络"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(root_ / "game" / "data" / "a.bin");
    fs::remove(root_ / "game" / "data" / "c.bin");
    platform_->server().Control("cdn", "fault",
                                R"({"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "count": -1, )" + row.fault + "}");
    const size_t from = Queue().size();
    ASSERT_NO_FATAL_FAILURE(RunRepair(&MainWnd::FixGameStart, 1));
    const Json::Value info = Poll(&MainWnd::GetFixGameInfo);
    EXPECT_EQ(info["download_error_code"].asInt(), row.code) << info;
    EXPECT_EQ(info["download_error_message"].asString(), row.text) << info;
    EXPECT_EQ(wnd_->GameStateForTest(), mainwnd::kGameFilesDamaged);
    EXPECT_TRUE(Heard(from, GameState(mainwnd::kGameFilesDamaged), "the repair offered"));
    platform_->server().Control("cdn", "reset");
    ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
    ASSERT_NO_FATAL_FAILURE(RunRepair(&MainWnd::FixGameStart, 0));
    EXPECT_EQ(wnd_->GameStateForTest(), mainwnd::kGameInstalled);
    EXPECT_FALSE(Poll(&MainWnd::GetFixGameInfo).isMember("download_error_code")) << "an earlier repair's cause";
    EXPECT_TRUE(restest::SameFiles(restest::ReadTree(root_ / "game"), OldFiles()));
  }
}

// A run that cannot read its list from the download server tells the page why, as the server's: a verification
// that found every file whole by the installed list says that none is damaged, the pre-download's size report
// names the server rather than offering nothing, and a download that could not size itself says it beside its
// error.
TEST_F(RunPairsTest, ARunThatCannotReadItsListNamesTheDownloadServer) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(true));
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  const struct {
    const char* name;
    std::string fault;  // what every request of a list meets
    std::string said;   // "download_server"
  } rows[] = {
      {"the server answers 503", R"("status": 503)", "error"},
      {"the connection is refused", R"("redirect": "http://127.0.0.1:9/resource.txt")", "unreachable"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* version : {kOld, kNew}) {
      platform_->server().Control("cdn", "fault", std::string(R"({"path": "/cdn/)") + version +
                                                      R"(/pc/resource.txt", "count": -1, )" + row.fault + "}");
    }
    ASSERT_NO_FATAL_FAILURE(RunRepair(&MainWnd::VerifyGameStart, 1));
    const Json::Value verified = Poll(&MainWnd::GetFixGameInfo);  // the verification's poll too
    EXPECT_EQ(verified["download_server"].asString(), row.said) << verified;
    EXPECT_TRUE(verified["damaged_files"].isUInt64() && verified["damaged_files"].asUInt64() == 0) << verified;

    size_t from = Queue().size();
    ASSERT_FALSE(Call(&MainWnd::GetPreDownloadInfo).has_error);
    EXPECT_TRUE(Heard(from, [&](const Json::Value& n) {
      return n["type"].asInt() == MainWnd::NOTIFY_PRE_DOWNLOAD_SIZE && !n["data"]["ret"].asBool() &&
             n["data"]["download_server"].asString() == row.said;
    }, "the pre-download's size report naming the server"));
    ASSERT_TRUE(testsupport::WaitUntilEngineIdle());

    ASSERT_FALSE(Call(&MainWnd::NewDownload).has_error);
    ASSERT_TRUE(WaitUntil([&] { return wnd_->DownloadStatusForTest() == mainwnd::kDownloadFailed; }))
        << Poll(&MainWnd::DownloadVelocity);
    const Json::Value downloaded = Poll(&MainWnd::DownloadVelocity);
    EXPECT_EQ(downloaded["download_server"].asString(), row.said) << downloaded;
    platform_->server().Control("cdn", "reset");
    ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  }
}

// The first polls of a run the page starts after other runs in the same launcher tell nothing of those runs:
// here the run's manifest does not come while the test runs, so its polls are those before its own transfer.
// An update whose count of files stood at the install's showed 80 % before it had fetched anything.
class FirstPollTest : public RunPairsTest {
 protected:
  void ExpectTheFirstPollsOwn(const std::string& stalledManifest, PageFunction start, const std::string& params = "{}") {
    platform_->server().Control("cdn", "fault",
                                R"({"path": ")" + stalledManifest + R"(", "stall_ms": 60000, "count": -1})");
    const ReplyResult reply = Call(start, params);
    ASSERT_EQ(reply.json.find("busy"), std::string::npos) << reply.json;
    const Json::Value files = Poll(&MainWnd::DecompressVelocity);
    EXPECT_EQ(files["count_done"].asUInt64(), 0u) << files;
    EXPECT_EQ(files["count_total"].asUInt64(), 0u) << files;
  }
};

TEST_F(FirstPollTest, AnUpdateSizedAgainAfterAVerification) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(false));
  ASSERT_NO_FATAL_FAILURE(Do(Step::kPublishNew));
  ASSERT_NO_FATAL_FAILURE(Do(Step::kCheckForUpdates));
  ASSERT_NO_FATAL_FAILURE(Do(Step::kVerify));
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  ASSERT_NO_FATAL_FAILURE(ExpectTheFirstPollsOwn("/cdn/2.0.0/pc/resource.txt", &MainWnd::UpdateGame));
  const Json::Value bytes = Poll(&MainWnd::DownloadVelocity);
  EXPECT_EQ(bytes["str_cur"].asUInt64(), 0u) << bytes;
  EXPECT_EQ(bytes["str_total"].asUInt64(), 0u) << bytes;
}

INSTANTIATE_TEST_SUITE_P(Pairs, RunPairsTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<PairRow>& info) { return std::string(info.param.name); });

// A copy of the game kept aside, located: the state and the version the page is told are those of the copy's
// own list against its files and against the configured version, whatever version the launcher last
// installed into another folder. Files that differ from its own list are damage (the repair); a list of
// another version than the configured one is that version's update.
TEST_F(RunPairsTest, ALocatedFolderIsJudgedByItsOwnList) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(false));
  const fs::path oldCopy = dir_.path() / "kept" / "old";
  fs::create_directories(oldCopy.parent_path());
  fs::copy(root_, oldCopy, fs::copy_options::recursive);
  ASSERT_NO_FATAL_FAILURE(Do(Step::kPublishNew));
  ASSERT_NO_FATAL_FAILURE(Do(Step::kCheckForUpdates));
  ASSERT_NO_FATAL_FAILURE(Do(Step::kUpdate));
  ASSERT_TRUE(restest::SameFiles(restest::ReadTree(root_ / "game"), NewFiles()));
  const fs::path newCopy = dir_.path() / "kept" / "new";
  fs::copy(root_, newCopy, fs::copy_options::recursive);
  platform::ScriptedFolderPicker picker;
  platform::SetFolderPicker(&picker);

  enum class Disk { kIntact, kFileCut, kFileMissing };
  // What happens to the located folder once its check has ended.
  enum class Then {
    kNothing,
    // 2.0.0's list copied by hand over 1.0.0's, keeping its own time: the same length, the same files and
    // sizes, other digests.
    kNewListCopiedIn,
  };
  struct Row {
    const char* name;
    const fs::path* copy;
    Disk disk;
    const char* configured;
    const char* lastInstalled;  // what the settings name as installed: another folder's version
    int gameState;
    const char* version;  // the version the page names
    Then then = Then::kNothing;
  };
  const Row rows[] = {
      {"1.0.0 with a file missing, 1.0.0 configured: its repair", &oldCopy, Disk::kFileMissing, kOld, kNew,
       mainwnd::kGameFilesDamaged, kOld},
      {"1.0.0 intact, 2.0.0 configured: its update", &oldCopy, Disk::kIntact, kNew, kNew, mainwnd::kGameNeedsDownload,
       kOld},
      {"1.0.0 with a file cut, 2.0.0 configured: its update", &oldCopy, Disk::kFileCut, kNew, kNew,
       mainwnd::kGameNeedsDownload, kOld},
      {"2.0.0 with a file cut, 2.0.0 configured: its repair", &newCopy, Disk::kFileCut, kNew, kOld,
       mainwnd::kGameFilesDamaged, kNew},
      {"1.0.0 intact, 2.0.0 configured, then 2.0.0's list copied in: no version until a check reads it",
       &oldCopy, Disk::kIntact, kNew, kNew, mainwnd::kGameNeedsDownload, kOld, Then::kNewListCopiedIn},
  };
  const auto folderLetGo = [] {
    return WaitUntil([] { return !CResourceManager::GetInstance()->ModeHoldingRoot().has_value(); }) &&
           testsupport::WaitUntilEngineIdle();
  };
  // A check for updates, which ends told as an update or as a game state, and lets the folder go.
  const auto checkForUpdates = [&](const char* heldStill) {
    const size_t from = Queue().size();
    ASSERT_FALSE(Call(&MainWnd::UpdateGameCheck, "{\"show_toast\":false}").has_error);
    ASSERT_TRUE(Heard(from, [](const Json::Value& n) {
      return n["type"].asInt() == MainWnd::NOTIFY_UPDATE_CHECK || n["type"].asInt() == 1;
    }, "the check's result"));
    ASSERT_TRUE(folderLetGo()) << heldStill;
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = dir_.path() / "located" / std::to_string(n++);
    fs::create_directories(folder.parent_path());
    fs::copy(*row.copy, folder, fs::copy_options::recursive);
    testsupport::WriteFile(folder / "game" / kClient, "client");  // what Locate looks for
    if (row.disk == Disk::kFileCut) fs::resize_file(folder / "game" / "data" / "b.bin", 100);
    if (row.disk == Disk::kFileMissing) fs::remove(folder / "game" / "data" / "a.bin");
    // The window takes the configured version with a check for updates, which ends told as an update or
    // as a game state.
    Configure(row.configured);
    ASSERT_NO_FATAL_FAILURE(checkForUpdates("the check never let the folder go"));
    CacheFile::WriteGameInstallVer(Utf8ToUtf16(row.lastInstalled));

    picker.AddAnswer(folder.string());
    const size_t from = Queue().size();
    ASSERT_NE(Call(&MainWnd::ManualLocate).json.find("\"ret\":1"), std::string::npos);
    EXPECT_TRUE(Heard(from, GameState(row.gameState), "the state of the located folder"));
    EXPECT_EQ(Poll(&MainWnd::GetGameInfo)["version"].asString(), row.version);
    ASSERT_TRUE(folderLetGo()) << "the check of the located folder never let it go";
    if (row.then != Then::kNewListCopiedIn) continue;
    const fs::path list = folder / "version.txt";
    const fs::path newList = newCopy / "version.txt";
    ASSERT_EQ(fs::file_size(newList), fs::file_size(list));
    fs::copy_file(newList, list, fs::copy_options::overwrite_existing);
    fs::last_write_time(list, fs::last_write_time(newList) - 1h);
    // Not the version the check read: none until a run has read the list as it is now.
    EXPECT_EQ(Poll(&MainWnd::GetGameInfo)["version"].asString(), Utf16ToUtf8(CacheFile::kNoInstalledVersion))
        << "a list replaced by hand told as the one the last run read";
    ASSERT_NO_FATAL_FAILURE(checkForUpdates("the check of the list copied in never let the folder go"));
    EXPECT_EQ(Poll(&MainWnd::GetGameInfo)["version"].asString(), kNew);
  }
  platform::SetFolderPicker(nullptr);
}

// The card judges whether the folder holds a game to pre-download for by the rule the pre-download's own start
// judges by: a list of nothing holds none, and the card's presses are refused rather than starting a run that
// its start then refuses.
// The card sizes its pre-download in a task of its own, after the press looked at the folder. A check for
// updates asked for in between goes first: the sizing waits for it and then sizes, and neither is refused
// for the other.
TEST_F(RunPairsTest, TheCardsSizingFollowsACheckForUpdatesAskedBeforeItBegan) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(true));
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  const size_t from = Queue().size();
  // Both presses in one turn of the window's thread, so that the sizing's task comes after the check's press.
  RunOnMain([this] {
    wnd_->GetPreDownloadInfo("{}", [](bool, const std::string&) {});
    wnd_->UpdateGameCheck("{\"show_toast\":false}", [](bool, const std::string&) {});
  });
  const auto sized = [](const Json::Value& n) {
    return n["type"].asInt() == MainWnd::NOTIFY_PRE_DOWNLOAD_SIZE && n["data"]["ret"].asBool() &&
           n["data"]["total"].asInt64() > 0;
  };
  ASSERT_TRUE(Heard(from, sized, "the pre-download's size"));
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  const std::vector<std::string> texts = Queue();
  std::optional<size_t> checkEnded, sizeTold;
  for (size_t i = from; i < texts.size(); ++i) {
    Json::Value note;
    if (!ParseJsonText(texts[i], &note)) continue;
    EXPECT_NE(note["type"].asInt(), MainWnd::NOTIFY_GAME_BUSY) << "a start was refused: " << texts[i];
    if (note["type"].asInt() == MainWnd::NOTIFY_UPDATE_CHECK && !checkEnded) checkEnded = i;
    if (sized(note) && !sizeTold) sizeTold = i;
  }
  ASSERT_TRUE(checkEnded) << "the check told no result";
  EXPECT_GT(*sizeTold, *checkEnded) << "the sizing ran before the check asked for first";
}

TEST_F(RunPairsTest, AListOfNothingIsOfferedNoPreDownload) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(true));
  testsupport::WriteFile(root_ / "version.txt", "");
  ASSERT_NO_FATAL_FAILURE(Do(Step::kCheckForUpdates));
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  platform_->server().Control("cdn", "reset");
  for (PageFunction press : {&MainWnd::PreDownloadStart, &MainWnd::RestartPreDownload}) {
    const ReplyResult reply = Call(press);
    EXPECT_TRUE(reply.has_error) << "a press of the card went on: " << reply.json;
  }
  ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
  EXPECT_NE(wnd_->PreDownloadStatusForTest(), 2) << "a pre-download shown as running";
  for (const restest::CdnRequest& r : restest::CdnLog(platform_->server()))
    EXPECT_EQ(r.path.find(".pkg"), std::string::npos) << "fetched " << r.path;
}

// Nothing on the window's thread reads the game folder's list: what the folder holds is known from the runs
// that read or wrote it. Once they have ended, the list is replaced by a named pipe nobody writes to, and
// every open of it is watched: the page's calls that start no run are answered without opening it, and the
// main button and the card, whose runs read it on their own threads, still answer.
class FolderListOffTheWindowThreadTest : public RunPairsTest {
 protected:
  // Opens of the files in a folder, as the kernel saw them.
  class OpenWatch {
   public:
    explicit OpenWatch(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
      if (fd_ >= 0) watching_ = inotify_add_watch(fd_, folder.c_str(), IN_OPEN) >= 0;
    }
    ~OpenWatch() {
      if (fd_ >= 0) close(fd_);
    }
    bool watching() const { return watching_; }
    // Whether name was opened since the watch began; the kernel queues the event before open returns.
    bool Opened(const std::string& name) {
      alignas(inotify_event) char buffer[4096];
      for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          // Events lost to a full queue may have been that open.
          if ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && name == event->name)) opened_ = true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      return opened_;
    }

   private:
    int fd_;
    bool watching_ = false;
    bool opened_ = false;
  };

  // Puts the list back in the pipe's place at the end, whatever failed: a reader that opened the pipe to
  // wait for a writer is let go first, so the test never hangs on it.
  class ListRestored {
   public:
    ListRestored(fs::path list, std::string text) : list_(std::move(list)), text_(std::move(text)) {}
    ~ListRestored() {
      const int writer = open(list_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) close(writer);
      std::error_code error;
      fs::remove(list_, error);
      testsupport::WriteFile(list_, text_);
    }

   private:
    fs::path list_;
    std::string text_;
  };

  void ExpectThePageAnsweredWithoutTheList() {
    ASSERT_TRUE(testsupport::WaitUntilEngineIdle());
    ASSERT_TRUE(WaitUntil([] { return !CResourceManager::GetInstance()->ModeHoldingRoot().has_value(); }));
    const fs::path list = root_ / "version.txt";
    const ListRestored restored(list, testsupport::ReadFile(list));
    fs::remove(list);
    ASSERT_EQ(mkfifo(list.c_str(), 0644), 0);
    OpenWatch watch(root_);
    ASSERT_TRUE(watch.watching());

    // The chip and the card's press that starts nothing: the window's thread alone answers them.
    const Json::Value info = Poll(&MainWnd::GetGameInfo);
    EXPECT_EQ(info["message"].asString(), "success") << info;
    EXPECT_FALSE(Call(&MainWnd::RestartPreDownload).json.empty());
    EXPECT_FALSE(watch.Opened("version.txt")) << "the list was opened while the page was answered";

    // The main button's and the card's runs read the folder on their own threads: the page is answered
    // meanwhile.
    EXPECT_FALSE(Call(&MainWnd::UpdateGame).json.empty());
    EXPECT_FALSE(Call(&MainWnd::GetPreDownloadInfo).json.empty());
    EXPECT_EQ(Poll(&MainWnd::GetGameInfo)["message"].asString(), "success");
    EXPECT_TRUE(testsupport::WaitUntilEngineIdle()) << "a run that met the pipe never ended";
  }
};

TEST_F(FolderListOffTheWindowThreadTest, AfterTheStartsCheck) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(true));
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_NO_FATAL_FAILURE(ExpectThePageAnsweredWithoutTheList());
}

TEST_F(FolderListOffTheWindowThreadTest, AfterAPackageInstall) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(true));
  ASSERT_NO_FATAL_FAILURE(Do(Step::kPreDownload));
  Configure(kNew);
  ASSERT_NO_FATAL_FAILURE(PlayFindsTheUpdate());
  ASSERT_NO_FATAL_FAILURE(Do(Step::kInstallPackage));
  ASSERT_NO_FATAL_FAILURE(ExpectThePageAnsweredWithoutTheList());
}

}  // namespace
