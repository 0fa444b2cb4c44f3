// The CDN resource downloader end to end: real transfers from the development server's CDN into a game
// folder, real decompression and the real patch tool stand-in, reported to a fake resource manager.
#include "download/cdn_resource_downloader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "cdn_test_util.h"
#include "download/check_file.h"
#include "download/decompress_pool.h"
#include "download/downloader_task_dispatcher.h"
#include "devserver.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

using namespace cdntest;
using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::IsSupersetOf;
using testing::Not;

// Part size used when an install run splits a file. For the 700000 random bytes of the large-file
// test, gzip output is slightly above 700000 bytes, so it becomes ranges of 262144, 262144 and the
// remaining bytes: three requests.
constexpr int64_t kSplitPart = 256 * 1024;

// Every time constant of the engine, shortened; files above kSplitPart are split in install runs.
class FastEngine : public testing::Environment {
 public:
  // Runs once before the first test and tunes the downloader singleton that every test shares, so
  // each run, retry and watchdog finishes within the tests' waiting limits.
  void SetUp() override {
    DownloadTuning t;
    t.retryBackoff = 50ms;
    t.retryWindow = 400ms;
    t.stepAside = 200ms;
    t.noDataLimit = 2000ms;
    t.watchdogInterval = 100ms;
    t.waitRound = 50ms;
    t.processorRetry = 50ms;
    t.processorGiveUp = 300ms;
    t.threadLoopPause = 5ms;
    t.splitPartSize = kSplitPart;
    CCDNResourceDownloader::GetInstance()->SetTuning(t);
    CCDNResourceDownloader::GetInstance()->GetSpeedTester().SetLimits({2000ms, 2000ms, 20ms});
    // The decompressor applies diffs with the hpatchz tool that the diff tests rely on.
    GetDecompressSettings().patchToolPath = ToolPath("hpatchz");
  }
};
// Registration through a namespace-scope initializer makes gtest call SetUp before any test; gtest
// takes ownership of the object.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new FastEngine);

// A resource manager stand-in: records every event and validates files by size and MD5.
class FakeManager : public CCDNResourceDownloader::IObserver {
 public:
  // mode_ is what GetMode returns. In the tests below, modes 1 and 5 report through the plain
  // callbacks, 3 through the Fix ones and 4 through the Pro ones.
  explicit FakeManager(int mode, fs::path game) : mode_(mode), game_(std::move(game)) {}
  // Setting the flag here, and by hand in the detach test, lets Touch count any callback that
  // still arrives.
  ~FakeManager() override { destroyed = true; }

