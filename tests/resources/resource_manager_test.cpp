// The resource manager's install, update-check and update runs against the development CDN, with game
// versions made by the fixture generator, real part files and the real patch tool.
#include "resources/resource_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/cache_file.h"
#include "core/folders.h"
#include "download/decompress_pool.h"
#include "download/downloader_task_dispatcher.h"
#include "engine_idle.h"
#include "platform/disk_blocks.h"
#include "resource_test_env.h"
#include "resources/game_root_lock.h"
#include "resources/install_record.h"
#include "resources/resource_serializer.h"
#include "wait_until.h"

namespace {

using namespace restest;
using namespace std::chrono_literals;

// Typed listener calls, recorded beside the message numbers.
constexpr int kDetectNone = 1000;
constexpr int kDetectUpdate = 1001;
constexpr int kError = 1002;
constexpr int kBusyRefused = 1003;

class Listener : public CResourceManager::IObserver {
 public:
  // Waits for the next event of the set after the last one waited for; -1 after the timeout.
  int WaitFor(std::set<int> wanted, std::chrono::seconds timeout = 60s) {
    std::unique_lock<std::mutex> lock(mutex_);
    int found = -1;
    cv_.wait_for(lock, timeout, [&] {
      for (std::size_t i = cursor_; i < events_.size(); ++i) {
        if (wanted.count(events_[i])) {
          cursor_ = i + 1;
          found = events_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  bool Saw(int event) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count(events_.begin(), events_.end(), event) > 0;
  }
  std::vector<int> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  RequestDownloadTotalSizeNoticeInfo SizeNotice() {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
  }
  std::vector<std::pair<int, std::string>> Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  int64_t downloaded() const { return downloaded_; }

  void OnResourceMessage(resources::RunId, int message, ResourceManagerProgressInfoBase* info) override {
    std::unique_ptr<ResourceManagerProgressInfoBase> owned(info);
    if (auto* size = dynamic_cast<RequestDownloadTotalSizeNoticeInfo*>(info)) {
      std::lock_guard<std::mutex> lock(mutex_);
      size_ = *size;
    }
    if (auto* progress = dynamic_cast<ResourceManagerUpdateProgressInfo*>(info)) downloaded_ = progress->downloaded;
    if (message == CResourceManager::MSG_DOWNLOAD_PROGRESS || message == CResourceManager::MSG_DECOMPRESS_PROGRESS) {
      OnProgressMessage();
      return;
    }
    Record(message);
  }
  void DetectUpdatesRet(resources::RunId, bool needUpdate, uint64_t) override { Record(needUpdate ? kDetectUpdate : kDetectNone); }
  void DownloadError(resources::RunId, const PublicInfo::DOWNLOAD_RETURN_TYPE& code, const CString& text) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      errors_.emplace_back(code, Utf16ToUtf8(text));
    }
    Record(kError);
  }
  void OnResourceMessageCopy(int, ResourceManagerProgressInfoBase*) override {}
  void OnResourceCheckProgress(resources::RunId, int, uint64_t, uint64_t, double, double) override {}
  void FixGameComplete(resources::RunId, PublicInfo::FIX_GAME_COMPLETE_ERROR_CODE, CString) override {}
  void OnPreDownloadProgress(resources::RunId, int64_t, int64_t) override {}
  void OnPreDownloadStatus(resources::RunId) override {}
  void OnPreDownloadComplete(resources::RunId, int, CString) override {}
  void PreDownloadPause(resources::RunId) override {}
  void OnPreDownloadSize(resources::RunId, bool, int64_t) override {}
  void StartRefusedBusy(int) override { Record(kBusyRefused); }

 protected:
  virtual void OnProgressMessage() {}
  // Every recorded event, on the thread that tells it, before a waiter can see it.
  virtual void OnEvent(int) {}

 private:
  void Record(int event) {
    OnEvent(event);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
    }
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> events_;
  std::size_t cursor_ = 0;
  RequestDownloadTotalSizeNoticeInfo size_;
  std::vector<std::pair<int, std::string>> errors_;
  std::atomic<int64_t> downloaded_{0};
};

// Keys as the fixture generator writes them.
std::string Key(const std::string& path) {
  std::string key = path;
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

class ResourceRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::StartBrowserUiThreadOnce();
    SetDataFolderProductName(kProductName);
    fs::create_directories(Utf16ToUtf8(GetAppDataFolder()));  // where the settings file lives
    rm_->SetTuning(RunTuning(), 200ms);
    GetDecompressSettings().patchToolPath = BinPath("hpatchz");
    rm_->m_observer = &listener_;
  }

  void TearDown() override {
    rm_->m_observer = nullptr;
    // The engine's threads outlive the test; let the last one leave its loop before the process may end.
    WaitUntilIdle();
    std::this_thread::sleep_for(50ms);
  }

  static DownloadTuning RunTuning() {
    DownloadTuning tuning = ShortRunTuning();
    tuning.noDataLimit = 5000ms;
    tuning.splitPartSize = 65536;  // files above 64 KiB are fetched in parts
    tuning.combineLimit = 262144;
    return tuning;
  }

  void Serve() { server_ = std::make_unique<testsupport::DevServer>(cdn_.Cdn().string(), "main"); }

  std::string ManifestUrl(const std::string& version) const {
    return server_->Url() + "/cdn/" + version + "/pc/resource.txt";
  }
  fs::path Root() const { return dir_.path() / "root"; }
  fs::path Game() const { return Root() / "game"; }
  CString RootText() const { return Utf8ToUtf16(Root().string()); }

  // The drain: once no download thread is left, no report of the run can follow.
  void WaitUntilIdle() {
    if (!testsupport::WaitUntilEngineIdle()) ADD_FAILURE() << "the download threads never left";
  }

  // What the main window does when the page starts the download: it waits for the engine to finish the
  // manifest run first.
  void Continue() {
    WaitUntilIdle();
    rm_->CreateEmptyResourceFiles();
    rm_->SetRunMode(CResourceManager::kModeInstall);
    rm_->CheckGameResource(CResourceManager::kCheckRun);
  }

  // An install run to its end: MSG_COMPLETE, MSG_MANIFEST_FAILED, MSG_LOCAL_MANIFEST_DAMAGED or kError.
  int Install(const std::string& version) {
    CacheFile::WriteCurrentVersion(Utf8ToUtf16(version));
    rm_->Start(RootText(), {ManifestUrl(version)}, 1);
    int event = listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE, CResourceManager::MSG_MANIFEST_FAILED,
                                   CResourceManager::MSG_LOCAL_MANIFEST_DAMAGED, CResourceManager::MSG_COMPLETE,
                                   kError});
    if (event == CResourceManager::MSG_DOWNLOAD_SIZE) {
      Continue();
      event = listener_.WaitFor({CResourceManager::MSG_COMPLETE, CResourceManager::MSG_MANIFEST_FAILED, kError});
    }
    return event;
  }

  // An update run (check, then download what it found) to its end.
  int Update(const std::string& version) {
    CacheFile::WriteCurrentVersion(Utf8ToUtf16(version));
    rm_->SetGameRoot(RootText());
    rm_->StartUpdate({ManifestUrl(version)}, 5);
    int event = listener_.WaitFor({kDetectUpdate, kDetectNone, CResourceManager::MSG_MANIFEST_FAILED,
                                   CResourceManager::MSG_LOCAL_MANIFEST_DAMAGED});
    if (event == kDetectUpdate || event == kDetectNone) {
      Continue();
      event = listener_.WaitFor({CResourceManager::MSG_COMPLETE, CResourceManager::MSG_MANIFEST_FAILED, kError});
    }
    return event;
  }

  // version.txt holds every file once, in key order, with the file's MD5 and size.
  void ExpectVersionFile(const Files& files) {
    std::istringstream lines(ReadFile(Root() / "version.txt"));
    std::vector<std::string> keys;
    std::string line;
    while (std::getline(lines, line)) {
      ASSERT_FALSE(line.empty());
      ASSERT_EQ(line.back(), '\r');
      line.pop_back();
      const std::size_t first = line.find('='), second = line.find('=', first + 1);
      const std::string key = line.substr(0, first);
      keys.push_back(key);
      std::string path = key;
      std::replace(path.begin(), path.end(), '\\', '/');
      ASSERT_TRUE(files.count(path)) << key;
      EXPECT_EQ(line.substr(first + 1, second - first - 1), Md5Hex(files.at(path))) << key;
      EXPECT_EQ(line.substr(second + 1), std::to_string(files.at(path).size())) << key;
    }
    EXPECT_EQ(keys.size(), files.size());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  }

