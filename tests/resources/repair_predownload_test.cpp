// The resource manager's repair and pre-download runs in process, against the development CDN: what the
// listener hears, and runs refused while a download writes into the same folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "core/cache_file.h"
#include "core/folders.h"
#include "core/memory_release.h"
#include "download/downloader_task_dispatcher.h"
#include "engine_idle.h"
#include "loopback_port.h"
#include "platform/disk_blocks.h"
#include "resource_test_env.h"
#include "wait_until.h"
#include "resources/root_version.h"
#include "resources/folder_predownload.h"
#include "resources/game_install.h"
#include "resources/game_root_lock.h"
#include "resources/install_record.h"
#include "resources/resource_manager.h"
#include "resources/uninstall_game.h"

namespace {

using namespace restest;
using namespace std::chrono_literals;

// Typed listener calls, recorded beside the message numbers.
constexpr int kFixComplete = 1000;
constexpr int kCheckProgress = 1002;  // kind 2
constexpr int kPreSize = 1010;
constexpr int kPreStatus = 1011;
constexpr int kPreComplete = 1012;
constexpr int kDownloadError = 1020;
constexpr int kDetected = 1021;
constexpr int kUninstalled = 1030;

constexpr int kBusyRefused = 1040;  // a start found the root held; the text is its mode

class Listener : public CResourceManager::IObserver {
 public:
  // The next event of the set after the last one waited for; -1 after the timeout.
  int WaitFor(std::set<int> wanted, std::chrono::seconds timeout = 60s) {
    std::unique_lock<std::mutex> lock(mutex_);
    int found = -1;
    cv_.wait_for(lock, timeout, [&] {
      for (; cursor_ < events_.size(); ++cursor_) {
        if (wanted.count(events_[cursor_].first)) {
          found = events_[cursor_++].first;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Events from the given position on: (event, code or size, text).
  std::vector<std::pair<int, std::string>> Since(std::size_t from) {
    std::lock_guard<std::mutex> lock(mutex_);
    return {events_.begin() + static_cast<std::ptrdiff_t>(std::min(from, events_.size())), events_.end()};
  }
  // The runs the events from the given position on name, with their events.
  std::vector<std::pair<int, resources::RunId>> RunsSince(std::size_t from) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<int, resources::RunId>> named;
    for (std::size_t i = from; i < events_.size(); ++i) named.emplace_back(events_[i].first, runs_[i]);
    return named;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }
  int64_t downloaded() const { return downloaded_; }
  // The whole game's size of the last install check's size report.
  int64_t whole() const { return whole_; }

  void OnResourceMessage(resources::RunId run, int message, ResourceManagerProgressInfoBase* info) override {
    std::unique_ptr<ResourceManagerProgressInfoBase> owned(info);
    if (auto* progress = dynamic_cast<ResourceManagerUpdateProgressInfo*>(info)) downloaded_ = progress->downloaded;
    if (auto* size = dynamic_cast<RequestDownloadTotalSizeNoticeInfo*>(info)) whole_ = size->wholeSize;
    std::string detail;
    if (auto* failed = dynamic_cast<ManifestFailedInfo*>(info)) {
      const char* cause = ManifestFaultName(failed->fault);
      detail = std::string(cause ? cause : "none") + " " + std::to_string(failed->missingFiles) + " missing";
    }
    if (message != CResourceManager::MSG_DOWNLOAD_PROGRESS && message != CResourceManager::MSG_DECOMPRESS_PROGRESS) {
      Record(message, detail, run);
    }
  }
  void OnResourceCheckProgress(resources::RunId run, int kind, uint64_t, uint64_t, double, double) override {
    if (kind == CResourceManager::kProgressFileCheck) Record(kCheckProgress, "", run);
  }
  void FixGameComplete(resources::RunId run, PublicInfo::FIX_GAME_COMPLETE_ERROR_CODE code, CString text) override {
    Record(kFixComplete, std::to_string(code) + " " + Utf16ToUtf8(text), run);
  }
  void OnPreDownloadStatus(resources::RunId run) override { Record(kPreStatus, "", run); }
  void OnPreDownloadSize(resources::RunId run, bool loaded, int64_t total) override {
    Record(kPreSize, (loaded ? "1 " : "0 ") + std::to_string(total), run);
  }
  void OnPreDownloadComplete(resources::RunId run, int code, CString text) override {
    Record(kPreComplete, std::to_string(code) + " " + Utf16ToUtf8(text), run);
  }
  void OnResourceMessageCopy(int, ResourceManagerProgressInfoBase*) override {}
  void OnPreDownloadProgress(resources::RunId, int64_t, int64_t) override {}
  void DetectUpdatesRet(resources::RunId run, bool needUpdate, uint64_t size) override {
    Record(kDetected, (needUpdate ? "1 " : "0 ") + std::to_string(size), run);
  }
  void PreDownloadPause(resources::RunId) override {}
  void DownloadError(resources::RunId run, const PublicInfo::DOWNLOAD_RETURN_TYPE& code, const CString& text) override {
    Record(kDownloadError, std::to_string(code) + " " + Utf16ToUtf8(text), run);
  }
  void StartRefusedBusy(int mode) override { Record(kBusyRefused, std::to_string(mode)); }

  // run: the run a report of the manager names; none for the test's own events.
  void Record(int event, std::string detail, resources::RunId run = resources::kNoRun) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.emplace_back(event, std::move(detail));
      runs_.push_back(run);
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<int, std::string>> events_;
  std::vector<resources::RunId> runs_;  // of each event
  std::size_t cursor_ = 0;
  std::atomic<int64_t> downloaded_{0};
  std::atomic<int64_t> whole_{-1};
};

// What the disk holds of the regular files below folder, as du counts it.
uint64_t DiskHolds(const fs::path& folder) {
  uint64_t sum = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    struct stat st;
    if (entry.is_regular_file() && lstat(entry.path().c_str(), &st) == 0)
      sum += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  return sum;
}

class RepairPreDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::StartBrowserUiThreadOnce();
    SetDataFolderProductName(kProductName);
    fs::create_directories(Utf16ToUtf8(GetAppDataFolder()));
    DownloadTuning tuning = ShortRunTuning();
    rm_->SetTuning(tuning, 200ms, 5s);
    rm_->m_observer = &listener_;
    cdn_.Build("1.0.0", kFiles);
    server_ = std::make_unique<testsupport::DevServer>(cdn_.Cdn().string(), "main");
    CacheFile::WriteCurrentVersion(u"1.0.0");
    CacheFile::WriteGamePath(RootText());  // where the repair's file check looks
  }

  void TearDown() override {
    rm_->m_observer = nullptr;
    WaitUntilIdle();  // the engine's threads outlive the test
    std::this_thread::sleep_for(50ms);
  }

  std::string Url() const { return server_->Url() + "/cdn/1.0.0/pc/resource.txt"; }
  fs::path Root() const { return dir_.path() / "root"; }
  fs::path Game() const { return Root() / "game"; }
  CString RootText() const { return Utf8ToUtf16(Root().string()); }

  // The drain: once no download thread is left, no report of the run can follow.
  void WaitUntilIdle() {
    if (!testsupport::WaitUntilEngineIdle()) ADD_FAILURE() << "the download threads never left";
  }

  // The install up to its download; the download starts as the main window starts it.
  void StartInstall() {
    rm_->Start(RootText(), {Url()}, 1);
    ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE}), CResourceManager::MSG_DOWNLOAD_SIZE);
    WaitUntilIdle();
    rm_->CreateEmptyResourceFiles();
    rm_->CheckGameResource(CResourceManager::kCheckRun);
  }

  // A package install of the root to its end: whether it succeeded and its text; nothing when it never
  // answered.
  std::optional<std::pair<bool, std::string>> InstallPackages(GameInstall& installer) {
    struct Result : GameInstall::IObserver {
      void InstallComplete(bool ok, CString text) override { result.set_value({ok, Utf16ToUtf8(text)}); }
      void OnInstallProgress(int64_t, int64_t, int64_t, int32_t) override {}
      std::promise<std::pair<bool, std::string>> result;
    } installed;
    installer.SetObserver(&installed);
    installer.StartInstall(RootText());
    auto answer = installed.result.get_future();
    const bool answered = testsupport::Arrives(answer);
    installer.SetObserver(nullptr);
    if (!answered) return std::nullopt;
    return answer.get();
  }

  const Files kFiles = {{"a.bin", Bytes(40000, 1)}, {"sub/b.txt", std::string(6000, 'b')}, {"empty", ""}};

  testsupport::IsolatedHome home_;
  testsupport::TempDir dir_;
  GameCdn cdn_{dir_.path()};
  std::unique_ptr<testsupport::DevServer> server_;
  Listener listener_;
  CResourceManager* rm_ = CResourceManager::GetInstance();
};

TEST_F(RepairPreDownloadTest, ARepairReportsTheCheckThenOneResultAndNoInstallCompletion) {
  StartInstall();
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  WriteFile(Game() / "sub/b.txt", "damaged");

  const std::size_t start = listener_.Count();
  rm_->Start(RootText(), {Url()}, 3);
  ASSERT_EQ(listener_.WaitFor({kFixComplete}), kFixComplete);
  WaitUntilIdle();
  const std::vector<std::pair<int, std::string>> events = listener_.Since(start);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().first, CResourceManager::MSG_MANIFEST_REQUESTED);
  EXPECT_EQ(events.back(), std::make_pair(kFixComplete, std::string("0 success")));
  EXPECT_EQ(events[events.size() - 2].first, kCheckProgress) << "the check's last progress comes before its result";
  for (const auto& e : events) EXPECT_NE(e.first, CResourceManager::MSG_COMPLETE);
  EXPECT_TRUE(SameFiles(ReadTree(Game()), kFiles));
}

