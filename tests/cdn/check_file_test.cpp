// The local file check on real files, with a main thread (toolkit thread 0) and a browser UI thread.
#include "download/check_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

#include "cdn_test_util.h"
#include "core/cache_file.h"
#include "core/folders.h"
#include "temp_dir.h"
#include "wait_until.h"
#include "toolkit/browser_ui_thread.h"
#include "toolkit/framework_thread.h"

namespace {

using namespace cdntest;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::UnorderedElementsAre;


// Records every callback under one mutex, so the test thread can read the results while the
// manager's threads are still calling in.
struct Listener : CheckFileMgr::IObserver {
  void CheckFileProgress(uint64_t total, uint64_t done, double, double) override {
    std::lock_guard<std::mutex> lock(m);
    // A report made on the browser UI thread counts as a timer tick and is appended. A report from
    // any other thread overwrites finalReport and notes whether it came on the main thread.
    if (toolkit::IsBrowserUiThread()) {
      timerReports.emplace_back(total, done);
    } else {
      finalReport = {total, done};
      finalOnMain = toolkit::ThreadManager::IsOnThread(toolkit::kThreadMain);
    }
  }
  void CulateFileComplete(ResourceConfigMap corrupt) override {
    std::lock_guard<std::mutex> lock(m);
    completeOnMain = toolkit::ThreadManager::IsOnThread(toolkit::kThreadMain);
    // Captures whether the manager already reports itself idle at the moment its listener is told.
    // This stays false unless a test sets manager.
    managerIdle = manager != nullptr && !manager->IsRunning();
    for (const auto& [key, entry] : corrupt) corruptKeys.push_back(Utf16ToUtf8(key));
    // Each completion is counted, so WaitComplete(n) can wait for the n-th run. notify_all wakes
    // any waiter.
    ++completions;
    cv.notify_all();
  }
  bool WaitComplete(int n = 1) {
    std::unique_lock<std::mutex> lock(m);
    // Waits at most testsupport::kWaitLimit and returns false on time-out, so ASSERT_TRUE fails
    // rather than hanging the test.
    return cv.wait_for(lock, testsupport::kWaitLimit, [&] { return completions >= n; });
  }

  std::mutex m;
  std::condition_variable cv;
  CheckFileMgr* manager = nullptr;
  std::vector<std::pair<uint64_t, uint64_t>> timerReports;
  std::pair<uint64_t, uint64_t> finalReport;
  bool finalOnMain = false, completeOnMain = false, managerIdle = false;
  std::vector<std::string> corruptKeys;
  int completions = 0;
};

class CheckFileTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui.Start());
    ASSERT_TRUE(main.Start());
    // The main loop must be registered before a check starts, so that work posted to kThreadMain
    // has a thread to run on.
    main.WaitUntilRegistered();
    fs::create_directories(Utf16ToUtf8(GetAppDataFolder()));
    // The install folder is stored in the cache file under the app data folder. The tests write
    // their files into its game subfolder, where the checks find them.
    ASSERT_TRUE(CacheFile::WriteJsonValue(u"game_path", W(home.dir().path() / "Ostralin")));
    game = home.dir().path() / "Ostralin" / "game";
  }
  void TearDown() override {
    main.Stop();
    ui.Stop();
  }

  // A file on disk with its manifest entry (weight = its size).
  void Add(const std::string& key, const std::string& bytes, bool lowerCaseMd5 = false) {
    WriteFile(game / key, bytes);
    // lowerCaseMd5 changes only the case of the manifest digest, not the file on disk. lower.pak
    // surviving the MD5 test shows that the comparison ignores case.
    AddEntry(key, Md5Hex(bytes, !lowerCaseMd5), static_cast<int64_t>(bytes.size()));
  }
  void AddEntry(const std::string& key, const std::string& md5, int64_t size) {
    // A later entry with the same key replaces the earlier one. The size is passed twice, and an
    // entry made without Add stands for a file that is not on disk.
    files[W(key)] = ResoureConfigInfo(W(key), W(md5), u"v1", 0, size, size);
  }

  testsupport::IsolatedHome home;
  toolkit::BrowserUiThread ui;
  toolkit::MainLoopThread main;
  fs::path game;
  ResourceConfigMap files;
  Listener listener;
};