  // Nothing of a run's work is left in the root.
  void ExpectNoLeftovers() {
    for (const auto& e : fs::recursive_directory_iterator(Root())) {
      const std::string name = e.path().filename().string();
      for (const char* ending : {".t", ".writing", ".diff", ".merge"}) {
        const std::string end = ending;
        EXPECT_FALSE(name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
            << e.path();
      }
    }
    EXPECT_FALSE(fs::exists(Root() / "cacheversion.txt"));
  }

  testsupport::IsolatedHome home_;
  testsupport::TempDir dir_;
  GameCdn cdn_{dir_.path()};
  std::unique_ptr<testsupport::DevServer> server_;
  Listener listener_;
  CResourceManager* rm_ = CResourceManager::GetInstance();
};

const Files kV1 = {
    {"big.bin", Bytes(200000, 1)},  // fetched in parts
    {"sub/b.txt", std::string(5000, 'b')},
    {"sub/deep/c.dat", Bytes(12000, 3)},
    {"empty", ""},
    {"gone.txt", Bytes(20000, 5)},  // removed by version 2
    {"\xC3\xBC" "ber.txt", "unicode name"},
};

Files V2() {
  Files v2 = kV1;
  v2.erase("gone.txt");
  v2["big.bin"].replace(1000, 64, std::string(64, 'x'));  // changed a little: a small patch
  v2["sub/new.dat"] = Bytes(30000, 7);
  return v2;
}

// A download interrupted between two files leaves no part file, only the files its record names finished:
// what is present is theirs, and the next start sizes the download as one that goes on (Resume), not as a new
// install or update of the whole.
TEST_F(ResourceRunTest, ADownloadInterruptedBetweenFilesIsSizedAsGoingOn) {
  Files v2 = kV1;
  v2["big.bin"] = Bytes(200000, 11);
  v2["sub/b.txt"] = std::string(5000, 'B');
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2);
  Serve();
  struct Row {
    const char* name;
    const char* version;
    const Files* files;
    const Files* installed;  // its list and files in place before the run; none for an install
  };
  const Row rows[] = {
      {"an install", "1.0.0", &kV1, nullptr},
      {"an update", "2.0.0", &v2, &kV1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(Root());
    if (row.installed) {
      ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
      WaitUntilIdle();
    }
    // The run wrote "sub/b.txt" and "sub/deep/c.dat" whole and recorded them, then stopped.
    const auto ranges = cdn_.Ranges(row.version);
    std::string record;
    int64_t finished = 0;
    for (const char* path : {"sub/b.txt", "sub/deep/c.dat"}) {
      const std::string& bytes = row.files->at(path);
      WriteFile(Game() / path, bytes);
      record += Key(path) + "=" + Md5Hex(bytes) + "=" + std::to_string(bytes.size()) + "\r\n";
      // A file the installed version has already is no work of the run.
      if (!row.installed || row.installed->at(path) != bytes) finished += ranges.at(Key(path)).second;
    }
    WriteFile(Root() / "cacheversion.txt", record);
    CacheFile::WriteCurrentVersion(Utf8ToUtf16(row.version));
    CacheFile::WriteDownloadVersion(Utf8ToUtf16(row.version));

    rm_->Start(RootText(), {ManifestUrl(row.version)}, 1);
    ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE}), CResourceManager::MSG_DOWNLOAD_SIZE);
    const RequestDownloadTotalSizeNoticeInfo size = listener_.SizeNotice();
    EXPECT_FALSE(size.nothingPresent) << "told as a new download";
    EXPECT_EQ(size.presentSize, finished);
    EXPECT_EQ(size.nothingInstalled, row.installed == nullptr);
    Continue();
    ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE, kError}), CResourceManager::MSG_COMPLETE);
    EXPECT_EQ(ReadTree(Game()), *row.files);
    ExpectNoLeftovers();
  }
}

TEST_F(ResourceRunTest, FirstInstallMatchesTheCdnVersion) {
  cdn_.Build("1.0.0", kV1);
  Serve();
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);

  EXPECT_EQ(ReadTree(Game()), kV1);
  ExpectVersionFile(kV1);
  ExpectNoLeftovers();
  EXPECT_EQ(CacheFile::ReadGameInstallVer(), u"1.0.0");
  int64_t total = 0;
  for (const auto& [path, bytes] : kV1) total += static_cast<int64_t>(bytes.size());
  EXPECT_EQ(CacheFile::ReadGameSize(), total);

  const std::vector<int> events = listener_.Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), CResourceManager::MSG_MANIFEST_REQUESTED);
  EXPECT_EQ(events.back(), CResourceManager::MSG_COMPLETE);
  const RequestDownloadTotalSizeNoticeInfo size = listener_.SizeNotice();
  EXPECT_TRUE(size.nothingPresent);
  EXPECT_EQ(size.presentSize, 0);
  // The space the game takes: each file in whole blocks of the game folder's file system.
  const uint64_t block = platform::BlockSizeNear(Game().string());
  ASSERT_GT(block, 0u);
  uint64_t blocks = 0;
  for (const auto& [path, bytes] : kV1) blocks += (bytes.size() + block - 1) / block;
  EXPECT_EQ(size.wholeSize, static_cast<int64_t>(blocks * block));
  for (const CdnRequest& r : CdnLog(*server_)) EXPECT_EQ(r.path.find("diff.json"), std::string::npos) << "fresh install";
  // The comparison with the disk was timed: the yardstick of the end of a first run's time left.
  EXPECT_GT(rm_->ComparedPace(), 0);
}

TEST_F(ResourceRunTest, UpdateWithWholeFilesFetchesOnlyChangedData) {
  const Files v2 = V2();
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2);
  Serve();
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  server_->Control("cdn", "reset");

  ASSERT_EQ(Update("2.0.0"), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(ReadTree(Game()), v2);
  ExpectVersionFile(v2);
  ExpectNoLeftovers();
  EXPECT_EQ(CacheFile::ReadGameInstallVer(), u"2.0.0");

  const auto ranges = cdn_.Ranges("2.0.0");
  const int64_t changed = ranges.at("big.bin").second + ranges.at(Key("sub/new.dat")).second;
  const auto log = CdnLog(*server_);
  EXPECT_EQ(RequestedBytes(log, "2.0.0/pc/projectVorlo.pkg"), changed);
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const CdnRequest& r) {
    return r.path == "/cdn/2.0.0/pc/diff.json" && r.status == 404;
  }));
}

TEST_F(ResourceRunTest, UpdateWithDiffsFetchesOnlyThePatches) {
  const Files v2 = V2();
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2, "1.0.0");
  Serve();
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  server_->Control("cdn", "reset");
  // A file the diff does not touch is damaged meanwhile, to another size: the update fetches it whole.
  WriteFile(Game() / "sub/deep/c.dat", "damaged");

  ASSERT_EQ(Update("2.0.0"), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(ReadTree(Game()), v2);
  ExpectNoLeftovers();
  EXPECT_EQ(CacheFile::ReadGameInstallVer(), u"2.0.0");
  ExpectVersionFile(v2);

  Json::Value diff;
  std::istringstream(ReadFile(cdn_.Folder("2.0.0") / "diff.json")) >> diff;
  int64_t patches = 0, bigPatch = 0;
  for (const Json::Value& file : diff[0]["fileList"]) {
    patches += file["length"].asInt64();
    if (file["filePath"].asString() == "big.bin") bigPatch = file["length"].asInt64();
  }
  const auto log = CdnLog(*server_);
  EXPECT_EQ(RequestedBytes(log, "projectVorlo.pkg"), cdn_.Ranges("2.0.0").at(Key("sub/deep/c.dat")).second);
  EXPECT_EQ(RequestedBytes(log, "/diff/diff_1.0.0_2.0.0.pkg"), patches);
  EXPECT_GT(bigPatch, 0);
  EXPECT_LT(bigPatch, static_cast<int64_t>(v2.at("big.bin").size()) / 10) << "a patch, not the whole file";

  // The installed list the diff update wrote is a version's: a file damaged after it is fetched as an update's.
  WriteFile(Game() / "sub/deep/c.dat", "damaged");
  ASSERT_EQ(Install("2.0.0"), CResourceManager::MSG_COMPLETE);
  EXPECT_FALSE(listener_.SizeNotice().nothingInstalled) << "an installed version was told as none";
  EXPECT_EQ(ReadTree(Game()), v2);
  ExpectVersionFile(v2);
}

// A patched file whose result fails its check is fetched whole; when that fails too, the update fails and the
// installed file is still the old version's: only new content that failed its check is removed.
TEST_F(ResourceRunTest, AnUpdateWhosePatchedFileFailsItsCheckKeepsTheInstalledFile) {
  const Files v2 = V2();
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2, "1.0.0");
  // Both the diff and the full manifest name a digest that neither the patch's result nor the whole file has.
  const std::string md5 = Md5Hex(v2.at("big.bin"));
  for (const char* list : {"diff.json", "resource.txt"}) {
    const fs::path path = cdn_.Folder("2.0.0") / list;
    std::string text = ReadFile(path);
    ASSERT_NE(text.find(md5), std::string::npos) << list;
    text.replace(text.find(md5), md5.size(), std::string(32, '0'));
    WriteFile(path, text);
  }
  Serve();
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  server_->Control("cdn", "reset");

  ASSERT_EQ(Update("2.0.0"), kError);
  WaitUntilIdle();
  ASSERT_FALSE(listener_.Errors().empty());
  EXPECT_EQ(listener_.Errors().back(), std::make_pair(3, std::string("resource validation failed")));
  EXPECT_GT(RequestedBytes(CdnLog(*server_), "/diff/diff_1.0.0_2.0.0.pkg"), 0) << "the patch was never tried";
  ASSERT_TRUE(fs::exists(Game() / "big.bin")) << "the installed file was removed";
  EXPECT_EQ(ReadFile(Game() / "big.bin"), kV1.at("big.bin"));
  EXPECT_FALSE(fs::exists(Game() / "big.bin.merge"));
}