  void CDNResourceInfoLoaded(CDNDownloadState s, std::vector<ResoureConfigInfo>& e, int type) override {
    Record("InfoLoaded " + std::to_string(s) + " " + std::to_string(e.size()) + " " + std::to_string(type));
  }
  // End reports go into both events and ends, so WaitEnd wakes on them and tests can check that a
  // run ended exactly once.
  void CDNResourceDownloaderStoped(CDNDownloadState s, int type, int code) override {
    End("Stoped " + std::to_string(s) + " " + std::to_string(type) + " " + std::to_string(code));
  }
  void CDNResourceFileDownloadStart(const DownloadTaskInfo& t) override { Record("Start " + Key(t)); }
  void CDNResourceFileDownloadComplete(const DownloadTaskInfo& t, CDNDownloadState) override {
    Record("Complete " + Key(t));
  }
  void CDNResourceDownloaderStopedComplete() override { Record("Paused"); }
  void CDNResourceDownloadProgress(int64_t d, int64_t t) override { Progress(d, t); }
  void CDNResourceDecompressProgress(int64_t, int64_t) override { Touch(); }
  // When transfers must finish last, this blocks the reporting thread until validation has
  // recorded Complete for the held key, so AllFiles is recorded after it.
  void CDNResourceAllFilesDownloaded() override {
    // Recorded once the hold is over: the unpack may finish before or after this callback starts.
    if (holdTransfersUntilComplete) WaitFor([&] { return Contains(events, "Complete " + holdKey); });
    Record("AllFiles");
  }
  // GetMode records nothing, but it still counts as a call for the detach test.
  int GetMode() override {
    Touch();
    return mode_;
  }
  void FixGameCDNResourceInfoLoaded(CDNDownloadState s, std::vector<ResoureConfigInfo>& e) override {
    Record("FixInfoLoaded " + std::to_string(s) + " " + std::to_string(e.size()));
  }
  void FixGameCDNResourceDownloaderStoped(CDNDownloadState s, int type) override {
    End("FixStoped " + std::to_string(s) + " " + std::to_string(type));
  }
  void FixGameCDNResourceFileDownloadStart(const DownloadTaskInfo& t) override { Record("FixStart " + Key(t)); }
  void FixGameCDNResourceFileDownloadComplete(const DownloadTaskInfo& t, CDNDownloadState) override {
    Record("FixComplete " + Key(t));
  }
  void FixGameCDNResourceDownloadProgress(int64_t d, int64_t t) override { Progress(d, t); }
  void FixGameCDNResourceDecompressProgress(int64_t, int64_t) override { Touch(); }
  void FixGameCDNResourceDownloaderStopedComplete() override { Record("FixPaused"); }
  void ProDownloadCDNResourceInfoLoaded(CDNDownloadState s, std::vector<ResoureConfigInfo>& e) override {
    Record("ProInfoLoaded " + std::to_string(s) + " " + std::to_string(e.size()));
    if (onInfoLoaded) onInfoLoaded();
  }
  void ProDownloadCDNResourceDownloaderStoped(CDNDownloadState s, int type) override {
    End("ProStoped " + std::to_string(s) + " " + std::to_string(type));
  }
  void ProDownloadCDNResourceFileDownloadStart(const DownloadTaskInfo& t) override { Record("ProStart " + Key(t)); }
  void ProDownloadCDNResourceFileDownloadComplete(const DownloadTaskInfo& t, CDNDownloadState) override {
    Record("ProComplete " + Key(t));
  }
  void ProDownloadCDNResourceDownloadProgress(int64_t d, int64_t t) override { Progress(d, t); }
  void ProDownloadCDNResourceDecompressProgress(int64_t, int64_t) override { Touch(); }
  // The event carries source, target and size. In mode 4 the source is the kept key + ".t" file
  // and the size is its gzip length.
  void ProDownloadRegisterPackageFile(const PublicInfo::PreDownloadInfo& info) override {
    Record("Package " + Utf16ToUtf8(info.source) + "=" + Utf16ToUtf8(info.target) + "=" + std::to_string(info.size));
  }
  void ProDownloadCDNResourceDownloaderStopedComplete() override { Record("ProPaused"); }
  void AppendCacheVersionEntry(const DownloadTaskInfo& t) override { Record("Append " + Key(t)); }
  // The file passes when its MD5 and byte size both match the task. If a staged copy exists it is
  // checked instead of the installed file and, only after passing, moved into place. On failure,
  // registered is set to registerFailures.
  bool ValidateDownloadedFile(const DownloadTaskInfo& t, bool& registered) override {
    Touch();
    // Holding validation until AllFiles is recorded makes the post-processing side finish last.
    if (holdValidationUntilAllFiles) WaitFor([&] { return Contains(events, "AllFiles"); });
    // As the resource manager does: the new content is checked beside the installed file, then put in place.
    const CString installed = W(game_ / Utf16ToUtf8(t.taskKey));
    const CString staged = StagedResultPath(installed, t);
    // A staged copy takes precedence; without one, the installed path itself holds the new
    // content.
    const CString path = fs::exists(Utf16ToUtf8(staged)) ? staged : installed;
    const CString md5 = CheckFileTool::GetFileMd5(path);
    std::error_code ec;
    // The expected hash is upper-cased before comparing. Because of short-circuiting,
    // PutStagedResultInPlace runs only after the hash and size have both matched.
    const bool ok = !md5.empty() && Utf16ToUtf8(md5) == Upper(Utf16ToUtf8(t.md5)) &&
                    static_cast<int64_t>(fs::file_size(Utf16ToUtf8(path), ec)) == t.fileSize &&
                    (path == installed || PutStagedResultInPlace(installed, t));
    Record(std::string(ok ? "Valid " : "Invalid ") + Key(t));
    if (!ok) registered = registerFailures;
    return ok;
  }
  bool RegisterDownloadedFileFailure(const DownloadTaskInfo& t, bool isDiff) override {
    Record("Failure " + Key(t) + (isDiff ? " diff" : ""));
    return registerFailures;
  }
  void CDNResourceDownloadError(const int& code, const CString& message) override {
    Record("Error " + std::to_string(code) + " " + Utf16ToUtf8(message));
  }