// A download server whose manifest cannot be read, whatever the cause, still leaves the game's files known:
// the install check compares them with the installed list by size, the repair by MD5, and neither deletes or
// fetches anything. The cause is told as the server's answer or as no answer, and once the server is back
// the next repair, in the same process, makes the game whole.
TEST_F(RepairPreDownloadTest, AnUnreadableManifestStillComparesTheFilesWithTheInstalledList) {
  StartInstall();
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  const std::string list = ReadFile(Root() / "version.txt");
  const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()) + "/cdn/1.0.0/pc/resource.txt";
  const std::string manifestFault = R"({"path": "/cdn/1.0.0/pc/resource.txt", "count": -1, )";
  struct Row {
    const char* name;
    std::string url;
    std::string fault;  // queued on the manifest, or none
    ManifestFault cause;
  };
  const Row rows[] = {
      {"503", Url(), manifestFault + R"("status": 503})", ManifestFault::kServerAnswered},
      {"404", server_->Url() + "/cdn/9.9.9/pc/resource.txt", "", ManifestFault::kServerAnswered},
      {"refused connection", closed, "", ManifestFault::kUnreachable},
      {"cut", Url(), manifestFault + R"("cut_after": 20})", ManifestFault::kUnreachable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_->Control("cdn", "reset");
    if (!row.fault.empty()) server_->Control("cdn", "fault", row.fault);
    // One file gone (its size differs from the list's), one of its size but other bytes (only its MD5 does).
    fs::remove(Game() / "a.bin");
    WriteFile(Game() / "sub/b.txt", std::string(6000, 'x'));
    const Files damaged = [&] {
      Files files = kFiles;
      files.erase("a.bin");
      files["sub/b.txt"] = std::string(6000, 'x');
      return files;
    }();

    const std::size_t checked = listener_.Count();
    rm_->Start(RootText(), {row.url}, 1);
    ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_MANIFEST_FAILED, CResourceManager::MSG_DOWNLOAD_SIZE}),
              CResourceManager::MSG_MANIFEST_FAILED);
    WaitUntilIdle();
    EXPECT_EQ(listener_.Since(checked).back(),
              std::make_pair(static_cast<int>(CResourceManager::MSG_MANIFEST_FAILED),
                             std::string(ManifestFaultName(row.cause)) + " 1 missing"));

    const std::size_t repaired = listener_.Count();
    rm_->Start(RootText(), {row.url}, 3);
    ASSERT_EQ(listener_.WaitFor({kFixComplete}), kFixComplete);
    WaitUntilIdle();
    EXPECT_EQ(listener_.Since(repaired).back().second, "1 the CDN manifest could not be read");
    EXPECT_EQ(rm_->RunManifestFault(), row.cause);
    EXPECT_EQ(rm_->m_damagedFileCount.load(), 2u) << "both files found, by the installed list's MD5";
    EXPECT_TRUE(SameFiles(ReadTree(Game()), damaged)) << "nothing deleted, nothing fetched";
    EXPECT_EQ(ReadFile(Root() / "version.txt"), list);

    // The server is back: the next repair reads its manifest and restores both files.
    server_->Control("cdn", "reset");
    rm_->Start(RootText(), {Url()}, 3);
    ASSERT_EQ(listener_.WaitFor({kFixComplete}), kFixComplete);
    WaitUntilIdle();
    EXPECT_EQ(listener_.Since(repaired).back().second, "0 success");
    EXPECT_EQ(rm_->RunManifestFault(), ManifestFault::kNone);
    EXPECT_TRUE(SameFiles(ReadTree(Game()), kFiles));
  }
}

// What a run read and listed goes when it ends, so the launcher's idle memory does not grow from run to run
// (a game of 100,000 files holds hundreds of MiB in these lists). A run that waits for the main window
// keeps them until it goes on, or until the game is uninstalled.
TEST_F(RepairPreDownloadTest, AnEndedRunHoldsNoManifestOrFileList) {
  StartInstall();
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  EXPECT_EQ(rm_->HeldRunEntries(), 0u) << "after the install";

  Files v2 = kFiles;
  v2["a.bin"] = Bytes(41000, 21);
  cdn_.Build("2.0.0", v2, "1.0.0");
  Files v3 = v2;
  v3["sub/b.txt"] = std::string(6100, 'c');
  cdn_.Build("3.0.0", v3);
  struct Run {
    const char* name;
    const char* damaged;  // a game file damaged before the run, or none
    int mode;
    int end;  // the listener's last event of the run
  };
  const Run runs[] = {
      {"a verify", nullptr, CResourceManager::kModeRepair, kFixComplete},
      {"a second verify", nullptr, CResourceManager::kModeRepair, kFixComplete},
      {"a repair that fetches a damaged file", "sub/b.txt", CResourceManager::kModeRepair, kFixComplete},
      {"an update check with nothing to fetch", nullptr, CResourceManager::kModeUpdateCheck, kDetected},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    if (run.damaged) WriteFile(Game() / run.damaged, "damaged");
    const std::size_t from = listener_.Count();
    if (run.mode == CResourceManager::kModeUpdateCheck) {
      ASSERT_TRUE(rm_->StartUpdate({Url()}, run.mode));
    } else {
      ASSERT_TRUE(rm_->Start(RootText(), {Url()}, run.mode));
    }
    ASSERT_EQ(listener_.WaitFor({run.end}), run.end);
    const std::string result = listener_.Since(from).back().second;
    EXPECT_TRUE(result == "0 success" || result == "0 No need to repair" || result == "0 0") << result;
    WaitUntilIdle();
    // The end of an update check is heard before its last step, which may still be under way.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return rm_->HeldRunEntries() == 0; }))
        << rm_->HeldRunEntries() << " entries held";
  }

  // The update to 2.0.0 (the full manifest and the diff's list both held while it runs), then 3.0.0
  // pre-downloaded and installed from its packages.
  // What reading and comparing freed goes back even while the lists wait: the user may take hours to answer.
  CacheFile::WriteCurrentVersion(u"2.0.0");
  unsigned long returns = FreedMemoryReturns();
  ASSERT_TRUE(rm_->Start(RootText(), {server_->Url() + "/cdn/2.0.0/pc/resource.txt"}, CResourceManager::kModeInstall));
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE}), CResourceManager::MSG_DOWNLOAD_SIZE);
  WaitUntilIdle();
  EXPECT_NE(rm_->HeldRunEntries(), 0u) << "an update that waits for the main window keeps its lists";
  EXPECT_GT(FreedMemoryReturns(), returns) << "an update that waits for the main window gives freed memory back";
  rm_->CreateEmptyResourceFiles();
  rm_->CheckGameResource(CResourceManager::kCheckRun);
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE, kDownloadError}), CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  ASSERT_TRUE(SameFiles(ReadTree(Game()), v2));
  EXPECT_EQ(rm_->HeldRunEntries(), 0u) << "after the update";

  returns = FreedMemoryReturns();
  ASSERT_TRUE(rm_->Start(RootText(), {server_->Url() + "/cdn/3.0.0/pc/resource.txt"}, CResourceManager::kModePreDownload));
  ASSERT_EQ(listener_.WaitFor({kPreSize}), kPreSize);
  WaitUntilIdle();
  EXPECT_NE(rm_->HeldRunEntries(), 0u) << "a pre-download that waits for the main window keeps its lists";
  EXPECT_GT(FreedMemoryReturns(), returns) << "a pre-download that waits for the main window gives freed memory back";
  rm_->CheckGameResource(CResourceManager::kCheckRun);
  ASSERT_EQ(listener_.WaitFor({kPreComplete}), kPreComplete);
  EXPECT_EQ(listener_.Since(listener_.Count() - 1).back().second, "0 success");
  WaitUntilIdle();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return rm_->HeldRunEntries() == 0; }))
      << rm_->HeldRunEntries() << " entries held after the pre-download";
  CacheFile::WriteCurrentVersion(u"3.0.0");
  GameInstall installer;
  const auto install = InstallPackages(installer);
  ASSERT_TRUE(install) << "the package install never answered";
  ASSERT_EQ(*install, std::make_pair(true, std::string("success")));
  ASSERT_TRUE(SameFiles(ReadTree(Game()), v3));
  EXPECT_FALSE(installer.IsRunning());
  EXPECT_EQ(installer.HeldEntries(), 0u) << "after the package install";
  EXPECT_EQ(rm_->HeldRunEntries(), 0u) << "after the package install";
  // The main window then reads the new manifest whole for the game's size, on its own thread where nothing
  // trims after it: the read gives back what it took.
  returns = FreedMemoryReturns();
  EXPECT_NE(resources::InstalledManifestSize(RootText()), 0u);
  EXPECT_GT(FreedMemoryReturns(), returns) << "reading the manifest's size keeps what the read took";
  returns = FreedMemoryReturns();
  EXPECT_TRUE(resources::InstalledDiskSize(RootText()));
  EXPECT_GT(FreedMemoryReturns(), returns) << "reading the size on disk keeps what the read took";

  // An install check that found a missing file waits for the main window with its lists; an uninstall
  // drops them.
  fs::remove(Game() / "a.bin");
  ASSERT_TRUE(rm_->Start(RootText(), {Url()}, CResourceManager::kModeInstall));
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE}), CResourceManager::MSG_DOWNLOAD_SIZE);
  WaitUntilIdle();
  EXPECT_NE(rm_->HeldRunEntries(), 0u);
  EXPECT_TRUE(rm_->ReleaseIdleRunData());
  EXPECT_EQ(rm_->HeldRunEntries(), 0u);
}