// An update leaves every file of its version, whatever the folder held of it: what the diff does not carry and
// the folder lacks is fetched whole from the version's package in the same run, the list then names every file
// as the manifest does, and a check after it finds nothing to update. A diff that leaves the folder other than
// its version (one that removes a file the version keeps) ends the update failed and records no version: the
// run has ended, with a list that names only what is on disk as it is.
struct UpdateLeavesItsVersionRow {
  const char* name;
  std::function<void(const fs::path& game)> damage;  // what happens to the installed 1.0.0 before the update
  bool diffRemovesAKeptFile;                         // the diff removes "sub/b.txt", which 2.0.0 keeps
  bool completes;
  std::vector<std::string> fetchedWhole;  // files fetched from 2.0.0's own package
};
void PrintTo(const UpdateLeavesItsVersionRow& row, std::ostream* os) { *os << row.name; }

class UpdateLeavesItsVersionTest : public ResourceRunTest,
                                   public ::testing::WithParamInterface<UpdateLeavesItsVersionRow> {};

TEST_P(UpdateLeavesItsVersionTest, OrFailsWithTheListAsTheDiskHoldsIt) {
  const UpdateLeavesItsVersionRow& row = GetParam();
  const Files v2 = V2();
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2, "1.0.0");
  if (row.diffRemovesAKeptFile) {
    Json::Value diff;
    std::istringstream(ReadFile(cdn_.Folder("2.0.0") / "diff.json")) >> diff;
    Json::Value removed(Json::objectValue);
    removed["filePath"] = Key("sub/b.txt");
    removed["changeType"] = 3;
    removed["offsetStart"] = 0;
    removed["length"] = 0;
    removed["fileMd5"] = "";
    removed["diffPatchMD5"] = "";
    diff[0]["fileList"].append(removed);
    WriteFile(cdn_.Folder("2.0.0") / "diff.json", Json::writeString(Json::StreamWriterBuilder(), diff));
  }
  Serve();
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  row.damage(Game());
  server_->Control("cdn", "reset");

  const int end = Update("2.0.0");
  WaitUntilIdle();
  const Files tree = ReadTree(Game());
  if (row.completes) {
    ASSERT_EQ(end, CResourceManager::MSG_COMPLETE);
    EXPECT_TRUE(SameFiles(tree, v2));
    ExpectVersionFile(v2);
    EXPECT_EQ(CacheFile::ReadGameInstallVer(), u"2.0.0");
  } else {
    ASSERT_EQ(end, kError);
    ASSERT_FALSE(listener_.Errors().empty());
    EXPECT_EQ(listener_.Errors().back(),
              std::make_pair(3, Utf16ToUtf8(CResourceManager::kListNotItsVersionText)));
    EXPECT_FALSE(rm_->HoldsOffer(CResourceManager::Offer::kDownload)) << "the failed update waits to be retried";
    ExpectVersionFile(tree);
    EXPECT_EQ(CacheFile::ReadGameInstallVer(), u"1.0.0");
  }
  ExpectNoLeftovers();
  const auto ranges = cdn_.Ranges("2.0.0");
  int64_t whole = 0;
  for (const std::string& path : row.fetchedWhole) whole += ranges.at(Key(path)).second;
  EXPECT_EQ(RequestedBytes(CdnLog(*server_), "2.0.0/pc/projectVorlo.pkg"), whole);
  if (!row.completes) return;

  // The next check finds the version whole: no update is offered again.
  rm_->StartUpdate({ManifestUrl("2.0.0")}, CResourceManager::kModeUpdate);
  EXPECT_EQ(listener_.WaitFor({kDetectUpdate, kDetectNone, CResourceManager::MSG_MANIFEST_FAILED, kError}), kDetectNone);
}

INSTANTIATE_TEST_SUITE_P(
    ResourceRunTest, UpdateLeavesItsVersionTest,
    ::testing::Values(
        UpdateLeavesItsVersionRow{"AMissingFileTheDiffLeaves",
                                  [](const fs::path& game) { fs::remove(game / "sub/deep/c.dat"); }, false, true,
                                  {"sub/deep/c.dat"}},
        UpdateLeavesItsVersionRow{"ADiffThatRemovesAFileItsVersionKeeps", [](const fs::path&) {}, true, false, {}}),
    [](const ::testing::TestParamInfo<UpdateLeavesItsVersionRow>& info) { return std::string(info.param.name); });

TEST_F(ResourceRunTest, EmptyListsNeverDeleteInstalledFiles) {
  Files v2 = kV1;
  v2["sub/b.txt"] = std::string(5000, 'B');
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2);
  fs::create_directories(cdn_.Folder("3.0.0"));
  WriteFile(cdn_.Folder("3.0.0") / "resource.txt", "");
  // A diff of version 2 that lists no file.
  WriteFile(cdn_.Folder("2.0.0") / "diff.json",
            R"([{"oldVer": "1.0.0", "newVer": "2.0.0", "pkgName": "none.pkg", "fileList": []}])");
  Serve();
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);

  // A manifest without files is not a version without files.
  ASSERT_EQ(Update("3.0.0"), CResourceManager::MSG_MANIFEST_FAILED);
  EXPECT_EQ(ReadTree(Game()), kV1);

  // The empty diff is not used; the full manifest decides.
  ASSERT_EQ(Update("2.0.0"), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(ReadTree(Game()), v2);
  ExpectVersionFile(v2);
}

TEST_F(ResourceRunTest, AFileThatStaysCorruptEndsInFailureAfterFiveRetries) {
  struct Case {
    const char* name;
    bool corruptPackage;  // else a wrong MD5 in the manifest
  };
  for (const Case c : {Case{"wrong MD5", false}, Case{"damaged gzip data", true}}) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir work;
    GameCdn cdn(work.path());
    cdn.Build("1.0.0", kV1);
    const auto [offset, length] = cdn.Ranges("1.0.0").at(Key("sub/deep/c.dat"));
    const fs::path manifest = cdn.Folder("1.0.0") / "resource.txt";
    if (c.corruptPackage) {
      std::string package = ReadFile(cdn.Folder("1.0.0") / "projectVorlo.pkg");
      for (int64_t i = offset + 20; i < offset + 60; ++i) package[i] = static_cast<char>(~package[i]);
      WriteFile(cdn.Folder("1.0.0") / "projectVorlo.pkg", package);
    } else {
      std::string text = ReadFile(manifest);
      const std::string md5 = Md5Hex(kV1.at("sub/deep/c.dat"));
      text.replace(text.find(md5), md5.size(), std::string(32, '0'));
      WriteFile(manifest, text);
    }
    testsupport::DevServer server(cdn.Cdn().string(), "main");
    CacheFile::WriteCurrentVersion(u"1.0.0");
    const fs::path root = work.path() / "root";
    rm_->Start(Utf8ToUtf16(root.string()), {server.Url() + "/cdn/1.0.0/pc/resource.txt"}, 1);
    ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE}), CResourceManager::MSG_DOWNLOAD_SIZE);
    Continue();
    ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE, kError}), kError);

    const auto errors = listener_.Errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), std::make_pair(3, std::string("resource validation failed")));
    WaitUntilIdle();
    EXPECT_FALSE(listener_.Saw(CResourceManager::MSG_COMPLETE));
    EXPECT_FALSE(fs::exists(root / "version.txt"));
    EXPECT_FALSE(fs::exists(root / "game/sub/deep/c.dat"));
    EXPECT_TRUE(fs::exists(root / "cacheversion.txt")) << "what did finish is kept for the next attempt";
    int fetches = 0;
    for (const CdnRequest& r : CdnLog(server)) fetches += r.first <= offset && r.last >= offset + length - 1;
    EXPECT_EQ(fetches, 6) << "the first attempt and five re-download batches";
  }
}

TEST_F(ResourceRunTest, AManifestThatCannotBeFetchedEndsTheRun) {
  cdn_.Build("1.0.0", kV1);
  Serve();
  server_->Control("cdn", "fault", R"({"path": "/cdn/1.0.0/pc/resource.txt", "status": 500})");
  for (const char* version : {"1.0.0", "9.9.9"}) {  // server error, missing file
    SCOPED_TRACE(version);
    EXPECT_EQ(Install(version), CResourceManager::MSG_MANIFEST_FAILED);
    EXPECT_FALSE(fs::exists(Game()));
  }
  EXPECT_TRUE(listener_.Errors().empty());
}