  // Returns false if no end report arrives within the limit, so a run that never ends fails the
  // test instead of hanging it.
  bool WaitEnd(std::chrono::milliseconds limit = 60s) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, [&] { return !ends.empty(); });
  }
  // The predicate runs with m held, so it may read events, downloaded and total directly. The
  // callbacks above call this without already holding m.
  template <typename Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit = 60s) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, [&] { return pred(); });
  }
  // Returns a copy taken under the lock, so the caller can inspect it while reporting threads keep
  // appending.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(m);
    return events;
  }
  std::vector<std::string> Ends() {
    std::lock_guard<std::mutex> lock(m);
    return ends;
  }
  std::pair<int64_t, int64_t> Progress() {
    std::lock_guard<std::mutex> lock(m);
    return {downloaded, total};
  }
  bool Has(const std::string& event) {
    std::lock_guard<std::mutex> lock(m);
    return Contains(events, event);
  }
  // Static and lock-free, so it can be used inside WaitFor predicates, where m is already held and
  // calling Has would lock it a second time.
  static bool Contains(const std::vector<std::string>& list, const std::string& e) {
    return std::find(list.begin(), list.end(), e) != list.end();
  }

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> events;
  std::vector<std::string> ends;
  // Captured inside End under the lock, so it shows what was on disk at the moment the end was
  // reported, not afterwards.
  std::vector<std::string> filesAtEnd;  // the game folder when the end was reported
  int64_t downloaded = 0, total = 0;
  // Returned by RegisterDownloadedFileFailure and copied into registered on failed validation. The
  // test that sets it false expects the run to end with state 2 and kFileFailureBits.
  bool registerFailures = true;
  // Orderings of the last transfer against the last post-processing.
  bool holdValidationUntilAllFiles = false;
  bool holdTransfersUntilComplete = false;
  std::string holdKey;
  // Run on the reporting thread, without the recorder's lock.
  std::function<void()> onInfoLoaded;
  // Called after each progress update with the lock released, so it may block or call WaitFor.
  std::function<void(int64_t downloaded, int64_t total)> onProgress;
  // Atomic because the test thread writes it while download threads read it without taking m.
  std::atomic<bool> destroyed{false};
  std::atomic<int> callsAfterDestroy{0};

 private:
  static std::string Key(const DownloadTaskInfo& t) { return Utf16ToUtf8(t.taskKey); }
  static std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  // Every callback calls this first, so calls after destroyed is set are counted even when nothing
  // is recorded.
  void Touch() {
    if (destroyed) ++callsAfterDestroy;
  }
  void Record(const std::string& e) {
    Touch();
    std::lock_guard<std::mutex> lock(m);
    events.push_back(e);
    cv.notify_all();
  }
  void End(const std::string& e) {
    Touch();
    std::lock_guard<std::mutex> lock(m);
    events.push_back(e);
    ends.push_back(e);
    if (fs::exists(game_)) filesAtEnd = ListTree(game_);
    cv.notify_all();
  }
  // The hook runs outside the locked block so it can wait on the recorder without deadlocking
  // against Record or WaitFor.
  void Progress(int64_t d, int64_t t) {
    Touch();
    {
      std::lock_guard<std::mutex> lock(m);
      downloaded = d;
      total = t;
      cv.notify_all();
    }
    if (onProgress) onProgress(d, t);
  }

  int mode_;
  fs::path game_;
};

// One file of the CDN package: its installed bytes and where its gzip data lies in the package.
struct PackedFile {
  std::string key;
  std::string bytes;
  // offset and length are filled in by Serve and give the byte range of the gzip data within the
  // package.
  int64_t offset = 0;
  int64_t length = 0;
};

// Each test gets its own temporary root/game folder. The downloader singleton is reused across
// tests, with its download path pointed at the new folder. A test must Serve or StartServer before
// Run.
class DownloaderTest : public testing::Test {
 protected:
  void SetUp() override {
    game = dir.path() / "root" / "game";
    fs::create_directories(game);
    downloader = CCDNResourceDownloader::GetInstance();
    // The path is given with a trailing slash.
    downloader->m_downloadPath = W(game.string() + "/");
  }
  // Detaches the observer and waits until the dispatcher has no running task, so transfers left
  // over from one test cannot report into the next.
  void TearDown() override {
    downloader->SetObserver(nullptr);
    if (DownloaderTaskDispatcher* d = downloader->GetDispatcher()) {
      if (!testsupport::WaitUntil([&] { return d->GetRunningTaskCount() == 0; })) {
        ADD_FAILURE() << "the download threads never left";
      }
    }
  }

  // Builds the package from the files (in order, back to back) and starts the server.
  void Serve(std::vector<PackedFile>& files, bool twoHosts = false) {
    // Files are gzipped and appended in order. For example, file 0 sits at offset 0 and file 1 at
    // the byte right after file 0's gzip length.
    std::string package;
    for (PackedFile& f : files) {
      const std::string gz = Gzip(f.bytes);
      f.offset = static_cast<int64_t>(package.size());
      f.length = static_cast<int64_t>(gz.size());
      package += gz;
    }
    WriteFile(dir.path() / "cdn/res/v1/projectVorlo.pkg", package);
    StartServer(twoHosts);
  }
  void StartServer(bool twoHosts = false) {
    // The server is created on first use and reused by later calls; it serves the test's cdn
    // folder.
    if (!server) server = std::make_unique<testsupport::DevServer>((dir.path() / "cdn").string());
    downloader->m_cdnUrlParts = {{server->Url("main") + "/cdn/", "v1"}};
    // A second host is only added as another URL part; the expected ranges show that the combined
    // request is still made once.
    if (twoHosts) downloader->m_cdnUrlParts.push_back({server->Url("cdn2") + "/cdn/", "v1"});
  }
  // md5 and size describe the uncompressed bytes, while offset and length locate the compressed
  // bytes in the package.
  static ResourceCompareInfo Item(const PackedFile& f) {
    ResourceCompareInfo item;
    item.name = W(f.key);
    item.md5 = W(Md5Hex(f.bytes, false));
    item.package = u"res";
    item.offset = f.offset;
    item.length = f.length;
    item.size = static_cast<int64_t>(f.bytes.size());
    return item;
  }
  void Run(std::vector<ResourceCompareInfo> list, int type = kTaskResourceFile, bool resume = false) {
    downloader->StartDownload(&list, type, resume);
  }
  // Reads the server's request log as JSON. A request without a Range header is listed as an empty
  // string.
  std::vector<std::string> Ranges() {
    std::vector<std::string> out;
    Json::Value root;
    std::istringstream(server->Control("cdn", "log")) >> root;
    for (const Json::Value& r : root["requests"]) {
      const std::string range = r["range"].isString() ? r["range"].asString() : "";
      if (range != "bytes=0-102400") out.push_back(range);  // the speed race's probes left out
    }
    return out;
  }
  void Use(FakeManager& manager) { downloader->SetObserver(&manager); }