// A file whose part file would bear the name of the game file beside it is installed and repaired without
// touching that file.
TEST_F(RepairPreDownloadTest, AFetchedFileNeverTakesTheNameOfAGameFileBesideIt) {
  Files files = kFiles;
  files["Data/level"] = Bytes(5000, 10);
  files["Data/level.t"] = Bytes(3000, 9);
  cdn_.Build("1.1.0", files);
  const std::string url = server_->Url() + "/cdn/1.1.0/pc/resource.txt";
  CacheFile::WriteCurrentVersion(u"1.1.0");
  rm_->Start(RootText(), {url}, 1);
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE}), CResourceManager::MSG_DOWNLOAD_SIZE);
  WaitUntilIdle();
  rm_->CreateEmptyResourceFiles();
  rm_->CheckGameResource(CResourceManager::kCheckRun);
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  EXPECT_TRUE(SameFiles(ReadTree(Game()), files));

  WriteFile(Game() / "Data/level", "damaged");
  server_->Control("cdn", "reset");
  rm_->Start(RootText(), {url}, 3);
  ASSERT_EQ(listener_.WaitFor({kFixComplete}), kFixComplete);
  WaitUntilIdle();
  EXPECT_TRUE(SameFiles(ReadTree(Game()), files));
  // Only the damaged file was fetched: the one beside it was never overwritten and fetched again.
  const int64_t sound = cdn_.Ranges("1.1.0").at("Data\\level.t").first;
  for (const CdnRequest& r : CdnLog(*server_)) {
    EXPECT_FALSE(r.first >= 0 && r.first <= sound && (r.last < 0 || r.last >= sound)) << r.first << "-" << r.last;
  }
}

// The repair's file check looks into the run's own game folder, whatever game path the settings hold:
// an empty, relative or other value neither sends it (and its deletions) elsewhere nor makes the repair
// fetch sound files again.
TEST_F(RepairPreDownloadTest, TheRepairChecksTheRunsOwnFolderWhateverTheSettingsSay) {
  StartInstall();
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  const fs::path decoy = dir_.path() / "decoy";
  WriteFile(decoy / "game/a.bin", "not the game");
  const int64_t damagedLength = cdn_.Ranges("1.0.0").at("sub\\b.txt").second;

  for (const std::string& setting : {std::string(), std::string("decoy"), decoy.string()}) {
    SCOPED_TRACE("game_path=\"" + setting + "\"");
    WriteFile(Game() / "sub/b.txt", "damaged");
    CacheFile::WriteGamePath(Utf8ToUtf16(setting));
    server_->Control("cdn", "reset");
    const std::size_t start = listener_.Count();
    rm_->Start(RootText(), {Url()}, 3);
    ASSERT_EQ(listener_.WaitFor({kFixComplete}), kFixComplete);
    EXPECT_EQ(listener_.Since(start).back().second, "0 success");
    EXPECT_TRUE(SameFiles(ReadTree(Game()), kFiles));
    EXPECT_EQ(ReadFile(decoy / "game/a.bin"), "not the game");
    EXPECT_EQ(RequestedBytes(CdnLog(*server_), "projectVorlo.pkg"), damagedLength);
    WaitUntilIdle();
  }
}

// Whatever stands at the installed list's place, every run that reads it tells it the same way. The launcher's
// list, damaged: the install check refuses as that damage, the repair writes the list anew, the uninstall
// removes it with the game, and the install check after it offers an install. A file of the user's: the install
// is refused naming it, the repair and the uninstall leave it as it is, and an install is offered all the same.
TEST_F(RepairPreDownloadTest, EveryRunTellsTheInstalledListTheSameWay) {
  StartInstall();
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  const fs::path pristine = dir_.path() / "pristine";
  fs::copy(Root(), pristine, fs::copy_options::recursive);
  const std::string list = ReadFile(Root() / "version.txt");
  const std::size_t second = list.find('\n') + 1;
  const std::size_t third = list.find('\n', second) + 1;
  ASSERT_LT(third, list.size()) << "a list of three lines at least: " << list;
  const std::size_t lastDigest = list.find('=', list.rfind('\n', list.size() - 3)) + 1;
  const fs::path outside = dir_.path() / "outside.txt";
  const fs::path listPath = Root() / "version.txt";
  // What stands at the list's place, without reading through a link.
  const auto seen = [&] {
    if (fs::is_symlink(listPath)) return "link to " + fs::read_symlink(listPath).string();
    return fs::exists(listPath) ? ReadFile(listPath) : std::string("<missing>");
  };
  struct Row {
    const char* name;
    std::function<void()> lay;
    bool launchers;  // the launcher's damaged list; else the user's file
  };
  const Row rows[] = {
      {"a middle line overwritten",
       [&] {
         WriteFile(listPath, list.substr(0, second) + std::string(third - second - 2, 'x') + list.substr(third - 2));
       },
       true},
      {"cut inside the last digest", [&] { WriteFile(listPath, list.substr(0, lastDigest + 12)); }, true},
      {"a link in its place",
       [&] {
         WriteFile(outside, list);
         fs::create_symlink(outside, listPath);
       },
       true},
      {"a note with one line of a digest's shape",
       [&] { WriteFile(listPath, "kept sums:\nsave1=0123456789abcdef0123456789ABCDEF\nsee the backup drive\n"); },
       false},
      {"a note of short hexadecimal values", [&] { WriteFile(listPath, "coffee=cafe\ntea=beef\n"); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(Root());
    fs::copy(pristine, Root(), fs::copy_options::recursive);
    fs::remove(listPath);
    row.lay();
    const std::string laid = seen();
    CacheFile::WriteGamePath(RootText());

    // The install check.
    rm_->Start(RootText(), {Url()}, 1);
    int event = listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE, CResourceManager::MSG_LOCAL_MANIFEST_DAMAGED,
                                   CResourceManager::MSG_COMPLETE});
    WaitUntilIdle();
    if (row.launchers) {
      EXPECT_EQ(event, CResourceManager::MSG_LOCAL_MANIFEST_DAMAGED);
    } else {
      if (event != CResourceManager::MSG_DOWNLOAD_SIZE) {
        ADD_FAILURE() << "not offered as an install: " << event;
        continue;
      }
      const std::size_t from = listener_.Count();
      rm_->CheckGameResource(CResourceManager::kCheckRun);
      ASSERT_EQ(listener_.WaitFor({kDownloadError, CResourceManager::MSG_COMPLETE}), kDownloadError);
      EXPECT_NE(listener_.Since(from).back().second.find(Utf16ToUtf8(CString(CResourceManager::kUsersFileAtListText)) +
                                                        listPath.string()),
                std::string::npos)
          << listener_.Since(from).back().second;
      WaitUntilIdle();
    }
    EXPECT_EQ(seen(), laid) << "changed by the install check";

    // The repair.
    const std::size_t repairFrom = listener_.Count();
    rm_->Start(RootText(), {Url()}, 3);
    ASSERT_EQ(listener_.WaitFor({kFixComplete}), kFixComplete);
    WaitUntilIdle();
    const std::string repaired = listener_.Since(repairFrom).back().second;
    EXPECT_TRUE(SameFiles(ReadTree(Game()), kFiles));
    if (row.launchers) {
      EXPECT_EQ(repaired, "0 success");
      EXPECT_EQ(seen(), list) << "the list not written anew";
      fs::remove(listPath);
      row.lay();
    } else {
      EXPECT_EQ(repaired.substr(0, 2), "1 ") << repaired;
      EXPECT_EQ(seen(), laid) << "changed by the repair";
    }

    // The uninstall, with the configured version's list as the launcher gives it.
    std::promise<bool> uninstalled;
    CUninstallGame uninstaller;
    uninstaller.StartUninstallGame([&](bool ok) { uninstalled.set_value(ok); }, {Url()});
    auto result = uninstalled.get_future();
    ASSERT_TRUE(testsupport::Arrives(result)) << "the uninstall never answered";
    EXPECT_TRUE(result.get());
    EXPECT_FALSE(fs::exists(Game()));
    EXPECT_EQ(seen(), row.launchers ? std::string("<missing>") : laid);
    EXPECT_EQ(uninstaller.leftovers().items, row.launchers ? 0u : 1u);

    // What the next start offers.
    CacheFile::WriteGamePath(RootText());
    rm_->Start(RootText(), {Url()}, 1);
    event = listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE, CResourceManager::MSG_LOCAL_MANIFEST_DAMAGED,
                               CResourceManager::MSG_COMPLETE});
    EXPECT_EQ(event, CResourceManager::MSG_DOWNLOAD_SIZE) << "no install offered after the uninstall";
    WaitUntilIdle();
  }
  EXPECT_EQ(ReadFile(outside), list) << "written through the link";
}

TEST_F(RepairPreDownloadTest, RepairAndPreDownloadAreRefusedWhileADownloadWritesIntoTheFolder) {
  server_->Control("cdn", "fault", R"({"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "throttle": 20000, "count": -1})");
  StartInstall();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return listener_.downloaded() != 0; }))
      << "the install never transferred";

  rm_->Start(RootText(), {Url()}, 3);
  ASSERT_EQ(listener_.WaitFor({kBusyRefused, kFixComplete}), kBusyRefused);
  EXPECT_EQ(listener_.Since(listener_.Count() - 1).back().second, "3");
  // Also when named through another spelling of the same folder.
  rm_->Start(Utf8ToUtf16((Root() / "game" / "..").string() + "/"), {Url()}, 4);
  ASSERT_EQ(listener_.WaitFor({kBusyRefused, kPreComplete}), kBusyRefused);
  EXPECT_EQ(listener_.Since(listener_.Count() - 1).back().second, "4");
  EXPECT_EQ(rm_->GetMode(), 1);

  // The download goes on undisturbed.
  server_->Control("cdn", "reset");
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  EXPECT_TRUE(SameFiles(ReadTree(Game()), kFiles));
  EXPECT_FALSE(fs::exists(Root() / "precacheversion.txt"));
}