// A CDN that stops sending in the middle of the package, or that is gone altogether once the manifest
// has arrived: the install ends with one network failure report, nothing completes, and no report follows.
TEST_F(ResourceRunTest, AStalledOrDeadCdnEndsTheInstallWithOneFailureReport) {
  cdn_.Build("1.0.0", kV1);
  // A thread whose URLs all failed steps aside while another still counts as downloading, and only the
  // last one reports. The threads fail together here, so a step-aside longer than the spread of their
  // failures makes the last of them the reporter; a short one would let them take turns for as long as
  // the CDN keeps trickling.
  DownloadTuning tuning = RunTuning();
  tuning.stepAside = 3000ms;
  rm_->SetTuning(tuning, 200ms);
  for (const bool dead : {false, true}) {
    SCOPED_TRACE(dead ? "dead" : "stalled");
    Serve();
    if (!dead) {
      server_->Control("cdn", "fault",
                       R"({"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "stall_ms": 60000, "stall_after": 1000, "count": -1})");
    }
    const std::size_t before = listener_.Errors().size();
    CacheFile::WriteCurrentVersion(u"1.0.0");
    rm_->Start(RootText(), {ManifestUrl("1.0.0")}, 1);
    ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE}), CResourceManager::MSG_DOWNLOAD_SIZE);
    if (dead) server_.reset();
    Continue();
    // Two stalled attempts per thread, each ended by the no-data limit, come before the run gives up.
    ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE, kError}, 90s), kError);
    EXPECT_EQ(rm_->GetRunState(), CResourceManager::RunState::kParkedAfterError);
    // The drain: the main window ends the parked run, which says so once; no other report follows.
    EXPECT_TRUE(rm_->EndRun());
    ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_STOPPED}), CResourceManager::MSG_STOPPED);
    WaitUntilIdle();
    const auto errors = listener_.Errors();
    ASSERT_EQ(errors.size(), before + 1);
    EXPECT_EQ(errors.back().first, PublicInfo::NETWORK_ERROR);
    EXPECT_FALSE(listener_.Saw(CResourceManager::MSG_COMPLETE));
    EXPECT_FALSE(fs::exists(Root() / "version.txt"));
    server_.reset();
  }
}

TEST_F(ResourceRunTest, PathsOutsideTheGameFolderAreRefused) {
  Files v2 = kV1;
  v2["sub/b.txt"] = std::string(5000, 'B');
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2);
  const std::string manifest = ReadFile(cdn_.Folder("1.0.0") / "resource.txt");
  const std::string line = manifest.substr(0, manifest.find('\n') + 1);  // an entry with real data
  const std::string data = line.substr(line.find('='));
  const std::vector<std::string> bad = {"..\\escape.bin", "/tmp/escape.bin", "sub\\..\\..\\escape.bin"};
  for (std::size_t i = 0; i < bad.size(); ++i) {
    WriteFile(cdn_.Folder("bad" + std::to_string(i)) / "resource.txt", manifest + bad[i] + data);
  }
  Serve();
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(bad[i]);
    EXPECT_EQ(Install("bad" + std::to_string(i)), CResourceManager::MSG_MANIFEST_FAILED);
    EXPECT_FALSE(fs::exists(Game()));
    EXPECT_FALSE(fs::exists(Root() / "escape.bin"));
    EXPECT_FALSE(fs::exists("/tmp/escape.bin"));
  }

  // The installed manifest names a file outside the game folder that the new version does not have, and
  // the diff to the new version names it as removed: it stays where it is.
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  WriteFile(Root() / "victim.txt", "not the launcher's");
  WriteFile(Root() / "version.txt",
            ReadFile(Root() / "version.txt") + "..\\victim.txt=0123456789ABCDEF0123456789ABCDEF=18\r\n");
  WriteFile(cdn_.Folder("2.0.0") / "diff.json",
            R"([{"oldVer": "1.0.0", "newVer": "2.0.0", "pkgName": "p", "fileList": [
                 {"filePath": "..\\victim.txt", "changeType": 3}]}])");
  ASSERT_EQ(Update("2.0.0"), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(ReadFile(Root() / "victim.txt"), "not the launcher's");
  EXPECT_EQ(ReadTree(Game()), v2);
  ExpectVersionFile(v2);
}

// Requests for a version's package, whatever their ranges (a hostile entry makes ranges that do not parse).
int PackageRequests(const testsupport::DevServer& server) {
  Json::Value root;
  std::istringstream in(server.Control("cdn", "log"));
  in >> root;
  int count = 0;
  for (const Json::Value& r : root["requests"]) count += r["path"].asString().ends_with("/projectVorlo.pkg");
  return count;
}

// A hostile or damaged CDN manifest fails the install before any package byte is asked for: nothing is
// written, and no damage reads as a shorter manifest.
TEST_F(ResourceRunTest, HostileManifestLinesFailTheInstallAndWriteNothing) {
  cdn_.Build("1.0.0", kV1);
  const std::string manifest = ReadFile(cdn_.Folder("1.0.0") / "resource.txt");
  const std::size_t second = manifest.find('\n') + 1;  // the manifest's second line starts here
  const std::string md5 = Md5Hex("the real file");
  auto line = [&](const std::string& numbers) { return "extra.bin=" + md5 + "=1.0.0=" + numbers + "\r\n"; };
  struct Case {
    const char* name;
    std::string text;  // the manifest served; empty: the real one, cut by the server
  };
  const Case cases[] = {
      {"NUL inside a line", manifest.substr(0, second + 5) + std::string("\0", 1) + manifest.substr(second + 5)},
      {"NUL between lines", manifest.substr(0, second) + std::string("\0", 1) + manifest.substr(second)},
      {"truncated body", ""},
      {"unparsable line", manifest.substr(0, second) + "not a manifest line\r\n" + manifest.substr(second)},
      {"cut inside a number", manifest + "extra.bin=" + md5 + "=1.0.0=0=12x"},
      {"length 0 with a size", manifest + line("0=0=500")},
      {"negative length with a size", manifest + line("0=-5=500")},
      {"negative offset", manifest + line("-1=10=10")},
      {"offset near the 64-bit limit", manifest + line("9223372036854775000=10=10")},
      {"length near the 64-bit limit", manifest + line("0=9223372036854775000=10")},
      {"size near the 64-bit limit", manifest + line("0=10=9223372036854775807")},
      {"offset + length overflowing", manifest + line("4611686018427387904=4611686018427387904=10")},
      {"length beyond any file", manifest + line("0=2199023255552=2199023255552")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].text.empty()) WriteFile(cdn_.Folder("bad" + std::to_string(i)) / "resource.txt", cases[i].text);
  }
  Serve();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string version = cases[i].text.empty() ? "1.0.0" : "bad" + std::to_string(i);
    fs::remove_all(Root());
    server_->Control("cdn", "reset");
    if (cases[i].text.empty()) {
      server_->Control("cdn", "fault",
                       R"({"path": "/cdn/1.0.0/pc/resource.txt", "cut_after": )" +
                           std::to_string(manifest.size() / 2) + R"(, "count": -1})");
    }
    EXPECT_EQ(Install(version), CResourceManager::MSG_MANIFEST_FAILED);
    EXPECT_FALSE(fs::exists(Game()));
    EXPECT_FALSE(fs::exists(Root() / "version.txt"));
    EXPECT_EQ(PackageRequests(*server_), 0) << "no package request";
    EXPECT_TRUE(listener_.Errors().empty());
  }
}

// The manifest of a new version cut by a NUL byte would list only the files in front of it; an update
// against it must not take the other installed files for removed ones.
TEST_F(ResourceRunTest, AnUpdateWithANulCutManifestDeletesNothing) {
  Files v2 = kV1;
  v2["sub/b.txt"] = std::string(5000, 'B');
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2);
  const fs::path manifest = cdn_.Folder("2.0.0") / "resource.txt";
  const std::string text = ReadFile(manifest);
  const std::size_t second = text.find('\n') + 1;
  WriteFile(manifest, text.substr(0, second) + std::string("\0", 1) + text.substr(second));
  fs::remove(cdn_.Folder("2.0.0") / "diff.json");
  Serve();
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  const std::string installed = ReadFile(Root() / "version.txt");

  EXPECT_EQ(Update("2.0.0"), CResourceManager::MSG_MANIFEST_FAILED);
  EXPECT_EQ(ReadTree(Game()), kV1);
  EXPECT_EQ(ReadFile(Root() / "version.txt"), installed);
}

// A damaged "version.txt" is no smaller game: the run ends told as that damage (the CDN is not asked) and
// changes nothing. A damaged cache-version file only records finished files: they are fetched again.
TEST_F(ResourceRunTest, DamagedLocalManifestsNeverCostInstalledFiles) {
  Files v2 = kV1;
  v2["sub/b.txt"] = std::string(5000, 'B');
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2);
  Serve();
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  const std::string installed = ReadFile(Root() / "version.txt");
  const std::size_t second = installed.find('\n') + 1;
  const std::string damaged = installed.substr(0, second) + std::string("\0\0\0", 3) + installed.substr(second);
  WriteFile(Root() / "version.txt", damaged);

  EXPECT_EQ(Update("2.0.0"), CResourceManager::MSG_LOCAL_MANIFEST_DAMAGED);
  EXPECT_EQ(Install("2.0.0"), CResourceManager::MSG_LOCAL_MANIFEST_DAMAGED);
  EXPECT_EQ(ReadTree(Game()), kV1);
  EXPECT_EQ(ReadFile(Root() / "version.txt"), damaged);
  for (const CdnRequest& r : CdnLog(*server_)) EXPECT_EQ(r.path.find("2.0.0"), std::string::npos) << r.path;

  // An interrupted first install whose cache-version file was torn: every file is fetched and recorded.
  fs::remove_all(Root());
  CacheFile::WriteDownloadVersion(u"1.0.0");
  WriteFile(Root() / "cacheversion.txt", Key("sub/b.txt") + "=" + Md5Hex(kV1.at("sub/b.txt")) + std::string("\0", 1));
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(ReadTree(Game()), kV1);
  ExpectVersionFile(kV1);
  ExpectNoLeftovers();
}