  testsupport::TempDir dir;
  fs::path game;
  std::unique_ptr<testsupport::DevServer> server;
  CCDNResourceDownloader* downloader = nullptr;
};

// File i has 3000 + 977·i bytes from seed 100 + i; for example, file 2 has 4954 bytes.
std::vector<PackedFile> SmallFiles(int n, const std::string& prefix = "Paks/f") {
  std::vector<PackedFile> files;
  for (int i = 0; i < n; ++i) files.push_back({prefix + std::to_string(i) + ".pak", Bytes(3000 + 977 * i, 100 + i)});
  return files;
}

// ---- a run of whole files, reported by the variant of each mode ----

struct ModeCase {
  int mode;
  std::vector<std::string> expected;  // events of file 0 and the end report, among all events
  // True when the mode leaves unpacked files in the game folder; false when only the gzip is kept
  // as key + ".t".
  bool unpacked;
};
// Gives each instantiation a readable name in gtest failure output.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << c.mode; }

class ModeTable : public DownloaderTest, public testing::WithParamInterface<ModeCase> {};

// Five adjacent files are expected to arrive in a single request covering the whole package, with
// exactly one end report and full progress.
TEST_P(ModeTable, WholeFilesArriveInOneCombinedRequestAndEndOnce) {
  std::vector<PackedFile> files = SmallFiles(5);
  Serve(files, /*twoHosts=*/true);
  FakeManager manager(GetParam().mode, game);
  Use(manager);
  std::vector<ResourceCompareInfo> list;
  for (const auto& f : files) list.push_back(Item(f));

  Run(list);
  ASSERT_TRUE(manager.WaitEnd());
  // The pause gives a second end report time to show up before the ends are counted.
  std::this_thread::sleep_for(200ms);

  EXPECT_THAT(manager.Events(), IsSupersetOf(GetParam().expected));
  EXPECT_EQ(manager.Ends().size(), 1u);
  // Because the files are adjacent, the last offset plus its length equals the package size.
  const int64_t total = files.back().offset + files.back().length;
  EXPECT_EQ(manager.Progress(), std::make_pair(total, total));
  EXPECT_THAT(Ranges(), ElementsAre("bytes=0-" + std::to_string(total - 1)));
  for (const auto& f : files) {
    if (GetParam().unpacked) {
      EXPECT_EQ(ReadFile(game / f.key), f.bytes);
    } else {
      EXPECT_FALSE(fs::exists(game / f.key));
      EXPECT_EQ(ReadFile(game / (f.key + ".t")), Gzip(f.bytes));
    }
  }
  if (GetParam().unpacked) {
    // Every unpacked file was already in the game folder when the end was reported.
    EXPECT_EQ(manager.filesAtEnd.size(), files.size());
  }
}