// In one process too: while the manager downloads into the root, another start of it, the package
// installer and the uninstaller are refused as busy and change nothing; afterwards the root is free.
TEST_F(RepairPreDownloadTest, OtherRunsInTheProcessAreRefusedWhileADownloadWritesIntoTheRoot) {
  server_->Control("cdn", "fault", R"({"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "throttle": 20000, "count": -1})");
  StartInstall();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return listener_.downloaded() != 0; }))
      << "the install never transferred";

  EXPECT_FALSE(rm_->Start(RootText(), {Url()}, 1));
  ASSERT_EQ(listener_.WaitFor({kBusyRefused, kDownloadError}), kBusyRefused);
  EXPECT_EQ(listener_.Since(listener_.Count() - 1).back().second, "1");

  GameInstall installer;
  const auto install = InstallPackages(installer);
  ASSERT_TRUE(install) << "the install never answered";
  EXPECT_EQ(*install, std::make_pair(false, std::string("game folder busy: another run is using it")));

  std::promise<bool> uninstalled;
  CacheFile::WriteGamePath(RootText());
  CUninstallGame uninstaller([](const CString&) { return false; });  // only the root's lock may refuse it
  uninstaller.StartUninstallGame([&](bool ok) { uninstalled.set_value(ok); });
  auto uninstall = uninstalled.get_future();
  ASSERT_EQ(uninstall.wait_for(60s), std::future_status::ready) << "the uninstall never answered";
  EXPECT_FALSE(uninstall.get());
  EXPECT_TRUE(fs::exists(Game()));

  server_->Control("cdn", "reset");
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  EXPECT_TRUE(SameFiles(ReadTree(Game()), kFiles));
  WaitUntilIdle();
  GameRootLock::Outcome outcome;
  EXPECT_NE(GameRootLock::TryAcquire(RootText(), GameRootLock::Holder::kUninstall, &outcome), nullptr) << "the finished run still holds the root";
}

// Every package request fails: the engine gives up on the transfer. Nobody resumes a repair or a
// pre-download, so each ends with its one failure report and leaves the engine free for the next run.
TEST_F(RepairPreDownloadTest, RepairAndPreDownloadEndOnceWhenTheTransfersGiveUp) {
  StartInstall();
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  WriteFile(Game() / "sub/b.txt", "damaged");
  server_->Control("cdn", "fault", R"({"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "status": 500, "count": -1})");
  auto reports = [&](std::size_t from, int event) {
    std::vector<std::string> texts;
    for (const auto& [e, text] : listener_.Since(from)) {
      if (e == event) texts.push_back(text);
    }
    return texts;
  };
  const std::vector<std::string> failed = {"1 download resource file error"};

  std::size_t start = listener_.Count();
  rm_->Start(RootText(), {Url()}, 3);
  ASSERT_EQ(listener_.WaitFor({kFixComplete}), kFixComplete);
  WaitUntilIdle();
  EXPECT_EQ(reports(start, kFixComplete), failed);

  start = listener_.Count();
  rm_->Start(RootText(), {Url()}, 4);
  ASSERT_EQ(listener_.WaitFor({kPreSize}), kPreSize);
  WaitUntilIdle();
  rm_->CheckGameResource(CResourceManager::kCheckRun);
  ASSERT_EQ(listener_.WaitFor({kPreComplete}), kPreComplete);
  WaitUntilIdle();
  EXPECT_EQ(reports(start, kPreComplete), failed);
  EXPECT_FALSE(fs::exists(Root() / "prodownloadinfo.txt"));

  // The next repair is not refused as if a download still wrote into the folder.
  server_->Control("cdn", "reset");
  start = listener_.Count();
  rm_->Start(RootText(), {Url()}, 3);
  ASSERT_EQ(listener_.WaitFor({kFixComplete}), kFixComplete);
  EXPECT_EQ(reports(start, kFixComplete), std::vector<std::string>{"0 success"});
  EXPECT_EQ(ReadFile(Game() / "sub/b.txt"), kFiles.at("sub/b.txt"));
}

// A pre-download refused before its transfer (a link on the way to its packages leads out of the game folder)
// ends without a transfer error: the one an earlier pre-download failed with is not this run's.
TEST_F(RepairPreDownloadTest, APreDownloadRefusedBeforeItsTransferHasNoEarlierRunsError) {
  StartInstall();
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  server_->Control("cdn", "fault", R"({"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "status": 500, "count": -1})");
  rm_->Start(RootText(), {Url()}, 4);
  ASSERT_EQ(listener_.WaitFor({kPreSize}), kPreSize);
  WaitUntilIdle();
  rm_->CheckGameResource(CResourceManager::kCheckRun);
  ASSERT_EQ(listener_.WaitFor({kPreComplete}), kPreComplete);
  WaitUntilIdle();
  ASSERT_NE(rm_->LastPreDownloadError().first, 0) << "the first pre-download failed without its transfer error";

  server_->Control("cdn", "reset");
  const fs::path outside = dir_.path() / "outside";
  fs::rename(Game() / "sub", outside);
  fs::create_directory_symlink(outside, Game() / "sub");
  const std::size_t start = listener_.Count();
  rm_->Start(RootText(), {Url()}, 4);
  ASSERT_EQ(listener_.WaitFor({kPreSize}), kPreSize);
  WaitUntilIdle();
  rm_->CheckGameResource(CResourceManager::kCheckRun);
  ASSERT_EQ(listener_.WaitFor({kPreComplete}), kPreComplete);
  WaitUntilIdle();
  std::string ended;
  for (const auto& [event, text] : listener_.Since(start))
    if (event == kPreComplete) ended = text;
  EXPECT_NE(ended.find("link leads out of the game folder"), std::string::npos) << ended;
  EXPECT_EQ(rm_->LastPreDownloadError(), (std::pair<int, CString>{0, CString()}));
  EXPECT_FALSE(fs::exists(outside / "b.txt.t")) << "a package written through the link";
}