// A file named "version.txt" is a damaged list only when it is the launcher's list (cut, or bytes of it
// overwritten): a note of the user's of that name is no list, so the game counts as not installed, and an
// install or update into that root is refused, naming the file, rather than writing the list over it.
TEST_F(ResourceRunTest, AUsersFileNamedLikeTheInstalledListIsNoDamageAndIsNeverWrittenOver) {
  cdn_.Build("1.0.0", kV1);
  Serve();
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  const std::string list = ReadFile(Root() / "version.txt");
  const std::size_t second = list.find('\n') + 1;
  enum class Run { kInstall, kUpdate };
  struct Row {
    const char* name;
    std::string text;
    Run run;
    bool damage;  // told as a damaged list; else read as nothing installed and refused at the download
  };
  const Row rows[] = {
      {"the list cut in half", list.substr(0, list.size() / 2), Run::kInstall, true},
      {"bytes of the list overwritten", list.substr(0, second) + std::string("\0\0\0", 3) + list.substr(second),
       Run::kInstall, true},
      {"a note of the user's, install", "my notes\nlevel 3 = done\n", Run::kInstall, false},
      {"a note of the user's, update", "v1.2 = the last good one\n", Run::kUpdate, false},
      {"a note without a line end", "remember", Run::kInstall, false},
      // As many of its lines the list's as not: no majority, so no list.
      {"a note of two lines, one of them the list's", list.substr(0, second) + "see the backup drive\n", Run::kInstall,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(Root() / "version.txt", row.text);
    const std::size_t errors = listener_.Errors().size();
    const int event = row.run == Run::kInstall ? Install("1.0.0") : Update("1.0.0");
    WaitUntilIdle();
    EXPECT_EQ(ReadFile(Root() / "version.txt"), row.text);
    if (row.damage) {
      EXPECT_EQ(event, CResourceManager::MSG_LOCAL_MANIFEST_DAMAGED);
      continue;
    }
    if (row.run == Run::kInstall) {
      EXPECT_TRUE(listener_.SizeNotice().nothingPresent) << "read as installed";
    }
    ASSERT_EQ(event, kError);
    ASSERT_EQ(listener_.Errors().size(), errors + 1);
    EXPECT_EQ(listener_.Errors().back().second,
              Utf16ToUtf8(CString(CResourceManager::kUsersFileAtListText)) + (Root() / "version.txt").string());
  }
}

TEST_F(ResourceRunTest, ResumedInstallWhoseFilesAllFinishedStillWritesTheVersionFile) {
  cdn_.Build("1.0.0", kV1);
  Serve();
  // An earlier run finished every file and was ended before it could record the version.
  std::string cache;
  for (const auto& [path, bytes] : kV1) {
    WriteFile(Game() / path, bytes);
    cache += Key(path) + "=" + Md5Hex(bytes) + "=" + std::to_string(bytes.size()) + "\r\n";
  }
  WriteFile(Root() / "cacheversion.txt", cache);
  CacheFile::WriteDownloadVersion(u"1.0.0");

  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(RequestedBytes(CdnLog(*server_), "projectVorlo.pkg"), 0);
  EXPECT_EQ(ReadTree(Game()), kV1);
  ExpectNoLeftovers();
  EXPECT_EQ(CacheFile::ReadGameInstallVer(), u"1.0.0");
  std::vector<ResoureConfigInfo> recorded;
  ASSERT_TRUE(ResourceSerializer::ReadResourceConfigFile(Utf8ToUtf16((Root() / "version.txt").string()), &recorded));
  EXPECT_EQ(recorded.size(), kV1.size());
}

TEST_F(ResourceRunTest, ManifestDigestsInLowerCaseValidate) {
  cdn_.Build("1.0.0", kV1);
  std::string text = ReadFile(cdn_.Folder("1.0.0") / "resource.txt");
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  WriteFile(cdn_.Folder("1.0.0") / "resource.txt", text);
  Serve();
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(ReadTree(Game()).size(), kV1.size());
}

TEST_F(ResourceRunTest, AVersionFileThatCannotBeWrittenIsAFailureAndKeepsTheFinishedFiles) {
  cdn_.Build("1.0.0", kV1);
  Serve();
  fs::create_directories(Root() / "version.txt" / "taken");  // no file can be renamed over a folder

  ASSERT_EQ(Install("1.0.0"), kError);
  EXPECT_EQ(listener_.Errors().back().first, 3);
  EXPECT_FALSE(listener_.Saw(CResourceManager::MSG_COMPLETE));
  EXPECT_NE(CacheFile::ReadGameInstallVer(), u"1.0.0");
  std::vector<ResoureConfigInfo> cached;
  ASSERT_TRUE(
      ResourceSerializer::ReadResourceConfigFile(Utf8ToUtf16((Root() / "cacheversion.txt").string()), &cached));
  EXPECT_EQ(cached.size(), kV1.size() - 1) << "every downloaded file; the empty one needs no download";
}

TEST_F(ResourceRunTest, LinksPlantedAtTheRootsRecordsNeverWriteOutside) {
  cdn_.Build("1.0.0", kV1);
  Serve();
  // What the links lead to would read as a manifest.
  const fs::path outside = dir_.path() / "outside.txt";
  const std::string outsideText = "outside.bin=0123456789ABCDEF0123456789ABCDEF=7\r\n";
  WriteFile(outside, outsideText);
  struct Case {
    const char* name;
    std::vector<const char*> links;  // planted in the root, leading to the outside file
    bool installs;
  };
  const Case cases[] = {
      // Temporary names are new each time, and a record in a link's place replaces the link.
      {"beside the records", {"version.txt.writing", "cacheversion.txt", "prodownloadinfo.txt"}, true},
      // The installed manifest is never read through a link: the run ends told as a damaged list.
      {"at the installed manifest", {"version.txt"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Root());
    fs::create_directories(Root());
    for (const char* link : c.links) fs::create_symlink(outside, Root() / link);
    ASSERT_EQ(Install("1.0.0"), c.installs ? CResourceManager::MSG_COMPLETE : CResourceManager::MSG_LOCAL_MANIFEST_DAMAGED);
    WaitUntilIdle();
    EXPECT_EQ(ReadFile(outside), outsideText);
    if (c.installs) {
      EXPECT_FALSE(fs::is_symlink(Root() / "version.txt"));
      ExpectVersionFile(kV1);
      EXPECT_EQ(ReadTree(Game()), kV1);
    } else {
      EXPECT_TRUE(fs::is_symlink(Root() / "version.txt"));
      EXPECT_TRUE(!fs::exists(Game()) || ReadTree(Game()).empty());
    }
  }
}

TEST_F(ResourceRunTest, PartFilesOfTheCurrentVersionAreCountedAndResumedOthersDeleted) {
  cdn_.Build("1.0.0", kV1);
  Serve();
  const auto ranges = cdn_.Ranges("1.0.0");
  const auto big = ranges.at("big.bin");
  const auto bigOffset = big.first;
  ASSERT_GT(big.second, 3 * 65536) << "big.bin comes in four parts";
  // gone.txt starts the range that follows big.bin's parts, so its own part file decides where it begins.
  const auto gone = ranges.at("gone.txt");
  const auto goneOffset = gone.first;
  const auto goneLength = gone.second;
  auto lay = [&] {
    const std::string package = ReadFile(cdn_.Folder("1.0.0") / "projectVorlo.pkg");
    WriteFile(Game() / "gone.txt.t", package.substr(goneOffset, 100));
    WriteFile(Game() / "big.bin_2.t", package.substr(bigOffset + 65536, 1000));
    WriteFile(Game() / "big.bin_9.t", "no such part");
    WriteFile(Game() / "sub/b.txt.t", std::string(ranges.at(Key("sub/b.txt")).second + 1, 'x'));
  };
  CacheFile::WriteCurrentVersion(u"1.0.0");

  // Parts of another version are never resumed. The sizing only counts: they go once the run downloads.
  lay();
  const Files laid = ReadTree(Game());
  CacheFile::WriteDownloadVersion(u"0.9.0");
  rm_->Start(RootText(), {ManifestUrl("1.0.0")}, 1);
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE}), CResourceManager::MSG_DOWNLOAD_SIZE);
  EXPECT_EQ(listener_.SizeNotice().presentSize, 0);
  EXPECT_EQ(ReadTree(Game()), laid) << "the sizing removed a file";
  Continue();
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE, kError}), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(ReadTree(Game()), kV1);
  ExpectNoLeftovers();

  fs::remove_all(Root());
  lay();
  CacheFile::WriteDownloadVersion(u"1.0.0");
  rm_->Start(RootText(), {ManifestUrl("1.0.0")}, 1);
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE}), CResourceManager::MSG_DOWNLOAD_SIZE);
  EXPECT_EQ(listener_.SizeNotice().presentSize, 1100);
  EXPECT_FALSE(listener_.SizeNotice().nothingPresent);
  EXPECT_TRUE(listener_.SizeNotice().nothingInstalled) << "part files alone were told as an installed version";
  EXPECT_EQ(ReadTree(Game()), laid) << "the sizing removed a file";

  server_->Control("cdn", "reset");
  Continue();
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE, kError}), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(ReadTree(Game()), kV1);
  ExpectNoLeftovers();
  // The parts on disk were continued, not fetched again.
  const auto log = CdnLog(*server_);
  for (int64_t resumeAt : {goneOffset + 100, bigOffset + 65536 + 1000}) {
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const CdnRequest& r) { return r.first == resumeAt; }))
        << resumeAt;
  }
  EXPECT_FALSE(std::any_of(log.begin(), log.end(), [&](const CdnRequest& r) {
    return r.first <= goneOffset && r.last >= goneOffset + goneLength - 1;
  }));
}