// One table row: the weights given to keys a, b, c… in order, and the batches MakeBatches is
// expected to return.
struct BatchCase {
  const char* name;
  std::vector<int64_t> weights;
  std::vector<std::vector<std::string>> batches;
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class BatchTable : public testing::TestWithParam<BatchCase> {};

TEST_P(BatchTable, CutsAfterTheEntryThatPassesASixth) {
  ResourceConfigMap files;
  uint64_t total = 0;
  for (std::size_t i = 0; i < GetParam().weights.size(); ++i) {
    // The keys 'a' + i sort in the same order as the weights, so the map keeps the table's order.
    const CString key(1, static_cast<char16_t>(u'a' + i));
    files[key] = ResoureConfigInfo(key, u"", u"", 0, GetParam().weights[i], 0);
    total += static_cast<uint64_t>(GetParam().weights[i]);
  }
  std::vector<std::vector<std::string>> got;
  uint64_t sum = 0;
  // Each result pairs a batch map with its weight. The weights are summed to show that any batch
  // that exists carries some weight.
  for (const auto& [batch, weight] : CheckFileMgr::MakeBatches(files, total)) {
    got.emplace_back();
    for (const auto& [key, entry] : batch) got.back().push_back(Utf16ToUtf8(key));
    sum += weight;
  }
  EXPECT_EQ(got, GetParam().batches);
  EXPECT_LE(got.size(), static_cast<std::size_t>(CheckFileMgr::kMaxBatches));
  if (!got.empty()) {
    EXPECT_GT(sum, 0u);
  }
}

// Worked case SevenEqual: the total is 49 and a sixth is about 8. a alone (7) does not pass it,
// but a with b (14) does, so the cut falls after b and counting starts again. g is left over as a
// fourth batch. In ZerosAfterTheLastCutAreLeftOut, b and c weigh nothing after a's cut, so no
// batch holds them.
INSTANTIATE_TEST_SUITE_P(
    Weights, BatchTable,
    testing::Values(BatchCase{"SixEqual", {10, 10, 10, 10, 10, 10}, {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
                    BatchCase{"OneHeavyFirst", {100, 1, 1}, {{"a"}, {"b", "c"}}},
                    BatchCase{"ZerosAfterTheLastCutAreLeftOut", {30, 0, 0}, {{"a"}}},
                    BatchCase{"AllZero", {0, 0}, {}},
                    BatchCase{"SevenEqual", {7, 7, 7, 7, 7, 7, 7}, {{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g"}}},
                    BatchCase{"ManySmall", std::vector<int64_t>(13, 1),
                              {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}, {"j", "k", "l"}, {"m"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckFileToolTest, Md5IsUpperCaseHexOrEmptyForAMissingFile) {
  testsupport::TempDir dir;
  WriteFile(dir.path() / "abc", "abc");
  WriteFile(dir.path() / "empty", "");
  EXPECT_EQ(CheckFileTool::GetFileMd5(W(dir.path() / "abc")), u"900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(CheckFileTool::GetFileMd5(W(dir.path() / "empty")), u"D41D8CD98F00B204E9800998ECF8427E");
  // A missing file gives an empty string rather than an error.
  EXPECT_EQ(CheckFileTool::GetFileMd5(W(dir.path() / "missing")), u"");
}

TEST_F(CheckFileTest, Md5CheckDeletesDamagedFilesAndReportsThemOnTheMainThread) {
  // Eight intact files, each with its own size and byte pattern. All of them must come through the
  // check unchanged.
  for (int i = 0; i < 8; ++i) Add("Paks/good" + std::to_string(i) + ".pak", Bytes(50000 + i * 1000, i));
  Add("lower.pak", Bytes(30000, 40), /*lowerCaseMd5=*/true);
  const std::string flipped = Bytes(70000, 41);
  Add("Paks/flipped.pak", flipped);
  std::string changed = flipped;
  // One bit is flipped after the manifest entry was made. The size still matches, so only the
  // digest can catch it.
  changed[12345] ^= 0x01;
  WriteFile(game / "Paks/flipped.pak", changed);
  Add("truncated.pak", Bytes(40000, 42));
  // One byte short of the manifest's size and digest.
  fs::resize_file(game / "truncated.pak", 39999);
  AddEntry("missing.pak", Md5Hex("x"), 1000);
  // A key that would leave the game folder is reported, and the file it names is left alone.
  WriteFile(game.parent_path() / "outside.pak", "not ours");
  // The key climbs out of the game folder with "..", and a real file with other contents sits
  // where it points.
  AddEntry("../outside.pak", Md5Hex("x"), 1000);

  CheckFileMgr manager(50);
  // Gives the listener the manager, so the completion can record IsRunning at that moment.
  listener.manager = &manager;
  manager.SetListener(&listener);
  // No check has run before Start; one completed run counts as one check.
  EXPECT_EQ(manager.Files().checks, 0u);
  ASSERT_TRUE(manager.Start(files, CheckFileMgr::CHECK_MD5));
  ASSERT_TRUE(listener.WaitComplete());

  // The page counts the files checked of all; every file was begun once.
  const CheckFileMgr::FileCount counted = manager.Files();
  // 13 = 8 good files + lower + flipped + truncated + missing + outside. Each entry is begun once,
  // whether or not its file exists.
  EXPECT_EQ(counted.started, 13u);
  EXPECT_EQ(counted.total, 13u);
  EXPECT_EQ(counted.checks, 1u);
  EXPECT_THAT(listener.corruptKeys,
              UnorderedElementsAre("Paks/flipped.pak", "truncated.pak", "missing.pak", "../outside.pak"));
  EXPECT_FALSE(fs::exists(game / "Paks/flipped.pak"));
  EXPECT_FALSE(fs::exists(game / "truncated.pak"));
  EXPECT_EQ(ReadFile(game.parent_path() / "outside.pak"), "not ours");
  EXPECT_TRUE(fs::exists(game / "lower.pak"));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ReadFile(game / ("Paks/good" + std::to_string(i) + ".pak")), Bytes(50000 + i * 1000, i));
  EXPECT_TRUE(listener.completeOnMain);
  EXPECT_TRUE(listener.finalOnMain);
  EXPECT_TRUE(listener.managerIdle);
}

// Every batch finds damaged files and they finish together: the manager merges what each one found, and
// loses none of it (run under ThreadSanitizer too, where merging without the lock is a reported race).
TEST_F(CheckFileTest, BatchesThatEndTogetherLoseNoneOfTheirDamagedFiles) {
  std::vector<std::string> damaged;
  for (int i = 0; i < 12; ++i) {
    // 10 + i keeps every number two digits long, so damaged is pushed in sorted order and compares
    // directly with the sorted report.
    const std::string key = "Paks/damaged" + std::to_string(10 + i) + ".pak";
    Add(key, Bytes(1000, i));
    WriteFile(game / key, Bytes(1000, i + 100));
    damaged.push_back(key);
  }

  CheckFileMgr manager(50);
  manager.SetListener(&listener);
  ASSERT_TRUE(manager.Start(files, CheckFileMgr::CHECK_MD5));
  ASSERT_TRUE(listener.WaitComplete());

  // The batches may finish in any order, so the keys are sorted before comparing.
  std::sort(listener.corruptKeys.begin(), listener.corruptKeys.end());
  EXPECT_EQ(listener.corruptKeys, damaged);
}

TEST_F(CheckFileTest, LengthCheckComparesSizesOnly) {
  Add("same-size.pak", "12345");
  WriteFile(game / "same-size.pak", "54321");  // other bytes, same size: passes this kind
  Add("longer.pak", "123");
  // The file is one byte longer than its entry says, so it is reported and deleted.
  WriteFile(game / "longer.pak", "1234");
  // A size-0 entry with no file is not reported, unlike missing.pak, whose entry expects 10 bytes.
  AddEntry("missing-empty.pak", "", 0);
  AddEntry("missing.pak", "", 10);

  CheckFileMgr manager(50);
  manager.SetListener(&listener);
  ASSERT_TRUE(manager.Start(files, CheckFileMgr::CHECK_LENGTH));
  ASSERT_TRUE(listener.WaitComplete());

  EXPECT_THAT(listener.corruptKeys, UnorderedElementsAre("longer.pak", "missing.pak"));
  EXPECT_FALSE(fs::exists(game / "longer.pak"));
  EXPECT_TRUE(fs::exists(game / "same-size.pak"));
}

TEST_F(CheckFileTest, SecondStartIsRefusedUntilTheCompletionAndProgressTicksOnTheUiThread) {
  for (int i = 0; i < 6; ++i) Add("f" + std::to_string(i), Bytes(300000, i));
  // The total weight of the six files, which every timer tick must carry as its first value.
  const uint64_t total = 6 * 300000;
  // Keep the main thread busy so the completion waits while the files have all been checked.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Blocks the main loop until release, so whatever the manager posts to the main thread waits
  // behind this task.
  main.PostTask([released] { released.wait(); });

  CheckFileMgr manager(20);
  manager.SetListener(&listener);
  ASSERT_TRUE(manager.Start(files, CheckFileMgr::CHECK_MD5));
  // A second Start while the first check runs is refused.
  EXPECT_FALSE(manager.Start(files, CheckFileMgr::CHECK_MD5));
  // Timer ticks reach the UI thread while the main thread is blocked, so progress does not depend
  // on the main loop.
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(listener.m);
    return std::any_of(listener.timerReports.begin(), listener.timerReports.end(),
                       [&](const auto& report) { return report.first == total && report.second > 0; });
  })) << "the check's timer never reported progress";
  // Start stays refused while the completion is held on the blocked main loop, however far the
  // check has got.
  EXPECT_FALSE(manager.Start(files, CheckFileMgr::CHECK_MD5));
  EXPECT_EQ(listener.completions, 0);
  release.set_value();
  ASSERT_TRUE(listener.WaitComplete());
  EXPECT_TRUE(listener.corruptKeys.empty());

  // Once the completion has run, a new Start is accepted and leads to a second completion.
  ASSERT_TRUE(manager.Start(files, CheckFileMgr::CHECK_MD5));
  ASSERT_TRUE(listener.WaitComplete(2));
}

TEST_F(CheckFileTest, NothingToWeighCompletesAtOnceWithNoFiles) {
  // A single zero-weight entry makes the total zero, which gives no batches (as in the AllZero
  // row). The check must still complete.
  AddEntry("a", "", 0);
  CheckFileMgr manager(50);
  manager.SetListener(&listener);
  ASSERT_TRUE(manager.Start(files, CheckFileMgr::CHECK_MD5));
  ASSERT_TRUE(listener.WaitComplete());
  EXPECT_TRUE(listener.corruptKeys.empty());
  EXPECT_FALSE(manager.IsRunning());
}

TEST_F(CheckFileTest, ManagerDestroyedBeforeItsCompletionRunsCallsNothingAfterwards) {
  for (int i = 0; i < 6; ++i) Add("f" + std::to_string(i), Bytes(100000, i));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Blocks the main loop again, so the completion cannot run before the manager goes out of scope.
  main.PostTask([released] { released.wait(); });
  {
    CheckFileMgr manager(5);
    manager.SetListener(&listener);
    ASSERT_TRUE(manager.Start(files, CheckFileMgr::CHECK_MD5));
    std::this_thread::sleep_for(50ms);  // the check finishes; its completion is queued behind the busy task
  }
  // The number of ticks when the manager was destroyed. Any later tick would mean a timer outlived
  // it.
  std::size_t reports;
  {
    std::lock_guard<std::mutex> lock(listener.m);
    reports = listener.timerReports.size();
  }
  release.set_value();
  // Waits for a task posted after the release, so the main loop has moved past the blocked task.
  // The extra 50 ms also leaves room for any late UI-thread tick.
  std::promise<void> drained;
  main.PostTask([&] { drained.set_value(); });
  drained.get_future().wait();
  std::this_thread::sleep_for(50ms);
  std::lock_guard<std::mutex> lock(listener.m);
  // Neither a completion nor a tick reached the listener after the manager was gone.
  EXPECT_EQ(listener.completions, 0);
  EXPECT_EQ(listener.timerReports.size(), reports);
}

}  // namespace