// A pre-download builds on the launcher's installed list: into a folder without one (nothing installed, a list
// of nothing, or a note of the user's named like it) it is refused at its start, fetches and writes nothing,
// leaves the note as it is, and lets the folder go.
TEST_F(RepairPreDownloadTest, APreDownloadIntoAFolderWithoutTheInstalledListIsRefused) {
  struct Row {
    const char* name;
    std::optional<std::string> list;  // "version.txt" in the root; none when empty
    bool namesNote;                    // the refusal names that file
  };
  const Row rows[] = {
      {"no installed list", std::nullopt, false},
      {"a list of nothing", "", false},
      {"a note of the user's named like the list", "my notes = keep\r\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WaitUntilIdle();
    fs::remove_all(Root());
    fs::create_directories(Game());
    if (row.list) WriteFile(Root() / "version.txt", *row.list);
    server_->Control("cdn", "reset");
    const std::size_t from = listener_.Count();
    ASSERT_TRUE(rm_->Start(RootText(), {Url()}, CResourceManager::kModePreDownload));
    ASSERT_EQ(listener_.WaitFor({kPreSize, kPreComplete}), kPreComplete) << "the pre-download was sized";
    WaitUntilIdle();
    const std::string ended = listener_.Since(from).back().second;
    EXPECT_EQ(ended.rfind(std::to_string(CResourceManager::kPreDownloadFailed) + " ", 0), 0u) << ended;
    if (row.namesNote) {
      EXPECT_NE(ended.find((Root() / "version.txt").string()), std::string::npos) << ended;
      EXPECT_EQ(ReadFile(Root() / "version.txt"), *row.list);
    }
    EXPECT_TRUE(ReadTree(Game()).empty()) << "written into a folder without an installed game";
    for (const char* record : {"prodownloadinfo.txt", "preversion.txt", "precacheversion.txt", "predownloadplan.txt"})
      EXPECT_FALSE(fs::exists(Root() / record)) << record;
    for (const CdnRequest& r : CdnLog(*server_)) EXPECT_EQ(r.path.find(".pkg"), std::string::npos) << "fetched " << r.path;
    // The folder was let go: an install goes ahead.
    GameRootLock::Outcome outcome;
    EXPECT_TRUE(GameRootLock::TryAcquire(RootText(), GameRootLock::Holder::kUninstall, &outcome)) << "the folder stays held";
  }
}

// A package install in a folder without the packages (they lie in another folder, or are gone) touches nothing
// and says that it found none, so that the update is offered instead of a retry that can never succeed.
TEST_F(RepairPreDownloadTest, APackageInstallThatFindsNoPackagesSaysSo) {
  StartInstall();
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  const std::string list = ReadFile(Root() / "version.txt");
  GameInstall installer;
  const auto install = InstallPackages(installer);
  ASSERT_TRUE(install) << "the install never answered";
  EXPECT_EQ(*install, std::make_pair(false, Utf16ToUtf8(GameInstall::kNoPackages)));
  EXPECT_TRUE(SameFiles(ReadTree(Game()), kFiles));
  EXPECT_EQ(ReadFile(Root() / "version.txt"), list);
}

// What a game folder offers of a finished pre-download comes from that folder: its records, and the version
// recorded when a pre-download finished into it (or into no recorded folder). A folder without the records,
// or another folder's pre-download, offers nothing.
TEST(FolderPreDownload, AFolderOffersOnlyThePreDownloadItHolds) {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  SetDataFolderProductName(kProductName);
  fs::create_directories(Utf16ToUtf8(GetAppDataFolder()));
  const fs::path here = dir.path() / "here", there = dir.path() / "there";
  enum class Records { kBoth, kListOnly, kEmptyList, kNone };
  struct Row {
    const char* name;
    Records records;
    std::optional<fs::path> recordedRoot;  // none: recorded by a launcher that kept no root
    const char16_t* expected;
  };
  const Row rows[] = {
      {"recorded for this folder, which holds it", Records::kBoth, here, u"2.0.0"},
      {"recorded without a folder, held here", Records::kBoth, std::nullopt, u"2.0.0"},
      {"recorded for another folder", Records::kBoth, there, u""},
      {"recorded here, the records gone", Records::kNone, here, u""},
      {"recorded here, no next version's manifest", Records::kListOnly, here, u""},
      {"recorded here, an empty package list", Records::kEmptyList, here, u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(here);
    fs::create_directories(here);
    if (row.records != Records::kNone)
      WriteFile(here / "prodownloadinfo.txt", row.records == Records::kEmptyList ? "" : "a.bin.t=a.bin=5\r\n");
    if (row.records == Records::kBoth || row.records == Records::kEmptyList)
      WriteFile(here / "preversion.txt", "a.bin=0123456789abcdef0123456789abcdef=7\r\n");
    resources::RecordFinishedPreDownload(row.recordedRoot ? Utf8ToUtf16(row.recordedRoot->string()) : CString(), u"2.0.0");
    EXPECT_EQ(resources::PreDownloadedVersionIn(Utf8ToUtf16(here.string())), row.expected);
  }
  // Once installed, the version recorded for the folder of the game is used up; another folder's stays.
  CacheFile::WriteGamePath(Utf8ToUtf16(here.string()));
  resources::RecordFinishedPreDownload(Utf8ToUtf16(there.string()), u"2.0.0");
  ASSERT_TRUE(resources::RecordFinishedInstall(u"2.0.0"));
  EXPECT_EQ(CacheFile::ReadPreDownloadInstallation(), 1);
  EXPECT_EQ(CacheFile::ReadPreDownloadVer(), u"2.0.0");
  resources::RecordFinishedPreDownload(Utf8ToUtf16(here.string()), u"2.0.0");
  ASSERT_TRUE(resources::RecordFinishedInstall(u"2.0.0"));
  EXPECT_EQ(CacheFile::ReadPreDownloadInstallation(), 0);
  EXPECT_EQ(CacheFile::ReadPreDownloadVer(), u"");
}

// The installed 1.0.0, version 2.0.0 pre-downloaded beside it and then installed from its packages, as the
// main window does it: the package install records 2.0.0 as a finished update records its version, the
// pre-download's records are gone, and the next install check of 2.0.0 (a restart, a located folder) finds
// the files in place and keeps 2.0.0.
TEST_F(RepairPreDownloadTest, APackageInstallRecordsItsVersionAndUsesUpThePreDownloadAsAFinishedUpdateDoes) {
  StartInstall();
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  ASSERT_EQ(CacheFile::ReadGameInstallVer(), u"1.0.0");
  Files v2 = kFiles;
  v2["a.bin"] = Bytes(41000, 11);
  v2["sub/new.dat"] = Bytes(9000, 12);
  cdn_.Build("2.0.0", v2);
  const std::string url2 = server_->Url() + "/cdn/2.0.0/pc/resource.txt";

  rm_->Start(RootText(), {url2}, 4);
  ASSERT_EQ(listener_.WaitFor({kPreSize}), kPreSize);
  WaitUntilIdle();
  rm_->CheckGameResource(CResourceManager::kCheckRun);
  ASSERT_EQ(listener_.WaitFor({kPreComplete}), kPreComplete);
  ASSERT_EQ(listener_.Since(listener_.Count() - 1).back().second, "0 success");
  WaitUntilIdle();
  // What the main window records of a finished pre-download.
  CacheFile::WritePreDownloadInstallation(1);
  CacheFile::WritePreDownloadVer(u"2.0.0");
  ASSERT_TRUE(fs::exists(Root() / "preversion.txt"));
  ASSERT_TRUE(fs::exists(Root() / "prodownloadinfo.txt"));

  // 2.0.0 is published; the packages are installed.
  CacheFile::WriteCurrentVersion(u"2.0.0");
  GameInstall installer;
  const auto install = InstallPackages(installer);
  ASSERT_TRUE(install) << "the install never answered";
  ASSERT_EQ(*install, std::make_pair(true, std::string("success")));
  EXPECT_EQ(installer.GameRoot(), RootText());
  ASSERT_TRUE(resources::RecordFinishedInstall(u"2.0.0"));

  EXPECT_TRUE(SameFiles(ReadTree(Game()), v2));
  EXPECT_EQ(CacheFile::ReadGameInstallVer(), u"2.0.0");
  EXPECT_EQ(CacheFile::ReadDownloadVersion(), u"2.0.0");
  EXPECT_EQ(CacheFile::ReadDownloadStatus(), 1);
  EXPECT_EQ(CacheFile::ReadPreDownloadInstallation(), 0);
  EXPECT_EQ(CacheFile::ReadPreDownloadVer(), u"");
  for (const char* record : {"preversion.txt", "prodownloadinfo.txt", "predownloadplan.txt", "precacheversion.txt"})
    EXPECT_FALSE(fs::exists(Root() / record)) << record;
  uint64_t size = 0;
  for (const auto& [path, bytes] : v2) size += bytes.size();
  EXPECT_EQ(resources::InstalledManifestSize(RootText()), size);

  // The next install check of 2.0.0 downloads nothing and keeps the installed version.
  server_->Control("cdn", "reset");
  rm_->Start(RootText(), {url2}, 1);
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE, CResourceManager::MSG_DOWNLOAD_SIZE, kDownloadError}),
            CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  EXPECT_EQ(CacheFile::ReadGameInstallVer(), u"2.0.0");
  EXPECT_TRUE(SameFiles(ReadTree(Game()), v2));
}

// A folder's list against its own files and against the configured version's manifest: whole, damaged (the
// repair) or another version (the update), and the version the folder holds, whatever version the
// settings last recorded for another folder.
TEST_F(RepairPreDownloadTest, AFolderIsJudgedByItsOwnListNotByTheLastInstalledVersion) {
  StartInstall();
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  Files v2 = kFiles;
  v2["a.bin"] = Bytes(41000, 11);
  v2.erase("empty");
  v2["c.bin"] = Bytes(3000, 12);
  cdn_.Build("2.0.0", v2, "1.0.0");
  const fs::path v1Root = dir_.path() / "v1";
  fs::copy(Root(), v1Root, fs::copy_options::recursive);
  // A folder of 2.0.0, updated by the launcher.
  CacheFile::WriteCurrentVersion(u"2.0.0");
  ASSERT_TRUE(rm_->Start(RootText(), {server_->Url() + "/cdn/2.0.0/pc/resource.txt"}, CResourceManager::kModeInstall));
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE}), CResourceManager::MSG_DOWNLOAD_SIZE);
  WaitUntilIdle();
  rm_->CreateEmptyResourceFiles();
  rm_->CheckGameResource(CResourceManager::kCheckRun);
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  ASSERT_TRUE(SameFiles(ReadTree(Game()), v2));
  const fs::path v2Root = dir_.path() / "v2";
  fs::copy(Root(), v2Root, fs::copy_options::recursive);

  using resources::FolderHolds;
  enum class Disk { kIntact, kFileResized, kFileMissing };
  struct Row {
    const char* name;
    const fs::path* folder;  // a copy of the folder of this version
    Disk disk;
    const char16_t* configured;
    const char16_t* lastInstalled;  // what the settings name as installed (another folder's version)
    FolderHolds holds;
    const char16_t* version;  // the version the folder holds
  };
  const Row rows[] = {
      {"1.0.0 intact, 1.0.0 configured", &v1Root, Disk::kIntact, u"1.0.0", u"2.0.0", FolderHolds::kWhole, u"1.0.0"},
      {"1.0.0 with a file cut, 1.0.0 configured", &v1Root, Disk::kFileResized, u"1.0.0", u"2.0.0",
       FolderHolds::kDamaged, u"1.0.0"},
      {"1.0.0 with a file missing, 1.0.0 configured", &v1Root, Disk::kFileMissing, u"1.0.0", u"2.0.0",
       FolderHolds::kDamaged, u"1.0.0"},
      {"1.0.0 intact, 2.0.0 configured", &v1Root, Disk::kIntact, u"2.0.0", u"2.0.0", FolderHolds::kAnotherVersion,
       u"1.0.0"},
      {"1.0.0 with a file cut, 2.0.0 configured", &v1Root, Disk::kFileResized, u"2.0.0", u"2.0.0",
       FolderHolds::kAnotherVersion, u"1.0.0"},
      {"2.0.0 intact, 2.0.0 configured", &v2Root, Disk::kIntact, u"2.0.0", u"1.0.0", FolderHolds::kWhole, u"2.0.0"},
      {"2.0.0 with a file missing, 2.0.0 configured", &v2Root, Disk::kFileMissing, u"2.0.0", u"1.0.0",
       FolderHolds::kDamaged, u"2.0.0"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path root = dir_.path() / ("row" + std::to_string(n++));
    fs::copy(*row.folder, root, fs::copy_options::recursive);
    if (row.disk == Disk::kFileResized) fs::resize_file(root / "game/sub/b.txt", 10);
    if (row.disk == Disk::kFileMissing) fs::remove(root / "game/a.bin");
    CacheFile::WriteCurrentVersion(row.configured);
    CacheFile::WriteGameInstallVer(row.lastInstalled);
    const CString rootText = Utf8ToUtf16(root.string());
    // No run of this process has read the copy's list yet: what it holds is not known, and is never guessed.
    EXPECT_FALSE(resources::RootVersion(rootText).Version().has_value()) << "before the check";
    WaitUntilIdle();
    ASSERT_TRUE(rm_->Start(rootText, {server_->Url() + "/cdn/" + Utf16ToUtf8(row.configured) + "/pc/resource.txt"},
                           CResourceManager::kModeInstall));
    ASSERT_NE(listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE, CResourceManager::MSG_COMPLETE}), -1);
    WaitUntilIdle();
    const std::optional<FolderHolds> holds = rm_->FolderHoldsFound();
    ASSERT_TRUE(holds.has_value());
    EXPECT_EQ(static_cast<int>(*holds), static_cast<int>(row.holds));
    EXPECT_EQ(Utf16ToUtf8(resources::RootVersion(rootText).Version().value_or(u"<not known>")), Utf16ToUtf8(row.version))
        << "after the check";
  }
}