class SlowListener : public Listener {
 public:
  std::atomic<bool> detached{false};
  std::atomic<int> inCall{0};
  std::atomic<int> callsAfterDetach{0};

 protected:
  void OnProgressMessage() override {
    ++inCall;
    if (detached) ++callsAfterDetach;
    std::this_thread::sleep_for(5ms);
    --inCall;
  }
};

TEST_F(ResourceRunTest, PauseReportsItsEndAndResumeCompletes) {
  cdn_.Build("1.0.0", kV1);
  Serve();
  CacheFile::WriteCurrentVersion(u"1.0.0");
  rm_->Start(RootText(), {ManifestUrl("1.0.0")}, 1);
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE}), CResourceManager::MSG_DOWNLOAD_SIZE);

  // Nothing transfers yet: the pause still ends with its report.
  WaitUntilIdle();
  rm_->Stop(1);
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_STOPPED}), CResourceManager::MSG_STOPPED);
  rm_->Restart();

  server_->Control("cdn", "fault", R"({"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "throttle": 40000, "count": -1})");
  Continue();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return listener_.downloaded() != 0; }))
      << "the install never transferred";
  rm_->Stop(1);
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_STOPPED}), CResourceManager::MSG_STOPPED);
  std::this_thread::sleep_for(300ms);  // bytes already on their way when the transfers were told to stop
  const int64_t paused = listener_.downloaded();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(listener_.downloaded(), paused);
  EXPECT_FALSE(listener_.Saw(CResourceManager::MSG_COMPLETE));

  server_->Control("cdn", "reset");
  rm_->Restart();
  ASSERT_EQ(listener_.WaitFor({CResourceManager::MSG_COMPLETE, kError}), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(ReadTree(Game()), kV1);
  ExpectNoLeftovers();
}

TEST_F(ResourceRunTest, DetachingTheListenerWaitsForCallsInFlight) {
  SlowListener slow;
  rm_->m_observer = &slow;
  cdn_.Build("1.0.0", kV1);
  Serve();
  server_->Control("cdn", "fault", R"({"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "throttle": 100000, "count": -1})");
  CacheFile::WriteCurrentVersion(u"1.0.0");
  rm_->Start(RootText(), {ManifestUrl("1.0.0")}, 1);
  ASSERT_EQ(slow.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE}), CResourceManager::MSG_DOWNLOAD_SIZE);
  Continue();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return slow.downloaded() != 0; }))
      << "the install never transferred";

  rm_->m_observer = nullptr;
  slow.detached = true;
  EXPECT_EQ(slow.inCall.load(), 0);
  // The run goes on without a listener and still completes.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return fs::exists(Root() / "version.txt"); }))
      << "the run never completed without its listener";
  EXPECT_EQ(slow.callsAfterDetach.load(), 0);
}

TEST_F(ResourceRunTest, AnUpdateCheckThatFindsOnlyRemovalsDeletesThem) {
  Files v2 = kV1;
  v2.erase("gone.txt");
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2);
  Serve();
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);

  CacheFile::WriteCurrentVersion(u"2.0.0");
  rm_->StartUpdate({ManifestUrl("2.0.0")}, 2);
  ASSERT_EQ(listener_.WaitFor({kDetectNone, kDetectUpdate, CResourceManager::MSG_DOWNLOAD_SIZE}), kDetectNone);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !fs::exists(Game() / "gone.txt"); }))
      << "the removal the check found was never deleted";
  EXPECT_EQ(ReadTree(Game()), v2);
}

TEST_F(ResourceRunTest, GameFilesAndTheUsersFilesEndingLikePartFilesAreKept) {
  Files v1 = kV1;
  v1["Data/level.t"] = Bytes(3000, 9);
  v1["Data/level"] = Bytes(5000, 10);  // its part file would bear the name of the file above
  cdn_.Build("1.0.0", v1);
  Serve();
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  ASSERT_EQ(ReadTree(Game()), v1);
  const Files mine = {{"notes.t", "the user's notes"}, {"sub/mine.t", "kept"}, {"big.bin_01.t", "not a part"}};
  for (const auto& [path, bytes] : mine) WriteFile(Game() / path, bytes);
  Files expected = v1;
  expected.insert(mine.begin(), mine.end());

  // An update check with the parts of another version on record: only those are ever deleted.
  CacheFile::WriteDownloadVersion(u"0.9.0");
  rm_->StartUpdate({ManifestUrl("1.0.0")}, CResourceManager::kModeUpdateCheck);
  ASSERT_EQ(listener_.WaitFor({kDetectNone, kDetectUpdate, CResourceManager::MSG_DOWNLOAD_SIZE}), kDetectNone);
  WaitUntilIdle();
  EXPECT_EQ(ReadTree(Game()), expected);

  // The same version installed again, with the parts of this version on record: nothing is fetched.
  CacheFile::WriteDownloadVersion(u"1.0.0");
  server_->Control("cdn", "reset");
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(ReadTree(Game()), expected);
  for (const CdnRequest& r : CdnLog(*server_)) EXPECT_EQ(r.path.find(".pkg"), std::string::npos) << r.path;
}

// A run that is refused, or a check that only sizes the work, removes nothing: a file of the user's named like
// a game file's part ("<game file>.t") stays byte for byte, even with the parts of another version on record,
// which no download resumes. Only a run that goes on to download takes it for its part file.
TEST_F(ResourceRunTest, ARefusedRunOrACheckThatOnlySizesRemovesNothing) {
  // kUpdateWhileHeld: the update a start's check found, asked for while an uninstall holds the folder.
  enum class Run { kInstallCheck, kUpdateCheck, kStartCheck, kInstall, kUpdate, kUpdateWhileHeld };
  enum class Laid { kNothing, kNoteAtList, kLinkAtRemovedFile };
  struct Row {
    const char* name;
    bool installed;  // 1.0.0 is installed first; else the root is empty
    Laid laid;
    Run run;      // for 2.0.0
    int end;      // what the listener hears at the run's end
  };
  const Row rows[] = {
      {"first install refused for a note at the installed list", false, Laid::kNoteAtList, Run::kInstall, kError},
      {"install check that finds an update", true, Laid::kNothing, Run::kInstallCheck, CResourceManager::MSG_DOWNLOAD_SIZE},
      {"update check that finds an update", true, Laid::kNothing, Run::kUpdateCheck, CResourceManager::MSG_DOWNLOAD_SIZE},
      {"the check behind a game start", true, Laid::kNothing, Run::kStartCheck, kDetectUpdate},
      {"update refused for a link out at a file it removes", true, Laid::kLinkAtRemovedFile, Run::kUpdate, kError},
      {"update refused as busy", true, Laid::kNothing, Run::kUpdateWhileHeld, kBusyRefused},
  };
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", V2(), "1.0.0");
  Serve();
  const std::string mine = "my notes on b\n";  // sub/b.txt is the same in both versions
  const fs::path outside = dir_.path() / "outside" / "gone.txt";
  WriteFile(outside, kV1.at("gone.txt"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(Root());
    if (row.installed) {
      ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
    }
    if (row.laid == Laid::kNoteAtList) WriteFile(Root() / "version.txt", "my notes\n");
    if (row.laid == Laid::kLinkAtRemovedFile) {
      fs::remove(Game() / "gone.txt");
      fs::create_symlink(outside, Game() / "gone.txt");
    }
    WriteFile(Game() / "sub/b.txt.t", mine);
    CacheFile::WriteDownloadVersion(u"0.9.0");
    CacheFile::WriteCurrentVersion(u"2.0.0");
    int end = -1;
    switch (row.run) {
      case Run::kInstallCheck:
        rm_->Start(RootText(), {ManifestUrl("2.0.0")}, CResourceManager::kModeInstall);
        end = listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE, CResourceManager::MSG_COMPLETE, kError});
        break;
      case Run::kUpdateCheck:
      case Run::kStartCheck:
        rm_->SetGameRoot(RootText());
        rm_->StartUpdate({ManifestUrl("2.0.0")}, row.run == Run::kUpdateCheck ? CResourceManager::kModeUpdateCheck
                                                                            : CResourceManager::kModeUpdate);
        end = listener_.WaitFor({CResourceManager::MSG_DOWNLOAD_SIZE, kDetectUpdate, kDetectNone, kError});
        break;
      case Run::kInstall:
        end = Install("2.0.0");
        break;
      case Run::kUpdate:
        end = Update("2.0.0");
        break;
      case Run::kUpdateWhileHeld: {
        rm_->SetGameRoot(RootText());
        rm_->StartUpdate({ManifestUrl("2.0.0")}, CResourceManager::kModeUpdate);
        ASSERT_EQ(listener_.WaitFor({kDetectUpdate, kDetectNone, kError}), kDetectUpdate);
        WaitUntilIdle();
        GameRootLock::Outcome outcome;
        const std::unique_ptr<GameRootLock> held =
            GameRootLock::TryAcquire(RootText(), GameRootLock::Holder::kUninstall, &outcome);
        ASSERT_NE(held, nullptr);
        rm_->SetRunMode(CResourceManager::kModeInstall);
        rm_->CheckGameResource(CResourceManager::kCheckRun);
        end = listener_.WaitFor({kBusyRefused, kError, CResourceManager::MSG_COMPLETE});
        break;
      }
    }
    WaitUntilIdle();
    EXPECT_EQ(end, row.end);
    EXPECT_EQ(ReadFile(Game() / "sub/b.txt.t"), mine);
    EXPECT_EQ(ReadFile(outside), kV1.at("gone.txt"));
  }
}