// Each mode checks file 0's events in its own callback family. Mode 4 registers a package instead
// of validating, and mode 5 appends no cache version entry.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTable,
    testing::Values(
        ModeCase{1,
                 {"Start Paks/f0.pak", "Valid Paks/f0.pak", "Append Paks/f0.pak", "Complete Paks/f0.pak", "AllFiles",
                  "Stoped 1 2 200"},
                 true},
        ModeCase{3,
                 {"FixStart Paks/f0.pak", "Valid Paks/f0.pak", "Append Paks/f0.pak", "FixComplete Paks/f0.pak",
                  "FixStoped 1 2"},
                 true},
        ModeCase{4,
                 {"ProStart Paks/f0.pak", "Package Paks/f0.pak.t=Paks/f0.pak=" + std::to_string(Gzip(Bytes(3000, 100)).size()),
                  "Append Paks/f0.pak", "ProComplete Paks/f0.pak", "ProStoped 1 2"},
                 false},
        ModeCase{5, {"Start Paks/f0.pak", "Valid Paks/f0.pak", "Complete Paks/f0.pak", "Stoped 1 2 200"}, true}),
    [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

TEST_F(DownloaderTest, LargeFileOfAnInstallIsFetchedInPartsAndJoined) {
  std::vector<PackedFile> files = SmallFiles(1, "small");
  files.push_back({"Paks/big.pak", Bytes(700000, 7)});  // gzip of random bytes: three parts
  Serve(files);
  FakeManager manager(1, game);
  Use(manager);

  Run({Item(files[0]), Item(files[1])});
  ASSERT_TRUE(manager.WaitEnd());

  EXPECT_THAT(manager.Ends(), ElementsAre("Stoped 1 2 200"));
  EXPECT_EQ(ReadFile(game / "Paks/big.pak"), files[1].bytes);
  EXPECT_THAT(ListTree(game), ElementsAre("Paks/big.pak", "small0.pak"));
  // s is the large file's first package byte and end its last; the three expected ranges split [s,
  // end] at multiples of kSplitPart from s.
  const int64_t s = files[1].offset, end = s + files[1].length - 1;
  EXPECT_THAT(Ranges(), IsSupersetOf({"bytes=" + std::to_string(s) + "-" + std::to_string(s + kSplitPart - 1),
                                      "bytes=" + std::to_string(s + kSplitPart) + "-" + std::to_string(s + 2 * kSplitPart - 1),
                                      "bytes=" + std::to_string(s + 2 * kSplitPart) + "-" + std::to_string(end)}));
  // The large file is last in the package, so end + 1 is the whole package size and counts every
  // byte exactly once.
  EXPECT_EQ(manager.Progress().first, end + 1);
}

// ---- diffs ----

class DiffTest : public DownloaderTest {
 protected:
  // The installed old file, and a diff package holding the gzip of the patch to newBytes.
  ResourceCompareInfo ServeDiff(const std::string& key, const std::string& oldBytes, const std::string& newBytes,
                                bool corrupt) {
    // The old file is installed first because the diff is applied to it.
    WriteFile(game / key, oldBytes);
    std::string diff = MakeDiff(dir.path(), oldBytes, newBytes);
    // Flipping one bit of the middle byte keeps the size but makes the patch fail to apply.
    if (corrupt) diff[diff.size() / 2] ^= 0x20;
    const std::string gz = Gzip(diff);
    // The seven bytes of "padding" before the gzip data make the entry's offset 7, so the range
    // request must honour it.
    WriteFile(dir.path() / "cdn/res/v1/diff/patch1.bin", "padding" + gz);
    StartServer();
    ResourceCompareInfo item;
    item.name = W(key);
    item.md5 = W(Md5Hex(newBytes));
    item.package = u"res";
    item.offset = 7;
    item.length = static_cast<int64_t>(gz.size());
    item.size = static_cast<int64_t>(newBytes.size());
    item.entryKind = 3;
    item.changeType = 2;
    item.fileName = "patch1.bin";
    return item;
  }
};

TEST_F(DiffTest, DiffIsFetchedFromTheDiffPackageAndPatchedByTheStandIn) {
  const std::string oldBytes = Bytes(400000, 1);
  std::string newBytes = oldBytes;
  // 2000 bytes at offset 5000 are replaced by 2500, so the new file has 400500 bytes.
  newBytes.replace(5000, 2000, Bytes(2500, 2));
  const ResourceCompareInfo item = ServeDiff("Paks/d.pak", oldBytes, newBytes, false);
  FakeManager manager(5, game);
  Use(manager);

  Run({item});
  ASSERT_TRUE(manager.WaitEnd());

  EXPECT_THAT(manager.Ends(), ElementsAre("Stoped 1 2 200"));
  EXPECT_EQ(ReadFile(game / "Paks/d.pak"), newBytes);
  EXPECT_THAT(ListTree(game), ElementsAre("Paks/d.pak"));
  EXPECT_TRUE(manager.Has("Complete Paks/d.pak"));
  // After a successful diff the key is no longer held by the downloader.
  EXPECT_FALSE(downloader->ContainsTaskKey(u"Paks/d.pak"));
}

TEST_F(DiffTest, CorruptDiffIsRegisteredForAWholeFileAndLeavesTheGameAsItWas) {
  const std::string oldBytes = Bytes(400000, 1);
  std::string newBytes = oldBytes;
  newBytes.replace(5000, 2000, Bytes(2500, 2));
  const ResourceCompareInfo item = ServeDiff("Paks/d.pak", oldBytes, newBytes, true);
  FakeManager manager(5, game);
  Use(manager);

  Run({item});
  ASSERT_TRUE(manager.WaitEnd());

  EXPECT_THAT(manager.Ends(), ElementsAre("Stoped 1 2 200"));
  EXPECT_TRUE(manager.Has("Failure Paks/d.pak diff"));
  EXPECT_FALSE(manager.Has("Complete Paks/d.pak"));
  // After the failed diff the key is still held, while the installed file is left untouched.
  EXPECT_TRUE(downloader->ContainsTaskKey(u"Paks/d.pak"));
  EXPECT_EQ(ReadFile(game / "Paks/d.pak"), oldBytes);
  EXPECT_THAT(ListTree(game), ElementsAre("Paks/d.pak"));
}

// ---- failures ----

TEST_F(DownloaderTest, FileThatFailsValidationForGoodFailsTheRun) {
  // File 1 gets a wrong hash so its validation fails, and with registerFailures false the failure
  // is final.
  std::vector<PackedFile> files = SmallFiles(2);
  Serve(files);
  FakeManager manager(5, game);
  manager.registerFailures = false;
  Use(manager);
  std::vector<ResourceCompareInfo> list = {Item(files[0]), Item(files[1])};
  list[1].md5 = W(Md5Hex("something else"));

  Run(list);
  ASSERT_TRUE(manager.WaitEnd());

  // File 0 still completes, but the run ends with state 2 and the file-failure code.
  EXPECT_THAT(manager.Ends(), ElementsAre("Stoped 2 2 " + std::to_string(CCDNResourceDownloader::kFileFailureBits)));
  EXPECT_TRUE(manager.Has("Invalid Paks/f1.pak"));
  EXPECT_TRUE(manager.Has("Complete Paks/f0.pak"));
}

TEST_F(DownloaderTest, DownloadThatIsNotACompleteGzipStreamLeavesTheInstalledFile) {
  std::vector<PackedFile> files = {{"Paks/a.pak", Bytes(200000, 5)}};
  Serve(files);
  WriteFile(game / "Paks/a.pak", "installed version");
  FakeManager manager(5, game);
  Use(manager);
  ResourceCompareInfo item = Item(files[0]);
  item.length -= 10;  // the manifest promises less than the whole stream: a truncated download

  Run({item});
  ASSERT_TRUE(manager.WaitEnd());

  // Here the failure is registered (the default), so the run still ends with the success report.
  EXPECT_THAT(manager.Ends(), ElementsAre("Stoped 1 2 200"));
  EXPECT_TRUE(manager.Has("Failure Paks/a.pak"));
  EXPECT_EQ(ReadFile(game / "Paks/a.pak"), "installed version");
  EXPECT_THAT(ListTree(game), ElementsAre("Paks/a.pak"));
}

// "Paks/../../evil.pak" resolves outside root/game. The run fails without writing anything under
// root and without requesting a single range, not even for the valid file.
TEST_F(DownloaderTest, KeyThatLeavesTheGameFolderFailsTheRunAndWritesNothing) {
  std::vector<PackedFile> files = SmallFiles(1);
  files.push_back({"Paks/../../evil.pak", "evil"});
  Serve(files);
  FakeManager manager(1, game);
  Use(manager);

  Run({Item(files[0]), Item(files[1])});
  ASSERT_TRUE(manager.WaitEnd());

  EXPECT_THAT(manager.Ends(), ElementsAre("Stoped 2 2 " + std::to_string(CCDNResourceDownloader::kFileFailureBits)));
  EXPECT_THAT(ListTree(dir.path() / "root"), ElementsAre());
  EXPECT_THAT(Ranges(), ElementsAre());
}

// ---- no CDN address ----

// Without a CDN address nothing can be fetched: every kind of run fails at once with the report of the
// missing address, instead of a file run ending as a success and a manifest run never ending.
TEST_F(DownloaderTest, RunWithoutACdnAddressFailsWithTheMissingAddressReport) {
  // Both the manifest URLs and the package URL parts are emptied, so no run has an address to
  // fetch from.
  downloader->m_cdnUrls.clear();
  downloader->m_cdnUrlParts.clear();
  const std::string error = "Error 2 下载地址获取失败";
  // The libcurl code that the run reports as its end code.
  const std::string failed = std::to_string(CURLE_URL_MALFORMAT);
  struct Case {
    int type;
    std::vector<std::string> events;
  };
  // The resource manifest run reports only its empty entry list. The diff manifest and file runs
  // also end with the libcurl code.
  const Case cases[] = {
      {kTaskResourceConfig, {error, "InfoLoaded 2 0 1"}},
      {kTaskDiffConfig, {error, "InfoLoaded 2 0 3", "Stoped 2 3 " + failed}},
      {kTaskResourceFile, {error, "Stoped 2 2 " + failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    FakeManager manager(1, game);
    Use(manager);
    ResourceCompareInfo item;
    // Only file runs need a real entry; the offsets are never requested.
    if (c.type == kTaskResourceFile) item = Item({"Paks/a.pak", Bytes(3000, 1), 0, 100});
    Run({item}, c.type);
    // The wait ends once the expected number of events is in, and the sleep confirms that no
    // further event follows.
    ASSERT_TRUE(manager.WaitFor([&] { return manager.events.size() >= c.events.size(); }))
        << "the run never reported its events";
    std::this_thread::sleep_for(100ms);  // nothing more follows
    EXPECT_THAT(manager.Events(), testing::ElementsAreArray(c.events));
    EXPECT_THAT(ListTree(game), ElementsAre());
    // Detached before the manager goes out of scope at the end of the iteration.
    downloader->SetObserver(nullptr);
  }
}

// ---- manifests ----

TEST_F(DownloaderTest, ManifestRunsReportTheirEntriesAndOnlyTheDiffManifestEnds) {
  WriteFile(dir.path() / "cdn/res/v1/manifest.txt", "\xEF\xBB\xBF" "a.pak=AA=1\r\nb.pak=BB=2\r\n");
  StartServer();
  downloader->m_cdnUrls = {server->Url("main") + "/cdn/res/v1/manifest.txt"};
  // The first parser receives the manifest text and returns true only if it starts with 'a'. The
  // second accepts anything.
  downloader->SetManifestParsers(
      [](const CString& text, std::vector<ResoureConfigInfo>* entries) {
        std::vector<CString> lines;
        SplitCString(text, u"\r\n", &lines);
        for (const CString& line : lines) entries->push_back(ResoureConfigInfo(line, u"", u"", 0, 0, 0));
        return !text.empty() && text[0] == u'a';  // the byte-order mark is gone
      },
      [](const std::string&, const std::string&, std::vector<ResoureConfigInfo>*) { return true; });
  FakeManager manager(1, game);
  Use(manager);

  // The first run is expected to report state 1 with two entries, one per CRLF line.
  Run({ResourceCompareInfo()}, kTaskResourceConfig);
  ASSERT_TRUE(manager.WaitFor([&] { return manager.events.size() >= 1; }));
  Run({ResourceCompareInfo()}, kTaskDiffConfig);  // no diff.json on the CDN: 404
  ASSERT_TRUE(manager.WaitEnd());
  std::this_thread::sleep_for(200ms);

  // The 404 of the diff manifest ends that run with state 2.
  EXPECT_THAT(manager.Events(), ElementsAre("InfoLoaded 1 2 1", "InfoLoaded 2 0 3", "Stoped 2 3 22"));
}

// ---- pause, resume and the single end report ----

TEST_F(DownloaderTest, PausedTransferResumesWhereItStopped) {
  std::vector<PackedFile> files = {{"Paks/slow.pak", Bytes(600000, 9)}};
  Serve(files);
  // Responses are throttled so that the transfer is still under way when it is paused.
  server->Control("cdn", "fault", R"({"count": -1, "throttle": 300000})");
  FakeManager manager(5, game);
  Use(manager);

  Run({Item(files[0])});
  ASSERT_TRUE(manager.WaitFor([&] { return manager.downloaded > 100000; }));
  downloader->Pause();
  ASSERT_TRUE(manager.WaitFor([&] {
    return std::find(manager.events.begin(), manager.events.end(), "Paused") != manager.events.end();
  }));
  // Progress must stay where it was for 400 ms after the pause report, and no end may be reported
  // meanwhile.
  const int64_t atPause = manager.Progress().first;
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(manager.Progress().first, atPause) << "the transfer went on after the pause was reported";
  EXPECT_TRUE(manager.Ends().empty());

  downloader->Resume();
  ASSERT_TRUE(manager.WaitEnd());
  std::this_thread::sleep_for(200ms);

  EXPECT_THAT(manager.Ends(), ElementsAre("Stoped 1 2 200"));
  EXPECT_EQ(ReadFile(game / "Paks/slow.pak"), files[0].bytes);
  const std::vector<std::string> ranges = Ranges();
  ASSERT_GE(ranges.size(), 2u);
  // The first request asks for the whole file, and the last one must differ from it, beginning
  // past the bytes already received.
  EXPECT_EQ(ranges.front(), "bytes=0-" + std::to_string(files[0].length - 1));
  EXPECT_NE(ranges.back(), ranges.front()) << "the resumed request asks only for the rest";
  // Progress equals the compressed length exactly, so bytes fetched again would show up here as an
  // excess.
  EXPECT_EQ(manager.Progress().first, files[0].length);
}

TEST_F(DownloaderTest, RunsOfManyFilesEachEndExactlyOnceAfterTheirLastFile) {
  // Gaps between the files keep them in separate ranges, so transfers of later files and
  // decompression of earlier ones overlap and the last of each can finish together.
  std::vector<PackedFile> files = SmallFiles(24);
  std::string package;
  for (PackedFile& f : files) {
    package += "gap";
    const std::string gz = Gzip(f.bytes);
    // Each file's offset follows its 3-byte gap, so file 0 starts at 3.
    f.offset = static_cast<int64_t>(package.size());
    f.length = static_cast<int64_t>(gz.size());
    package += gz;
  }
  WriteFile(dir.path() / "cdn/res/v1/projectVorlo.pkg", package);
  StartServer();

  // Four runs repeat the timing-dependent case; each run must end once, with all 24 files already
  // in place.
  for (int run = 0; run < 4; ++run) {
    // Emptied per run so that filesAtEnd counts only this run's files.
    fs::remove_all(game);
    fs::create_directories(game);
    FakeManager manager(5, game);
    Use(manager);
    std::vector<ResourceCompareInfo> list;
    for (const auto& f : files) list.push_back(Item(f));
    Run(list);
    ASSERT_TRUE(manager.WaitEnd()) << "run " << run;
    std::this_thread::sleep_for(150ms);
    EXPECT_THAT(manager.Ends(), ElementsAre("Stoped 1 2 200")) << "run " << run;
    EXPECT_EQ(manager.filesAtEnd.size(), files.size()) << "run " << run;
    // Detached before this iteration's manager is destroyed.
    downloader->SetObserver(nullptr);
  }
}

// A file run that begins while the manifest run's download thread is still on its way out: the end of
// the manifest's batch is not the end of the file run. The run is started from inside the manifest
// event (as the resource manager restarts downloads), or from another thread that overtakes the
// manifest's thread between the reset of the run and the queueing of its files.
class RunAfterManifestTest : public DownloaderTest, public testing::WithParamInterface<bool> {};

TEST_P(RunAfterManifestTest, FileRunEndsOnceAfterItsLastFile) {
  const bool fromManifestEvent = GetParam();
  std::vector<PackedFile> files = SmallFiles(3);
  Serve(files);
  WriteFile(dir.path() / "cdn/res/v1/manifest.txt", "a.pak=AA=1\r\n");
  downloader->m_cdnUrls = {server->Url("main") + "/cdn/res/v1/manifest.txt"};
  // Both parsers accept anything; the manifest run matters here only for its timing.
  downloader->SetManifestParsers([](const CString&, std::vector<ResoureConfigInfo>*) { return true; },
                                 [](const std::string&, const std::string&, std::vector<ResoureConfigInfo>*) {
                                   return true;
                                 });
  // Mode 4 reports through the Pro callbacks, so a single ProStoped marks the file run's end.
  FakeManager manager(4, game);  // pre-download: fetched files are kept as they are
  std::vector<ResourceCompareInfo> list;
  for (const auto& f : files) list.push_back(Item(f));
  std::thread overtaking;
  std::atomic<bool> held{false};
  // Either the file run starts synchronously on the manifest's reporting thread, or it starts on
  // another thread while the reporting thread blocks until the file run's reset has published a
  // total.
  manager.onInfoLoaded = [&] {
    if (fromManifestEvent) {
      Run(list);
      return;
    }
    overtaking = std::thread([&] { Run(list); });
    manager.WaitFor([&] { return manager.total > 0; });  // the file run has been reset
  };
  // In the other-thread variant, the first zero-progress report blocks the file run once until the
  // dispatcher has no running task. held makes this happen only once.
  manager.onProgress = [&](int64_t downloaded, int64_t) {
    if (fromManifestEvent || downloaded != 0 || held.exchange(true)) return;
    // Before its files are queued, the file run lets the manifest's thread leave.
    DownloaderTaskDispatcher* d = downloader->GetDispatcher();
    if (!testsupport::WaitUntil([&] { return d->GetRunningTaskCount() == 0; })) {
      ADD_FAILURE() << "the manifest's thread never left";
    }
  };
  Use(manager);

  Run({ResourceCompareInfo()}, kTaskResourceConfig);
  ASSERT_TRUE(manager.WaitEnd());
  // Joined before the captured locals go out of scope.
  if (overtaking.joinable()) overtaking.join();
  std::this_thread::sleep_for(300ms);

  EXPECT_THAT(manager.Ends(), ElementsAre("ProStoped 1 2"));
  const std::vector<std::string> events = manager.Events();
  // Every ProComplete must lie before the single end report.
  const auto end = std::find(events.begin(), events.end(), "ProStoped 1 2");
  for (const auto& f : files) {
    EXPECT_TRUE(std::find(events.begin(), end, "ProComplete " + f.key) != end) << f.key << " after the end report";
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, RunAfterManifestTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "FromManifestEvent" : "FromAnotherThread"; });

// The end is reported by whichever finishes last, the transfers or the post-processing, and only once;
// a resume after the end reports nothing more.
class EndOrderTest : public DownloaderTest, public testing::WithParamInterface<bool> {};

// The parameter picks which side is held back, so the end is reported from the validation path or
// from the transfer path.
TEST_P(EndOrderTest, EndIsReportedOnceWhicheverSideFinishesLast) {
  std::vector<PackedFile> files = SmallFiles(1);
  Serve(files);
  FakeManager manager(1, game);
  const bool transfersLast = GetParam();
  manager.holdValidationUntilAllFiles = !transfersLast;
  manager.holdTransfersUntilComplete = transfersLast;
  manager.holdKey = files[0].key;
  Use(manager);

  Run({Item(files[0])});
  ASSERT_TRUE(manager.WaitEnd());
  // Resume after the end must not trigger a second report; the sleep gives one time to arrive.
  downloader->Resume();
  std::this_thread::sleep_for(300ms);

  const std::vector<std::string> events = manager.Events();
  // Exactly six events are expected: Start first and the single end report last.
  ASSERT_THAT(events, ElementsAre("Start Paks/f0.pak", testing::_, testing::_, testing::_, testing::_,
                                  "Stoped 1 2 200"));
  if (transfersLast) {
    EXPECT_THAT(events, ElementsAre(testing::_, "Valid Paks/f0.pak", "Append Paks/f0.pak", "Complete Paks/f0.pak",
                                    "AllFiles", testing::_));
  } else {
    EXPECT_THAT(events, ElementsAre(testing::_, "AllFiles", "Valid Paks/f0.pak", "Append Paks/f0.pak",
                                    "Complete Paks/f0.pak", testing::_));
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, EndOrderTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "TransfersLast" : "PostProcessingLast"; });

TEST_F(DownloaderTest, ObserverDetachedMidRunIsNeverCalledAgain) {
  std::vector<PackedFile> files = {{"Paks/slow.pak", Bytes(500000, 3)}};
  Serve(files);
  server->Control("cdn", "fault", R"({"count": -1, "throttle": 400000})");
  auto manager = std::make_unique<FakeManager>(5, game);
  Use(*manager);

  Run({Item(files[0])});
  // Detaching after 50000 bytes leaves most of the throttled transfer still to run.
  ASSERT_TRUE(manager->WaitFor([&] { return manager->downloaded > 50000; }));
  downloader->SetObserver(nullptr);
  FakeManager* stale = manager.get();
  manager->destroyed = true;  // from here on, any call into it counts
  std::this_thread::sleep_for(1500ms);
  // Over 1.5 s of continued transfer, not one callback may reach the detached manager.
  EXPECT_EQ(stale->callsAfterDestroy, 0);
  manager.reset();
}

}  // namespace