// A note of the user's named like one of the launcher's records is no record: every run that reads, writes or
// removes that record leaves the note byte for byte, and the installed list takes in no line of it. A run
// that cannot go without writing its record there is refused, naming the note.
TEST_F(RepairPreDownloadTest, AUsersNoteNamedLikeARecordIsLeftAsItIsByEveryRun) {
  StartInstall();
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  const fs::path installed = dir_.path() / "installed";
  fs::copy(Root(), installed, fs::copy_options::recursive);
  Files v2 = kFiles;
  v2["a.bin"] = Bytes(41000, 11);
  cdn_.Build("2.0.0", v2);
  const std::string url2 = server_->Url() + "/cdn/2.0.0/pc/resource.txt";

  enum class Run { kInstall, kUpdate, kLocate, kRepair, kPreDownload, kPackageInstall };
  enum class End { kDone, kRefused };  // refused: the run's report names the note
  // A note of one line without its end whose eight digits look like a digest's: it names no file of the
  // game, so it is no record cut short.
  const std::string shortNote = "version=20240315";
  struct Row {
    std::vector<const char*> records;  // a note at each; a refusal names every one
    Run run;
    End end;
    const std::string* note = nullptr;  // the note, when not the one of a whole line
  };
  const Row rows[] = {
      {{"cacheversion.txt"}, Run::kInstall, End::kDone},
      {{"cacheversion.txt"}, Run::kUpdate, End::kDone},
      {{"cacheversion.txt"}, Run::kLocate, End::kDone},
      {{"cacheversion.txt"}, Run::kRepair, End::kDone},
      {{"version.txt"}, Run::kRepair, End::kRefused},
      {{"precacheversion.txt"}, Run::kInstall, End::kDone},
      {{"precacheversion.txt"}, Run::kUpdate, End::kDone},
      {{"precacheversion.txt"}, Run::kPreDownload, End::kDone},
      {{"predownloadplan.txt"}, Run::kInstall, End::kDone},
      {{"predownloadplan.txt"}, Run::kUpdate, End::kDone},
      {{"predownloadplan.txt"}, Run::kPreDownload, End::kRefused},
      {{"prodownloadinfo.txt"}, Run::kUpdate, End::kDone},
      {{"prodownloadinfo.txt"}, Run::kPreDownload, End::kRefused},
      {{"preversion.txt"}, Run::kUpdate, End::kDone},
      {{"preversion.txt"}, Run::kPreDownload, End::kRefused},
      {{"version.txt"}, Run::kPreDownload, End::kRefused},
      {{"preversion.txt"}, Run::kPackageInstall, End::kRefused},
      {{"version.txt"}, Run::kPackageInstall, End::kRefused},
      {{"predownloadplan.txt", "prodownloadinfo.txt", "preversion.txt"}, Run::kPreDownload, End::kRefused},
      {{"prodownloadinfo.txt", "preversion.txt", "version.txt"}, Run::kPackageInstall, End::kRefused},
      {{"version.txt"}, Run::kRepair, End::kRefused, &shortNote},
      {{"cacheversion.txt"}, Run::kInstall, End::kDone, &shortNote},
      {{"precacheversion.txt"}, Run::kPreDownload, End::kDone, &shortNote},
      {{"preversion.txt"}, Run::kPackageInstall, End::kRefused, &shortNote},
  };
  const char* const runNames[] = {"install", "update", "Locate", "repair", "pre-download", "package install"};
  const std::string wholeLineNote = "my cache notes = keep\r\n";
  for (const Row& row : rows) {
    std::string named;
    for (const char* record : row.records) named += std::string(record) + " ";
    SCOPED_TRACE(named + runNames[static_cast<int>(row.run)] + (row.note ? " " + *row.note : std::string()));
    const std::string& note = row.note ? *row.note : wholeLineNote;
    WaitUntilIdle();
    fs::remove_all(Root());
    if (row.run == Run::kInstall) {
      fs::create_directories(Root());
      CacheFile::WriteGameInstallVer(u"");
    } else {
      fs::copy(installed, Root(), fs::copy_options::recursive);
      CacheFile::WriteGameInstallVer(u"1.0.0");
    }
    // An update to the version pre-downloaded uses up the pre-download's records.
    CacheFile::WritePreDownloadVer(row.run == Run::kUpdate ? u"2.0.0" : u"");
    CacheFile::WriteCurrentVersion(row.run == Run::kUpdate ? u"2.0.0" : u"1.0.0");
    std::vector<fs::path> notes;
    for (const char* record : row.records) notes.push_back(Root() / record);
    const auto writeNotes = [&] {
      for (const fs::path& at : notes) WriteFile(at, note);
    };
    const std::size_t from = listener_.Count();
    std::string ended;  // the report that ended the run
    switch (row.run) {
      case Run::kInstall:
      case Run::kUpdate:
      case Run::kLocate: {
        writeNotes();
        ASSERT_TRUE(rm_->Start(RootText(), {row.run == Run::kUpdate ? url2 : Url()}, CResourceManager::kModeInstall));
        if (listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE, CResourceManager::MSG_COMPLETE}) ==
            CResourceManager::MSG_DOWNLOAD_SIZE) {
          WaitUntilIdle();
          rm_->CreateEmptyResourceFiles();
          rm_->CheckGameResource(CResourceManager::kCheckRun);
          ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE, kDownloadError}), CResourceManager::MSG_COMPLETE);
        }
        EXPECT_TRUE(SameFiles(ReadTree(Game()), row.run == Run::kUpdate ? v2 : kFiles));
        break;
      }
      case Run::kRepair:
        writeNotes();
        WriteFile(Game() / "sub/b.txt", "damaged");
        ASSERT_TRUE(rm_->Start(RootText(), {Url()}, CResourceManager::kModeRepair));
        ASSERT_EQ(listener_.WaitFor({kFixComplete}), kFixComplete);
        ended = listener_.Since(from).back().second;
        if (row.end == End::kDone) {
          EXPECT_EQ(ended, "0 success");
        } else {
          // Refused before any file was checked: the damaged file is still there for a later repair.
          EXPECT_EQ(ReadFile(Game() / "sub/b.txt"), "damaged");
          EXPECT_EQ(rm_->LastRepairError().first, PublicInfo::SAVE_FILE_ERROR);
          EXPECT_NE(Utf16ToUtf8(rm_->LastRepairError().second).find(notes[0].string()), std::string::npos);
        }
        break;
      case Run::kPreDownload:
        writeNotes();
        ASSERT_TRUE(rm_->Start(RootText(), {url2}, CResourceManager::kModePreDownload));
        // Refused at its start, before any sizing, when there is no installed list to build on.
        if (listener_.WaitFor({kPreSize, kPreComplete}) == kPreSize) {
          WaitUntilIdle();
          rm_->CheckGameResource(CResourceManager::kCheckRun);
          ASSERT_EQ(listener_.WaitFor({kPreComplete}), kPreComplete);
        }
        ended = listener_.Since(from).back().second;
        if (row.end == End::kDone) {
          EXPECT_EQ(ended, "0 success");
        } else {
          // Kept as the run's cause, which the card names.
          EXPECT_EQ(rm_->LastPreDownloadError().first, PublicInfo::SAVE_FILE_ERROR);
          ended = Utf16ToUtf8(rm_->LastPreDownloadError().second);
        }
        break;
      case Run::kPackageInstall: {
        // The note is put there after a pre-download of 2.0.0 has finished.
        ASSERT_TRUE(rm_->Start(RootText(), {url2}, CResourceManager::kModePreDownload));
        ASSERT_EQ(listener_.WaitFor({kPreSize}), kPreSize);
        WaitUntilIdle();
        rm_->CheckGameResource(CResourceManager::kCheckRun);
        ASSERT_EQ(listener_.WaitFor({kPreComplete}), kPreComplete);
        ASSERT_EQ(listener_.Since(from).back().second, "0 success");
        WaitUntilIdle();
        writeNotes();
        GameInstall installer;
        const auto install = InstallPackages(installer);
        ASSERT_TRUE(install) << "the install never answered";
        EXPECT_FALSE(install->first);
        ended = install->second;
        Files unpacked;  // the installed game, without the packages beside it
        for (const auto& [path, bytes] : ReadTree(Game()))
          if (path.size() < 2 || path.compare(path.size() - 2, 2, ".t") != 0) unpacked[path] = bytes;
        EXPECT_TRUE(SameFiles(unpacked, kFiles));
        break;
      }
    }
    WaitUntilIdle();
    for (const fs::path& at : notes) EXPECT_EQ(ReadFile(at), note) << at;
    if (std::find(notes.begin(), notes.end(), Root() / "version.txt") == notes.end() && fs::exists(Root() / "version.txt")) {
      EXPECT_EQ(ReadFile(Root() / "version.txt").find(note.substr(0, note.find_first_of("\r\n"))), std::string::npos)
          << ReadFile(Root() / "version.txt");
    }
    // One refusal names every note in the way, so that one move of them all lets the next try through.
    for (const fs::path& at : row.end == End::kRefused ? notes : std::vector<fs::path>()) {
      EXPECT_NE(ended.find(at.string()), std::string::npos) << ended;
    }
  }
}