// Every run lets the game folder go once it ends, before it tells its end: the listener, who may start the
// next run or an uninstall at once, finds it free, however the run ended. Here a check that finds nothing to
// fetch goes on by itself and is refused at a file it would remove, through a link leading out of "game/".
struct RunEndRow {
  const char* name;
  int mode;  // CResourceManager::RunMode
};

class RunEndLetsTheFolderGoTest : public ResourceRunTest, public ::testing::WithParamInterface<RunEndRow> {};

class RootProbe : public Listener {
 public:
  explicit RootProbe(CString root) : root_(std::move(root)) {}
  std::atomic<int> heldWhenTold{0};

 protected:
  void OnEvent(int event) override {
    if (event == CResourceManager::MSG_MANIFEST_REQUESTED || event == CResourceManager::MSG_MANIFEST_LOADED) return;
    GameRootLock::Outcome outcome;
    if (!GameRootLock::TryAcquire(root_, GameRootLock::Holder::kUninstall, &outcome)) ++heldWhenTold;
  }

 private:
  const CString root_;
};

TEST_P(RunEndLetsTheFolderGoTest, BeforeItTellsItsEnd) {
  const RunEndRow& row = GetParam();
  Files next = kV1;
  next.erase("gone.txt");
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("1.0.1", next);  // no diff: the run finds the removal in the full manifest
  Serve();
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  const fs::path outside = dir_.path() / "outside" / "gone.txt";
  WriteFile(outside, kV1.at("gone.txt"));
  fs::remove(Game() / "gone.txt");
  fs::create_symlink(outside, Game() / "gone.txt");
  WaitUntilIdle();

  RootProbe probe(RootText());
  rm_->m_observer = &probe;
  CacheFile::WriteCurrentVersion(u"1.0.1");
  if (row.mode == CResourceManager::kModeInstall) {
    rm_->Start(RootText(), {ManifestUrl("1.0.1")}, row.mode);
  } else {
    rm_->SetGameRoot(RootText());
    rm_->StartUpdate({ManifestUrl("1.0.1")}, row.mode);
  }
  const int end = probe.WaitFor({kError, kDetectNone, kDetectUpdate, CResourceManager::MSG_COMPLETE,
                                 CResourceManager::MSG_DOWNLOAD_SIZE});
  WaitUntilIdle();
  rm_->m_observer = &listener_;
  EXPECT_EQ(end, kError);
  ASSERT_FALSE(probe.Errors().empty());
  EXPECT_NE(probe.Errors().front().second.find("link leads out of the game folder"), std::string::npos)
      << probe.Errors().front().second;
  EXPECT_EQ(probe.WaitFor({kDetectNone, kDetectUpdate, CResourceManager::MSG_COMPLETE}, 1s), -1)
      << "the run told a second end";
  EXPECT_EQ(probe.heldWhenTold.load(), 0) << "the folder was still held when the run told its end";
  GameRootLock::Outcome outcome;
  EXPECT_NE(GameRootLock::TryAcquire(RootText(), GameRootLock::Holder::kUninstall, &outcome), nullptr)
      << "the game folder is still held after the run ended";
  EXPECT_TRUE(fs::is_symlink(Game() / "gone.txt"));
  EXPECT_EQ(ReadFile(outside), kV1.at("gone.txt"));
}

const RunEndRow kRunEndRows[] = {
    {"InstallCheckRefusedForALinkOut", CResourceManager::kModeInstall},
    {"UpdateCheckRefusedForALinkOut", CResourceManager::kModeUpdateCheck},
};

INSTANTIATE_TEST_SUITE_P(RefusedChecks, RunEndLetsTheFolderGoTest, ::testing::ValuesIn(kRunEndRows),
                         [](const ::testing::TestParamInfo<RunEndRow>& info) { return std::string(info.param.name); });

// ---- without a CDN ----

TEST(ResourceManagerUnit, SplitCdnUrlListDropsThreePathPartsAndKeepsTheMiddleOne) {
  const auto parts = CResourceManager::SplitCdnUrlList(
      {"http://h/a/b/c/d", "http:\\\\h\\a\\b\\c\\d", "http://h:1/cdn/1.0.0/pc/resource.txt", "d"});
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], std::make_pair(std::string("http://h/a/"), std::string("c")));
  EXPECT_EQ(parts[1], parts[0]);
  EXPECT_EQ(parts[2], std::make_pair(std::string("http://h:1/cdn/"), std::string("pc")));
  EXPECT_EQ(parts[3], std::make_pair(std::string("d/"), std::string()));
}

TEST(ResourceManagerUnit, ComparisonBuildsTheWorkAndRemovalLists) {
  testsupport::TempDir dir;
  CResourceManager* rm = CResourceManager::GetInstance();
  rm->SetGameRoot(Utf8ToUtf16(dir.str()));
  WriteFile(dir.path() / "game/same", "1234");
  WriteFile(dir.path() / "game/short", "12");
  WriteFile(dir.path() / "game/long", "123456");  // same MD5 in both manifests, but not the listed size
  WriteFile(dir.path() / "game/case", "1234");
  WriteFile(dir.path() / "game/patched", "5678");
  auto entry = [](const CString& path, const CString& md5, int64_t size) {
    return ResoureConfigInfo(path, md5, u"1.0", 0, 10, size);
  };
  ResourceConfigMap local = {{u"same", entry(u"same", u"AA", 4)},     {u"short", entry(u"short", u"BB", 4)},
                             {u"case", entry(u"case", u"cc", 4)},     {u"old", entry(u"old", u"DD", 4)},
                             {u"patched", entry(u"patched", u"EE", 4)}, {u"long", entry(u"long", u"GG", 4)}};
  const ResourceConfigMap cdn = {{u"same", entry(u"same", u"AA", 4)},
                                 {u"short", entry(u"short", u"BB", 4)},
                                 {u"case", entry(u"case", u"CC", 4)},
                                 {u"new", entry(u"new", u"FF", 4)},
                                 {u"long", entry(u"long", u"GG", 4)}};
  std::vector<ResourceCompareInfo> work, removal;
  ASSERT_EQ(rm->CheckCDNAndLocalResourceInvaildFiles(&local, &cdn, &work, &removal, 1), 1);
  std::vector<std::pair<CString, int>> got;
  for (const auto& item : work) got.emplace_back(item.name, item.action);
  EXPECT_EQ(got, (std::vector<std::pair<CString, int>>{{u"case", 3}, {u"long", 3}, {u"new", 1}, {u"short", 3}}));
  ASSERT_EQ(removal.size(), 2u);
  EXPECT_EQ(removal[0].name, u"old");
  EXPECT_EQ(removal[1].name, u"patched");

  // A diff names its own removals; a diff target already on disk is recorded, not fetched.
  ResoureConfigInfo patched = entry(u"patched", Utf8ToUtf16(Md5Hex("5678")), 4);
  patched.resourceKind = 3;
  patched.changeType = 2;
  ResoureConfigInfo deleted = entry(u"same", u"", 0);
  deleted.resourceKind = 3;
  deleted.changeType = 3;
  ResourceConfigMap local2 = {{u"old", entry(u"old", u"DD", 4)}};
  const ResourceConfigMap diff = {{u"patched", patched}, {u"same", deleted}};
  work.clear();
  removal.clear();
  rm->CheckCDNAndLocalResourceInvaildFiles(&local2, &diff, &work, &removal, 1);
  EXPECT_TRUE(work.empty());
  ASSERT_EQ(removal.size(), 1u);
  EXPECT_EQ(removal[0].name, u"same");
  EXPECT_EQ(local2.at(u"patched").md5, patched.md5);
}