// The space the game needs, as the page is told it before each run, counts whole blocks of the game folder's
// file system: a file under a block takes a block. The bytes to fetch stay bytes.
TEST_F(RepairPreDownloadTest, TheSpaceAGameNeedsCountsWholeBlocks) {
  const uint64_t block = platform::BlockSizeNear(Game().string());
  ASSERT_GT(block, 2u);
  // One byte, half a block, a block, a block and a byte, nothing: 5 blocks once written. Alike bytes pack
  // small, so each package lies under a block.
  Files small = {{"one", "1"},
                 {"half", std::string(block / 2, 'h')},
                 {"sub/block", std::string(block, 'b')},
                 {"sub/deep/more", std::string(block + 1, 'm')},
                 {"empty", ""}};
  cdn_.Build("3.0.0", small);
  small["two"] = "2";
  cdn_.Build("4.0.0", small);
  int64_t packed = 0;
  for (const auto& [path, range] : cdn_.Ranges("4.0.0")) {
    ASSERT_LT(static_cast<uint64_t>(range.second), block) << path;
    packed += range.second;
  }
  auto url = [&](const char* version) { return server_->Url() + "/cdn/" + version + "/pc/resource.txt"; };

  // The install dialog's size and the free-space check.
  rm_->Start(RootText(), {url("3.0.0")}, CResourceManager::kModeInstall);
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE}), CResourceManager::MSG_DOWNLOAD_SIZE);
  EXPECT_EQ(listener_.whole(), static_cast<int64_t>(5 * block)) << "install check";
  WaitUntilIdle();
  rm_->CreateEmptyResourceFiles();
  rm_->CheckGameResource(CResourceManager::kCheckRun);
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  // The size chip: what the disk holds of the installed files.
  EXPECT_EQ(resources::InstalledDiskSize(RootText()), DiskHolds(Game()));
  EXPECT_EQ(resources::InstalledDiskSize(Utf8ToUtf16((dir_.path() / "none").string())), std::nullopt);

  // The size an update check reports is the new version's, whole.
  std::size_t start = listener_.Count();
  rm_->Start(RootText(), {url("4.0.0")}, CResourceManager::kModeUpdate);
  ASSERT_EQ(listener_.WaitFor({kDetected}), kDetected);
  WaitUntilIdle();
  EXPECT_EQ(listener_.Since(start).back(), std::make_pair(kDetected, "1 " + std::to_string(6 * block)));

  // The pre-download card: every package a file of its own; the progress still counts bytes to fetch.
  start = listener_.Count();
  rm_->Start(RootText(), {url("4.0.0")}, CResourceManager::kModePreDownload);
  ASSERT_EQ(listener_.WaitFor({kPreSize}), kPreSize);
  EXPECT_EQ(listener_.Since(start).back(), std::make_pair(kPreSize, "1 " + std::to_string(packed)));
  EXPECT_EQ(rm_->m_preDownloadDiskSize.load(), 5 * block);
  WaitUntilIdle();
  rm_->CheckGameResource(CResourceManager::kCheckRun);
  ASSERT_EQ(listener_.WaitFor({kPreComplete}), kPreComplete);
  WaitUntilIdle();
}

// A finished install leaves a pre-download of another version as it is, and an unknown version records
// nothing.
TEST(InstallRecord, OnlyThePreDownloadOfTheInstalledVersionIsUsedUp) {
  testsupport::IsolatedHome home;
  SetDataFolderProductName(kProductName);
  fs::create_directories(Utf16ToUtf8(GetAppDataFolder()));
  CacheFile::WriteGameInstallVer(u"1.0.0");
  CacheFile::WriteDownloadStatus(2);
  CacheFile::WritePreDownloadInstallation(1);
  CacheFile::WritePreDownloadVer(u"3.0.0");

  EXPECT_FALSE(resources::RecordFinishedInstall(u""));
  EXPECT_EQ(CacheFile::ReadGameInstallVer(), u"1.0.0");
  EXPECT_EQ(CacheFile::ReadDownloadStatus(), 2);

  ASSERT_TRUE(resources::RecordFinishedInstall(u"2.0.0"));
  EXPECT_EQ(CacheFile::ReadGameInstallVer(), u"2.0.0");
  EXPECT_EQ(CacheFile::ReadDownloadVersion(), u"2.0.0");
  EXPECT_EQ(CacheFile::ReadDownloadStatus(), 1);
  EXPECT_EQ(CacheFile::ReadPreDownloadInstallation(), 1);
  EXPECT_EQ(CacheFile::ReadPreDownloadVer(), u"3.0.0");

  ASSERT_TRUE(resources::RecordFinishedInstall(u"3.0.0"));
  EXPECT_EQ(CacheFile::ReadGameInstallVer(), u"3.0.0");
  EXPECT_EQ(CacheFile::ReadPreDownloadInstallation(), 0);
  EXPECT_EQ(CacheFile::ReadPreDownloadVer(), u"");
}

}  // namespace

namespace {

// What the run of the install is doing when another request comes in.
enum class Held { kRunning, kPaused, kParked, kFinished };
enum class Request { kUninstall, kRepair, kPreDownload, kInstallCheck, kUpdateCheck };

const char* Name(Held held) {
  switch (held) {
    case Held::kRunning: return "running";
    case Held::kPaused: return "paused";
    case Held::kParked: return "parked after an error";
    case Held::kFinished: return "finished";
  }
  return "?";
}

const char* Name(Request request) {
  switch (request) {
    case Request::kUninstall: return "uninstall";
    case Request::kRepair: return "repair";
    case Request::kPreDownload: return "pre-download";
    case Request::kInstallCheck: return "install check";
    case Request::kUpdateCheck: return "update check";
  }
  return "?";
}

class RunStateTest : public RepairPreDownloadTest {
 protected:
  void TearDown() override {
    server_->Control("cdn", "reset");
    rm_->EndRun();
    RepairPreDownloadTest::TearDown();
  }

  // Brings a fresh install into the state; false (with a failure) when it does not get there.
  void Hold(Held held) {
    fs::remove_all(Root());
    CacheFile::WriteCurrentVersion(u"1.0.0");  // an uninstall of the row before forgets them
    CacheFile::WriteGamePath(RootText());
    server_->Control("cdn", "reset");
    if (held == Held::kRunning || held == Held::kPaused) {
      server_->Control("cdn", "fault", R"({"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "throttle": 20000, "count": -1})");
    } else if (held == Held::kParked) {
      server_->Control("cdn", "fault", R"({"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "status": 500, "count": -1})");
    }
    StartInstall();
    switch (held) {
      case Held::kRunning:
        ASSERT_TRUE(WaitUntil([&] { return listener_.downloaded() != 0; })) << "the install never transferred";
        ASSERT_EQ(rm_->GetRunState(), CResourceManager::RunState::kTransferring);
        break;
      case Held::kPaused:
        ASSERT_TRUE(WaitUntil([&] { return listener_.downloaded() != 0; })) << "the install never transferred";
        rm_->Stop(1);
        ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_STOPPED}), CResourceManager::MSG_STOPPED);
        ASSERT_EQ(rm_->GetRunState(), CResourceManager::RunState::kPaused);
        break;
      case Held::kParked:
        ASSERT_EQ(listener_.WaitFor({kDownloadError}), kDownloadError);
        ASSERT_EQ(rm_->GetRunState(), CResourceManager::RunState::kParkedAfterError);
        break;
      case Held::kFinished:
        ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
        WaitUntilIdle();
        ASSERT_EQ(rm_->GetRunState(), CResourceManager::RunState::kIdle);
        break;
    }
  }

  // Makes the request; the event that answers it is the one the row names.
  void Ask(Request request) {
    switch (request) {
      case Request::kUninstall: {
        CUninstallGame uninstaller;
        std::promise<bool> done;
        // With the configured version's list, as the launcher asks: a paused run's files are told apart by it.
        uninstaller.StartUninstallGame([&](bool ok) { done.set_value(ok); }, {Url()});
        auto result = done.get_future();
        ASSERT_TRUE(testsupport::Arrives(result)) << "the uninstall never answered";
        listener_.Record(kUninstalled, result.get() ? "1" : "0");
        break;
      }
      case Request::kRepair:
        rm_->Start(RootText(), {Url()}, 3);
        break;
      case Request::kPreDownload:
        rm_->Start(RootText(), {Url()}, 4);
        break;
      case Request::kInstallCheck:
        rm_->Start(RootText(), {Url()}, 1);
        break;
      case Request::kUpdateCheck:
        rm_->StartUpdate({Url()}, 5);
        break;
    }
  }

  template <typename F>
  static bool WaitUntil(F done, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Events of one kind from a position on.
  std::vector<std::string> Reports(std::size_t from, int event) {
    std::vector<std::string> texts;
    for (const auto& [e, text] : listener_.Since(from)) {
      if (e == event) texts.push_back(text);
    }
    return texts;
  }
};