TEST(ResourceManagerUnit, ACheckAskedForWhileAVerificationIsRecordedOnlyReportsIt) {
  testsupport::IsolatedHome home;
  SetDataFolderProductName(kProductName);
  fs::create_directories(Utf16ToUtf8(GetAppDataFolder()));
  Listener listener;
  CResourceManager* rm = CResourceManager::GetInstance();
  rm->m_observer = &listener;
  CacheFile::WriteCheckStatus(1);
  EXPECT_TRUE(rm->CheckGameResource(CResourceManager::kCheckInstalled));
  EXPECT_EQ(listener.Events(), std::vector<int>{CResourceManager::MSG_CHECK_SKIPPED});
  rm->m_observer = nullptr;
}

TEST(ResourceManagerUnit, SizeNoticeCloneKeepsEveryField) {
  RequestDownloadTotalSizeNoticeInfo info;
  info.needDownloadSize = 1;
  info.presentSize = 2;
  info.wholeSize = 3;
  info.nothingPresent = true;
  info.mode = 5;
  info.needUpdate = true;
  std::unique_ptr<ResourceManagerProgressInfoBase> copy(info.Clone());
  auto* clone = dynamic_cast<RequestDownloadTotalSizeNoticeInfo*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(std::tie(clone->needDownloadSize, clone->presentSize, clone->wholeSize, clone->nothingPresent, clone->mode,
                     clone->needUpdate),
            std::tie(info.needDownloadSize, info.presentSize, info.wholeSize, info.nothingPresent, info.mode,
                     info.needUpdate));
}

// An install check whose files all match the configured version records that version as installed, whatever
// an earlier download of the root named: after a package install, or for a folder the user located, the
// check downloads nothing and "download_version" is still that of the last download (here 1.0.0).
TEST_F(ResourceRunTest, AnInstallCheckRecordsTheVersionWhoseFilesItFindsInPlace) {
  const Files v2 = V2();
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2);
  Serve();
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  ASSERT_EQ(Update("2.0.0"), CResourceManager::MSG_COMPLETE);
  ASSERT_EQ(ReadTree(Game()), v2);
  // The settings as a package install used to leave them: the old version, its pre-download still named.
  CacheFile::WriteDownloadVersion(u"1.0.0");
  CacheFile::WriteGameInstallVer(u"1.0.0");
  CacheFile::WritePreDownloadVer(u"2.0.0");
  server_->Control("cdn", "reset");

  ASSERT_EQ(Install("2.0.0"), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(RequestedBytes(CdnLog(*server_), "projectVorlo.pkg"), 0) << "the check found every file in place";
  EXPECT_EQ(ReadTree(Game()), v2);
  EXPECT_EQ(CacheFile::ReadGameInstallVer(), u"2.0.0");
  EXPECT_EQ(CacheFile::ReadDownloadVersion(), u"2.0.0");
  EXPECT_EQ(CacheFile::ReadPreDownloadVer(), u"") << "the pre-download of the installed version is used up";

  // The configuration goes back to 1.0.0 (a located folder of the old version, say): the check fetches it
  // and records 1.0.0 again.
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(ReadTree(Game()), kV1);
  EXPECT_EQ(CacheFile::ReadGameInstallVer(), u"1.0.0");
}

// An install check that finds every file in place writes nothing: the installed list stays the file it read,
// and the space the files take comes from the comparison's own look. A file changed on disk is still found,
// fetched and recorded, and then the space is counted anew.
TEST_F(ResourceRunTest, AnInstallCheckWithNothingToChangeLeavesTheListAndKnowsTheSpace) {
  cdn_.Build("1.0.0", kV1);
  Serve();
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  rm_->TakeInstalledDiskSize();  // the install's, whatever it is
  const fs::path list = Root() / "version.txt";
  const std::string written = ReadFile(list);
  const auto writtenAt = fs::last_write_time(list);
  const std::optional<uint64_t> counted = resources::InstalledDiskSize(RootText());
  ASSERT_TRUE(counted.has_value());

  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(fs::last_write_time(list), writtenAt) << "the unchanged list was written again";
  EXPECT_EQ(rm_->TakeInstalledDiskSize(), counted);
  EXPECT_EQ(rm_->TakeInstalledDiskSize(), std::nullopt) << "taken once";

  // A listed file changed on disk, to another size: found and fetched again; the list holds what it held, and
  // the look at the changed file tells nothing of the space the fetched one takes.
  const std::string& first = kV1.begin()->first;
  WriteFile(Game() / first, kV1.begin()->second + "changed");
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(ReadTree(Game()), kV1);
  EXPECT_EQ(ReadFile(list), written);
  EXPECT_EQ(rm_->TakeInstalledDiskSize(), std::nullopt);
}

// The listener may start the next run the moment an install run has told its completion, while the thread
// that told it (the last unpacking's, say) has still to leave its report. Nothing of the ended run reaches the
// next one: each next run below, which finds nothing to change and goes on by itself after "diff.json" is
// missing, holds the game folder to its own end and ends, and the folder is free after it.
struct NextRunRow {
  const char* name;
  int mode;      // CResourceManager::RunMode of the next run
  int endEvent;  // what the listener hears at its end
};

class RunStartedAsTheLastEndsTest : public ResourceRunTest, public ::testing::WithParamInterface<NextRunRow> {};

TEST_P(RunStartedAsTheLastEndsTest, HoldsTheFolderToItsOwnEnd) {
  const NextRunRow& row = GetParam();
  cdn_.Build("1.0.0", kV1);
  Serve();
  std::atomic<bool> started{false};
  rm_->SetEndToldProbeForTest([&] {
    if (started.exchange(true)) return;  // the next run's own end
    if (row.mode == CResourceManager::kModeInstall) {
      rm_->Start(RootText(), {ManifestUrl("1.0.0")}, row.mode);
    } else {
      rm_->StartUpdate({ManifestUrl("1.0.0")}, row.mode);
    }
  });
  const int first = Install("1.0.0");
  ASSERT_EQ(first, CResourceManager::MSG_COMPLETE);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return started.load(); })) << "no next run was started at the end";
  const int next = listener_.WaitFor({row.endEvent, kBusyRefused, kError, CResourceManager::MSG_MANIFEST_FAILED});
  WaitUntilIdle();
  rm_->SetEndToldProbeForTest(nullptr);
  EXPECT_EQ(next, row.endEvent);
  EXPECT_FALSE(listener_.Saw(kBusyRefused)) << "the next run lost the game folder to the last one";
  GameRootLock::Outcome outcome;
  EXPECT_NE(GameRootLock::TryAcquire(RootText(), GameRootLock::Holder::kUninstall, &outcome), nullptr)
      << "the game folder is still held after both runs";
  EXPECT_EQ(ReadTree(Game()), kV1);
}

const NextRunRow kNextRunRows[] = {
    {"InstallCheck", CResourceManager::kModeInstall, CResourceManager::MSG_COMPLETE},
    {"UpdateCheck", CResourceManager::kModeUpdateCheck, kDetectNone},
};

INSTANTIATE_TEST_SUITE_P(NextRuns, RunStartedAsTheLastEndsTest, ::testing::ValuesIn(kNextRunRows),
                         [](const ::testing::TestParamInfo<NextRunRow>& info) { return std::string(info.param.name); });

// A finished update of the version that was pre-downloaded uses the pre-download up, as its package install
// would have; a pre-download of another version stays.
TEST_F(ResourceRunTest, AFinishedUpdateOfThePreDownloadedVersionUsesUpItsPreDownload) {
  const Files v2 = V2();
  cdn_.Build("1.0.0", kV1);
  cdn_.Build("2.0.0", v2);
  Serve();
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  CacheFile::WritePreDownloadInstallation(1);
  CacheFile::WritePreDownloadVer(u"3.0.0");
  ASSERT_EQ(Install("1.0.0"), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(CacheFile::ReadPreDownloadInstallation(), 1);
  EXPECT_EQ(CacheFile::ReadPreDownloadVer(), u"3.0.0");

  // The download the main button starts when it does not install the packages (an install run).
  CacheFile::WritePreDownloadVer(u"2.0.0");
  ASSERT_EQ(Install("2.0.0"), CResourceManager::MSG_COMPLETE);
  EXPECT_EQ(ReadTree(Game()), v2);
  EXPECT_EQ(CacheFile::ReadGameInstallVer(), u"2.0.0");
  EXPECT_EQ(CacheFile::ReadDownloadStatus(), 1);
  EXPECT_EQ(CacheFile::ReadPreDownloadInstallation(), 0);
  EXPECT_EQ(CacheFile::ReadPreDownloadVer(), u"");
}

}  // namespace