// Every request against every state of a running install: what a transfer into the folder refuses, what
// ends a paused or parked run first (with its one MSG_STOPPED), and the one report each request gets.
TEST_F(RunStateTest, EachRequestIsAllowedOrRefusedByTheStateOfTheRun) {
  struct Row {
    Held held;
    Request request;
    bool allowed;
    int report;          // the request's one answer
    std::string prefix;  // its text begins so
  };
  // A start refused as busy hears that, with its mode, and no failure.
  const std::vector<Row> rows = {
      {Held::kRunning, Request::kUninstall, false, kUninstalled, "0"},
      {Held::kRunning, Request::kRepair, false, kBusyRefused, "3"},
      {Held::kRunning, Request::kPreDownload, false, kBusyRefused, "4"},
      {Held::kRunning, Request::kInstallCheck, false, kBusyRefused, "1"},
      {Held::kRunning, Request::kUpdateCheck, false, kBusyRefused, "5"},
      {Held::kPaused, Request::kUninstall, true, kUninstalled, "1"},
      {Held::kPaused, Request::kRepair, true, kFixComplete, "0 success"},
      // A first install that has not ended leaves no installed list to build on: the pre-download ends it and
      // is refused.
      {Held::kPaused, Request::kPreDownload, true, kPreComplete, "1 no installed game to pre-download for"},
      {Held::kPaused, Request::kInstallCheck, false, kBusyRefused, "1"},
      {Held::kPaused, Request::kUpdateCheck, false, kBusyRefused, "5"},
      {Held::kParked, Request::kUninstall, true, kUninstalled, "1"},
      {Held::kParked, Request::kRepair, true, kFixComplete, "0 success"},
      // A first install that has not ended leaves no installed list to build on: the pre-download ends it and
      // is refused.
      {Held::kParked, Request::kPreDownload, true, kPreComplete, "1 no installed game to pre-download for"},
      {Held::kParked, Request::kInstallCheck, false, kBusyRefused, "1"},
      {Held::kParked, Request::kUpdateCheck, false, kBusyRefused, "5"},
      {Held::kFinished, Request::kUninstall, true, kUninstalled, "1"},
      {Held::kFinished, Request::kRepair, true, kFixComplete, "0 No need to repair"},
      {Held::kFinished, Request::kPreDownload, true, kPreSize, "1 "},
      {Held::kFinished, Request::kInstallCheck, true, CResourceManager::MSG_COMPLETE, ""},
      {Held::kFinished, Request::kUpdateCheck, true, kDetected, "0 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(Name(row.held)) + " x " + Name(row.request));
    Hold(row.held);
    if (HasFatalFailure()) return;
    const CResourceManager::RunState before = rm_->GetRunState();
    const std::size_t start = listener_.Count();
    // A request that may run gets the CDN at full speed; a running install keeps its slow one, so that it
    // still transfers when the request comes.
    if (row.held != Held::kRunning) server_->Control("cdn", "reset");
    Ask(row.request);
    if (HasFatalFailure()) return;
    ASSERT_NE(listener_.WaitFor({row.report}), -1) << "no answer";
    std::size_t stopped = 0;
    if (!row.allowed) {
      EXPECT_EQ(rm_->GetRunState(), before) << "a refused request changed the run";
      stopped = Reports(start, CResourceManager::MSG_STOPPED).size();
    }
    // Drain: the CDN answers at full speed again, whatever still runs ends, and only then the reports count.
    server_->Control("cdn", "reset");
    if (row.held == Held::kRunning) {
      ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE)
          << "the running install was disturbed";
    }
    if (row.report == kFixComplete && row.allowed) {
      ASSERT_TRUE(WaitUntil([&] { return !Reports(start, kFixComplete).empty(); })) << "the repair never ended";
    }
    rm_->EndRun();
    WaitUntilIdle();
    const std::vector<std::string> answers = Reports(start, row.report);
    ASSERT_EQ(answers.size(), 1u) << "the request's answer came " << answers.size() << " times";
    EXPECT_EQ(answers[0].rfind(row.prefix, 0), 0u) << answers[0];
    // An ended paused or parked run said so once; a refused request left it alone.
    if (row.allowed) stopped = Reports(start, CResourceManager::MSG_STOPPED).size();
    const bool endsTheRun = row.allowed && (row.held == Held::kPaused || row.held == Held::kParked);
    EXPECT_EQ(stopped, endsTheRun ? 1u : 0u);
    if (row.held == Held::kFinished || row.held == Held::kRunning) {
      EXPECT_TRUE(Reports(start, kDownloadError).empty()) << "a failure was reported";
    }
    if (!row.allowed) {
      EXPECT_TRUE(Reports(start, kFixComplete).empty() && Reports(start, kPreComplete).empty())
          << "a refused start was reported as a failed run";
    }
  }
}

// A press names the run it is for: the manager acts on it only while that run is the current one, and a
// restart only while that run rests paused; any other press changes nothing.
TEST_F(RunStateTest, APressActsOnlyOnTheRunItNames) {
  enum class Press { kStop, kRestart };
  enum class Named { kCurrent, kEarlier, kNone };
  struct Row {
    const char* name;
    Held held;
    Press press;
    Named named;
    bool acts;
    CResourceManager::RunState after;
  };
  using RS = CResourceManager::RunState;
  const Row rows[] = {
      {"restart of the paused run", Held::kPaused, Press::kRestart, Named::kCurrent, true, RS::kTransferring},
      {"restart naming an earlier run", Held::kPaused, Press::kRestart, Named::kEarlier, false, RS::kPaused},
      {"restart naming no run", Held::kPaused, Press::kRestart, Named::kNone, false, RS::kPaused},
      {"restart of a run that transfers", Held::kRunning, Press::kRestart, Named::kCurrent, false, RS::kTransferring},
      {"restart of a run that ended", Held::kFinished, Press::kRestart, Named::kCurrent, false, RS::kIdle},
      {"pause of the run", Held::kRunning, Press::kStop, Named::kCurrent, true, RS::kPaused},
      {"pause naming an earlier run", Held::kRunning, Press::kStop, Named::kEarlier, false, RS::kTransferring},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Hold(row.held);
    if (HasFatalFailure()) return;
    const CResourceManager::RunId current = rm_->CurrentRun();
    ASSERT_NE(current, resources::kNoRun);
    const CResourceManager::RunId named =
        row.named == Named::kCurrent ? current : row.named == Named::kEarlier ? current - 1 : resources::kNoRun;
    const bool acted = row.press == Press::kStop ? rm_->Stop(1, named) : rm_->Restart(named);
    EXPECT_EQ(acted, row.acts);
    EXPECT_EQ(rm_->GetRunState(), row.after);
    // Drain: whatever transfers ends at full speed, a paused run is ended.
    server_->Control("cdn", "reset");
    if (rm_->GetRunState() == RS::kTransferring) {
      ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
    }
    if (row.press == Press::kStop && row.acts) {
      ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_STOPPED}), CResourceManager::MSG_STOPPED);
    }
    rm_->EndRun();
    WaitUntilIdle();
  }
}

// Every report names the run it belongs to: the run's own ends and failures name it, and the end of a paused
// run that a repair's start ended names that run, not the repair that follows it.
TEST_F(RunStateTest, EachReportNamesTheRunItBelongsTo) {
  enum class Then { kDrain, kEnd, kRepair };
  struct Row {
    const char* name;
    Held held;
    Then then;
    int ownEnd;  // the held run's last report
  };
  const Row rows[] = {
      {"a transfer that completes", Held::kRunning, Then::kDrain, CResourceManager::MSG_COMPLETE},
      {"a paused run ended", Held::kPaused, Then::kEnd, CResourceManager::MSG_STOPPED},
      {"a parked run ended", Held::kParked, Then::kEnd, CResourceManager::MSG_STOPPED},
      {"a paused run a repair ends", Held::kPaused, Then::kRepair, CResourceManager::MSG_STOPPED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t start = listener_.Count();
    Hold(row.held);
    if (HasFatalFailure()) return;
    const resources::RunId held = rm_->CurrentRun();
    ASSERT_NE(held, resources::kNoRun);
    server_->Control("cdn", "reset");
    std::size_t repairFrom = 0;
    switch (row.then) {
      case Then::kDrain:
        ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
        break;
      case Then::kEnd:
        ASSERT_TRUE(rm_->EndRun());
        break;
      case Then::kRepair:
        repairFrom = listener_.Count();
        ASSERT_TRUE(rm_->Start(RootText(), {Url()}, CResourceManager::kModeRepair));
        ASSERT_EQ(listener_.WaitFor({kFixComplete}), kFixComplete);
        break;
    }
    WaitUntilIdle();
    const std::vector<std::pair<int, resources::RunId>> named = listener_.RunsSince(start);
    bool ownEndSeen = false;
    for (std::size_t i = 0; i < named.size(); ++i) {
      const auto [event, run] = named[i];
      const bool repairs = row.then == Then::kRepair && start + i >= repairFrom && event != row.ownEnd;
      if (repairs) {
        EXPECT_NE(run, held) << "event " << event << " of the repair names the run it ended";
        EXPECT_EQ(run, rm_->CurrentRun()) << "event " << event << " names no run of this test";
      } else {
        EXPECT_EQ(run, held) << "event " << event << " names another run";
      }
      ownEndSeen = ownEndSeen || event == row.ownEnd;
    }
    EXPECT_TRUE(ownEndSeen) << "the held run's end was not reported";
    rm_->EndRun();
    WaitUntilIdle();
  }
}

// Run by hand under ThreadSanitizer too (-DQUOR_TSAN=ON): an update check asked for while a throttled
// install transfers is refused as busy without touching the lists the transfer threads read, and the
// install still ends with exactly one report.
TEST_F(RunStateTest, AnUpdateCheckDuringAThrottledInstallLeavesItOneEndReport) {
  Hold(Held::kRunning);
  if (HasFatalFailure()) return;
  const std::size_t start = listener_.Count();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(rm_->StartUpdate({Url()}, CResourceManager::kModeUpdate));
  EXPECT_EQ(Reports(start, kBusyRefused), std::vector<std::string>(3, "5"));
  server_->Control("cdn", "reset");
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE}), CResourceManager::MSG_COMPLETE);
  WaitUntilIdle();
  EXPECT_EQ(Reports(start, CResourceManager::MSG_COMPLETE).size(), 1u);
  EXPECT_TRUE(Reports(start, kDownloadError).empty()) << "a failure was reported";
  EXPECT_TRUE(Reports(start, kDetected).empty());
  EXPECT_TRUE(SameFiles(ReadTree(Game()), kFiles));
}

// A repair stopped in the middle of its download ends with one report, a failure, whether it was
// stopped outright or paused first and then ended.
TEST_F(RunStateTest, ARepairStoppedMidwayReportsOnce) {
  for (const bool pauseFirst : {false, true}) {
    SCOPED_TRACE(pauseFirst ? "paused, then ended" : "stopped");
    Hold(Held::kFinished);
    if (HasFatalFailure()) return;
    WriteFile(Game() / "a.bin", "damaged");
    server_->Control("cdn", "fault", R"({"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "throttle": 5000, "count": -1})");
    const std::size_t start = listener_.Count();
    rm_->Start(RootText(), {Url()}, 3);
    ASSERT_TRUE(WaitUntil([&] { return rm_->GetRunState() == CResourceManager::RunState::kTransferring; }))
        << "the repair never began to download";
    if (pauseFirst) {
      rm_->Stop(1);
      ASSERT_EQ(rm_->GetRunState(), CResourceManager::RunState::kPaused);
      EXPECT_TRUE(rm_->EndRun());
    } else {
      rm_->Stop(0);
    }
    ASSERT_EQ(listener_.WaitFor({kFixComplete}), kFixComplete);
    server_->Control("cdn", "reset");
    WaitUntilIdle();
    EXPECT_EQ(Reports(start, kFixComplete), std::vector<std::string>{"1 repair stopped"});
    EXPECT_EQ(rm_->GetRunState(), CResourceManager::RunState::kIdle);
    GameRootLock::Outcome outcome;
    EXPECT_NE(GameRootLock::TryAcquire(RootText(), GameRootLock::Holder::kUninstall, &outcome), nullptr) << "the stopped repair still holds the root";
  }
}

}  // namespace
