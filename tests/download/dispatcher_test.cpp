// The dispatcher: splitting and combining (as tables), and whole runs against the development server's
// CDN with shortened thresholds: four threads, pause, resume, stop, failure reports, chained runs.
#include <gtest/gtest.h>

#include <thread>

#include "cdn_fixture.h"
#include "download/downloader_task_dispatcher.h"

namespace downloadtest {
namespace {

constexpr int64_t MiB = 1024 * 1024;

// Only the URL, key, range and splittability vary between tasks. The other constructor arguments
// are fixed, with length passed twice, and splittable stays false unless a case asks for it.
DownloadTaskInfo Task(std::string url, std::u16string key, int64_t start, int64_t length, bool splittable = false) {
  DownloadTaskInfo task({std::move(url)}, std::move(key), 2, u"res", start, length, u"", length, -1, u"");
  task.splittable = splittable;
  return task;
}

// ---- splitting and combining, with the shipping thresholds (nothing is transferred) ----

struct SplitCase {
  const char* name;
  int64_t length;
  bool splittable;
  std::vector<uint32_t> parts;  // expected part sizes; one entry = not split
};
// googletest prints this name for a failing case instead of the structure's raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class Split : public ::testing::TestWithParam<SplitCase> {};

// The file starts at 1000, not 0, so the test shows that each part's rangeStart is offset from the
// task's start. For example, 600 MiB gives parts at 1000, 1000 + 256 MiB and 1000 + 512 MiB.
TEST_P(Split, LargeSplittableFilesBecomeParts) {
  const SplitCase& c = GetParam();
  // No tuning is passed, so the shipping thresholds apply. A null owner is enough because only
  // list building and combining are exercised.
  DownloaderTaskDispatcher dispatcher(nullptr);
  auto work = dispatcher.BuildWorkList({Task("u", u"big", 1000, c.length, c.splittable)});
  ASSERT_EQ(work.size(), c.parts.size());
  int64_t start = 1000;
  for (std::size_t i = 0; i < work.size(); ++i) {
    EXPECT_EQ(work[i].length, c.parts[i]);
    EXPECT_EQ(work[i].rangeStart, start);
    // Part numbers count from 1, and an unsplit task is part 1 of 1.
    EXPECT_EQ(work[i].partIndex, i + 1);
    EXPECT_EQ(work[i].partCount, c.parts.size());
    if (c.parts.size() > 1) {
      ASSERT_TRUE(work[i].partSizes);
      EXPECT_EQ(*work[i].partSizes, c.parts);
      // This compares the pointers, not the lists: every part must hold the same shared list.
      EXPECT_EQ(work[i].partSizes, work[0].partSizes) << "one size list shared by every part";
    } else {
      EXPECT_FALSE(work[i].partSizes);
    }
    start += work[i].length;
  }
}

// The case name becomes the test name's suffix, which googletest requires to contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Split,
    ::testing::Values(SplitCase{"Exactly256MiB", 256 * MiB, true, {256 * MiB}},
                      SplitCase{"OneByteMore", 256 * MiB + 1, true, {256 * MiB, 1}},
                      SplitCase{"600MiB", 600 * MiB, true, {256 * MiB, 256 * MiB, 88 * MiB}},
                      SplitCase{"NotSplittable", 600 * MiB, false, {600 * MiB}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CombineCase {
  const char* name;
  std::vector<DownloadTaskInfo> tasks;
  std::vector<std::vector<std::u16string>> ranges;  // task keys per queued range, in queue order
};
void PrintTo(const CombineCase& c, std::ostream* os) { *os << c.name; }

class Combine : public ::testing::TestWithParam<CombineCase> {};

TEST_P(Combine, ContiguousSmallTasksOfOneUrlShareARange) {
  const CombineCase& c = GetParam();
  DownloaderTaskDispatcher dispatcher(nullptr);
  std::deque<SegmentDownloadTaskInfo> queue;
  dispatcher.CombineTask(dispatcher.BuildWorkList(c.tasks), queue);
  ASSERT_EQ(queue.size(), c.ranges.size());
  for (std::size_t i = 0; i < queue.size(); ++i) {
    std::vector<std::u16string> keys;
    int64_t length = 0;
    for (const auto& task : queue[i].tasks) {
      keys.push_back(task.taskKey);
      length += task.length;
    }
    EXPECT_EQ(keys, c.ranges[i]) << "range " << i;
    EXPECT_EQ(queue[i].length, length);
    EXPECT_EQ(queue[i].rangeStart, queue[i].tasks.front().rangeStart);
  }
}

// Makes a 10-byte task that looks like one part of a two-part split, without going through
// BuildWorkList. The key is p followed by the index as a single character, so index must stay
// below 10 to remain a digit.
DownloadTaskInfo SplitPart(int64_t start, uint32_t index) {
  std::u16string key = u"p";
  key.push_back(static_cast<char16_t>(u'0' + index));
  DownloadTaskInfo task = Task("u", key, start, 10);
  task.partCount = 2;
  task.partIndex = index;
  return task;
}

// The expected ranges show that three 40 MiB tasks (120 MiB) share one range, while a fourth would
// reach 160 MiB and opens another. A one-byte gap, a different first URL, a split part or an empty
// URL list keeps a task out of its neighbour's range.
INSTANTIATE_TEST_SUITE_P(
    Cases, Combine,
    ::testing::Values(
        CombineCase{"ThreeOf40MiBJoinAFourthStartsNew",
                    {Task("u", u"a", 0, 40 * MiB), Task("u", u"b", 40 * MiB, 40 * MiB),
                     Task("u", u"c", 80 * MiB, 40 * MiB), Task("u", u"d", 120 * MiB, 40 * MiB)},
                    {{u"a", u"b", u"c"}, {u"d"}}},
        CombineCase{"GapOfOneByte", {Task("u", u"a", 0, 10), Task("u", u"b", 11, 10)}, {{u"a"}, {u"b"}}},
        CombineCase{"DifferentFirstUrl", {Task("u1", u"a", 0, 10), Task("u2", u"b", 10, 10)}, {{u"a"}, {u"b"}}},
        CombineCase{"UnsortedInputIsSortedFirst", {Task("u", u"b", 10, 10), Task("u", u"a", 0, 10)}, {{u"a", u"b"}}},
        CombineCase{"SplitPartsTravelAlone",
                    {Task("u", u"a", 0, 10), SplitPart(10, 1), SplitPart(20, 2), Task("u", u"b", 30, 10)},
                    {{u"a"}, {u"p1"}, {u"p2"}, {u"b"}}},
        CombineCase{"TaskWithoutUrlIsLeftOut",
                    {Task("u", u"a", 0, 10), DownloadTaskInfo({}, u"none", 2, u"", 10, 10, u"", 10, -1, u"")},
                    {{u"a"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- whole runs over HTTP ----

class RecordingOwner : public DownloaderTaskProcessor {
 public:
  // This is called from download threads, hence the lock. A key seen before gets its existing
  // processor back, so a resumed start finds what earlier attempts held. The map keeps ownership
  // and the dispatcher gets a raw pointer.
  DownloadDataProcessor* CreateProcessor(const DownloadTaskInfo& task) override {
    std::lock_guard<std::mutex> lock(events.mutex());
    auto& processor = processors[Key(task)];
    if (!processor) processor = std::make_unique<MemoryProcessor>(task);
    return processor.get();
  }
  // The hook runs after the lock is released, so it may call back into the dispatcher or read
  // HeldSizes, which takes the same non-recursive mutex.
  void OnTaskComplete(const DownloadTaskResultInfo& result) override {
    events.Notify([&] { results.push_back(result); });
    if (onTaskComplete) onTaskComplete(result);
  }
  // The count is raised before the hook runs, so a hook that checks allFinished == 1 sees its own
  // run already counted.
  void OnAllTasksFinished() override {
    events.Notify([&] {
      ++allFinished;
      sequence.push_back("finished");
    });
    if (onAllFinished) onAllFinished();
  }
  // The hook runs before the count is raised, so a waiter woken by stopCompletes == 1 finds the
  // hook's snapshot already taken.
  void OnStopComplete() override {
    if (onStopComplete) onStopComplete();
    events.Notify([&] {
      ++stopCompletes;
      sequence.push_back("stopped");
    });
  }
  void OnDownloadError(int& code, CString& message) override {
    events.Notify([&] {
      errors.emplace_back(code, message);
      sequence.push_back("error");
    });
  }

  // Each part of a split task gets its own processor, so part 2 of "big" is stored as "big_2",
  // while an unsplit task keeps its own key.
  static std::u16string Key(const DownloadTaskInfo& task) {
    return task.partCount < 2 ? task.taskKey : task.taskKey + u"_" + Utf8ToUtf16(std::to_string(task.partIndex));
  }
  // Every processor's bytes, by key; the number of processors shows how many tasks were started.
  std::map<std::u16string, std::size_t> HeldSizes() {
    // Pointers are collected under the events lock and read afterwards under each processor's own
    // lock. They stay valid because map entries are only ever added.
    std::vector<std::pair<std::u16string, MemoryProcessor*>> all;
    {
      std::lock_guard<std::mutex> lock(events.mutex());
      for (auto& [key, processor] : processors) all.emplace_back(key, processor.get());
    }
    std::map<std::u16string, std::size_t> sizes;
    for (auto& [key, processor] : all) sizes[key] = processor->Held().size();
    return sizes;
  }
  std::string Held(const std::u16string& key) {
    MemoryProcessor* p = nullptr;
    {
      std::lock_guard<std::mutex> lock(events.mutex());
      // Calling count first means an unknown key reads as absent instead of inserting an empty
      // entry.
      p = processors.count(key) ? processors[key].get() : nullptr;
    }
    return p ? p->Held() : "<no processor>";
  }
  // Waits for the n-th end-of-run report, so a test with chained runs can wait for the second one.
  bool WaitFinished(int n) {
    return events.WaitFor([&] { return allFinished >= n; });
  }

  // Guards processors and every recorded list and count below; Notify changes them under it and
  // wakes WaitFor.
  Events events;
  std::map<std::u16string, std::unique_ptr<MemoryProcessor>> processors;
  std::vector<DownloadTaskResultInfo> results;
  std::vector<std::pair<int, CString>> errors;
  std::vector<std::string> sequence;
  int allFinished = 0;
  int stopCompletes = 0;
  std::function<void()> onAllFinished;
  std::function<void(const DownloadTaskResultInfo&)> onTaskComplete;
  std::function<void()> onStopComplete;
};

class DispatcherRun : public ::testing::Test {
 protected:
  // A 2 MiB package covers every range the tests ask for; the furthest, in the speed-limit test,
  // ends at 1536 KiB.
  DispatcherRun() : cdn(2 * MiB) {}

  // With 256 KiB parts and 100 KiB ranges, the 2 MiB package is enough to exercise both splitting
  // and combining.
  static DownloadTuning Tuning() {
    DownloadTuning t = FastTuning();
    t.splitPartSize = 256 * 1024;
    t.combineLimit = 100 * 1024;
    return t;
  }

  // `count` files of `size` bytes each, `gap` bytes apart, from `first` on.
  std::vector<DownloadTaskInfo> Files(const char16_t* prefix, int count, int64_t first, int64_t size, int64_t gap,
                                      std::vector<std::string> listeners = {"main"}) {
    std::vector<std::string> urls;
    for (const auto& name : listeners) urls.push_back(cdn.Url(name));
    std::vector<DownloadTaskInfo> tasks;
    for (int i = 0; i < count; ++i) {
      std::u16string key = prefix;
      key.append(Utf8ToUtf16(std::to_string(i)));
      // Task i starts at first + i × (size + gap). For example, Files(u"f", 6, 0, 40 * 1024, 1)
      // puts f0 at 0, f1 at 40961 and f2 at 81922, and the one-byte gap keeps neighbours out of a
      // shared range.
      DownloadTaskInfo task = Task("", key, first + i * (size + gap), size);
      task.urls = urls;
      tasks.push_back(task);
    }
    return tasks;
  }

  void ExpectDelivered(const std::vector<DownloadTaskInfo>& tasks) {
    for (const auto& task : tasks) {
      // The lookup goes through RecordingOwner::Key, but a split task's processors are stored
      // under part keys, so split parts are checked on their own.
      EXPECT_EQ(owner.Held(RecordingOwner::Key(task)), cdn.Slice(task.rangeStart, task.length))
          << Utf16ToUtf8(task.taskKey);
    }
  }

  // Declared first, so the watchdog thread is running before any request is made and is destroyed
  // last.
  RunningUiThread ui;
  CdnFixture cdn;
  RecordingOwner owner;
  // Declared last, so it is destroyed first, while the owner and server it uses still exist.
  std::unique_ptr<DownloaderTaskDispatcher> dispatcher = std::make_unique<DownloaderTaskDispatcher>(&owner, Tuning());
};

TEST_F(DispatcherRun, SplitsCombinesAndDeliversEveryTaskOnce) {
  // Forty contiguous 10 KiB files start at 600 KiB, and a splittable 600 KiB file starts at 0. The
  // big file splits into 256, 256 and 88 KiB parts, and the small files combine ten at a time into
  // four 100 KiB ranges, giving 3 + 4 requests.
  auto tasks = Files(u"small", 40, 600 * 1024, 10 * 1024, 0);
  DownloadTaskInfo big = Task(cdn.Url("main"), u"big", 0, 600 * 1024, true);
  tasks.insert(tasks.begin(), big);
  dispatcher->SetTaskType(2);
  dispatcher->PushTask(tasks);
  ASSERT_TRUE(owner.WaitFinished(1));

  // Three parts of the big file and four combined ranges of about 100 KiB: one request each.
  EXPECT_EQ(cdn.Log().size(), 7u);
  EXPECT_EQ(owner.results.size(), 3u + 40u);
  for (const auto& result : owner.results) EXPECT_EQ(result.result, 0);
  for (uint32_t part = 1; part <= 3; ++part) {
    int64_t start = (part - 1) * 256 * 1024;
    EXPECT_EQ(owner.Held(u"big_" + Utf8ToUtf16(std::to_string(part))),
              cdn.Slice(start, std::min<int64_t>(256 * 1024, 600 * 1024 - start)));
  }
  // The big file's parts were checked above; its own key has no processor.
  tasks.erase(tasks.begin());
  ExpectDelivered(tasks);
  EXPECT_EQ(owner.allFinished, 1);
  EXPECT_EQ(dispatcher->GetRunningTaskCount(), 0);
}

TEST_F(DispatcherRun, AtMostFourThreadsAndNoMoreThanRanges) {
  // Throttling keeps six 40 KiB ranges running long enough to see four threads, the cap, right
  // after PushTask.
  cdn.Fault(R"({"throttle": 100000, "count": -1})");
  auto tasks = Files(u"f", 6, 0, 40 * 1024, 1);
  dispatcher->SetTaskType(2);
  dispatcher->PushTask(tasks);
  EXPECT_EQ(dispatcher->GetRunningTaskCount(), 4);
  ASSERT_TRUE(owner.WaitFinished(1));
  ExpectDelivered(tasks);

  // A second batch of two ranges starts only two threads.
  dispatcher->PushTask(Files(u"g", 2, 0, 1024, 1));
  EXPECT_EQ(dispatcher->GetRunningTaskCount(), 2);
  ASSERT_TRUE(owner.WaitFinished(2));
}

TEST_F(DispatcherRun, PauseReportsOnceWhenTransfersHaveStoppedAndRestartResumes) {
  cdn.Fault(R"({"throttle": 150000, "count": -1})");
  auto tasks = Files(u"f", 3, 0, 200 * 1024, 1);
  std::map<std::u16string, std::size_t> atReport;
  // The snapshot is taken inside the report itself, before stopCompletes changes.
  owner.onStopComplete = [&] { atReport = owner.HeldSizes(); };
  dispatcher->SetTaskType(2);
  dispatcher->PushTask(tasks);
  // Waits until all three ranges have a processor, then lets bytes flow before pausing.
  ASSERT_TRUE(WaitUntil([&] { return owner.HeldSizes().size() == 3; }));
  std::this_thread::sleep_for(200ms);

  dispatcher->StopTask(1);
  ASSERT_TRUE(owner.events.WaitFor([&] { return owner.stopCompletes == 1; }));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(owner.HeldSizes(), atReport) << "a transfer wrote after the pause was reported";
  EXPECT_EQ(owner.stopCompletes, 1);
  EXPECT_EQ(dispatcher->GetRunningTaskCount(), 3);  // parked threads still count
  EXPECT_EQ(owner.allFinished, 0);

  // Lifting the throttle lets the resumed run finish quickly.
  cdn.Reset();
  dispatcher->RestartTask();
  ASSERT_TRUE(owner.WaitFinished(1));
  ExpectDelivered(tasks);
  EXPECT_EQ(owner.stopCompletes, 1);
  EXPECT_EQ(owner.allFinished, 1);
  for (const auto& result : owner.results) EXPECT_EQ(result.result, 0);
}

// A pause asked for while one thread is between two ranges (reporting the range it just finished) and
// the others are in the middle of theirs: no range starts afterwards, and the pause is reported only
// when no transfer writes any more.
TEST_F(DispatcherRun, PauseBetweenRangesStartsNoRangeAndIsReportedOnceNothingIsWritten) {
  cdn.Fault(R"({"throttle": 150000, "count": -1})");
  auto tasks = Files(u"f", 1, 0, 4 * 1024, 0);  // over at once: its thread is the one that pauses
  // The slow files start at 100 KiB, one byte apart, so seven ranges compete for four threads and
  // some stay queued.
  auto slow = Files(u"s", 6, 100 * 1024, 150 * 1024, 1);
  tasks.insert(tasks.end(), slow.begin(), slow.end());
  std::atomic<bool> paused{false};
  // paused.exchange makes only the first completion pause the run.
  owner.onTaskComplete = [&](const DownloadTaskResultInfo&) {
    if (!paused.exchange(true)) dispatcher->StopTask(1);  // on the download thread, before its next range
  };
  std::map<std::u16string, std::size_t> atReport;
  owner.onStopComplete = [&] { atReport = owner.HeldSizes(); };
  dispatcher->SetTaskType(2);
  dispatcher->PushTask(tasks);

  ASSERT_TRUE(owner.events.WaitFor([&] { return owner.stopCompletes == 1; }));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(owner.HeldSizes(), atReport) << "a range was started or written after the pause was reported";
  // Fewer processors than tasks shows that the queued ranges were never started.
  EXPECT_LT(atReport.size(), tasks.size());
  EXPECT_EQ(owner.stopCompletes, 1);
  EXPECT_EQ(owner.allFinished, 0);

  cdn.Reset();
  dispatcher->RestartTask();
  ASSERT_TRUE(owner.WaitFinished(1));
  ExpectDelivered(tasks);
  EXPECT_EQ(owner.stopCompletes, 1);
}

TEST_F(DispatcherRun, StopLetsEachThreadFinishItsRangeThenEndsTheBatchOnce) {
  cdn.Fault(R"({"throttle": 150000, "count": -1})");
  // Six ranges on four threads leave two queued when the stop arrives.
  auto tasks = Files(u"f", 6, 0, 100 * 1024, 1);
  dispatcher->SetTaskType(2);
  dispatcher->PushTask(tasks);
  std::this_thread::sleep_for(200ms);
  dispatcher->StopTask(0);
  // Threads finish their current range first, so the stop is not reported at once.
  EXPECT_EQ(owner.stopCompletes, 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(dispatcher->GetRunningTaskCount(), 4);

  cdn.Reset();
  dispatcher->RestartTask();
  ASSERT_TRUE(owner.WaitFinished(1));
  // Gives a second end-of-run report time to show up if one were sent.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(owner.allFinished, 1);
  EXPECT_EQ(owner.results.size(), 4u);  // the two queued ranges were not started
  for (const auto& result : owner.results) {
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(owner.Held(result.taskKey), cdn.Slice(result.rangeStart, result.length));
  }
}

TEST_F(DispatcherRun, FailureOnEveryHostPausesAllThenReportsOnceAndRestartFinishes) {
  // Every request gets a 404 and each task has two hosts, so both hosts fail before the error is
  // reported.
  cdn.Fault(R"({"status": 404, "count": -1})");
  auto tasks = Files(u"f", 2, 0, 30 * 1024, 1, {"main", "cdn2"});
  dispatcher->SetTaskType(2);
  dispatcher->PushTask(tasks);
  ASSERT_TRUE(owner.events.WaitFor([&] { return !owner.errors.empty() && owner.stopCompletes > 0; }));
  // Leaves time for a finish report that must not come.
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard<std::mutex> lock(owner.events.mutex());
    ASSERT_GE(owner.errors.size(), 1u);
    EXPECT_EQ(owner.errors[0].first, 2);
    EXPECT_EQ(owner.errors[0].second, u"下载地址不可用，请稍后重试");
    EXPECT_EQ(owner.allFinished, 0);
  }
  // Both threads stay parked after the failure.
  EXPECT_EQ(dispatcher->GetRunningTaskCount(), 2);

  cdn.Reset();
  dispatcher->RestartTask();
  ASSERT_TRUE(owner.WaitFinished(1));
  ExpectDelivered(tasks);
  for (const auto& result : owner.results) EXPECT_EQ(result.result, 0);
}

TEST_F(DispatcherRun, RunStartedFromTheEndOfRunCallbackRuns) {
  auto first = Files(u"first", 1, 0, 50 * 1024, 0);
  auto second = Files(u"second", 1, 100 * 1024, 50 * 1024, 0);
  owner.onAllFinished = [&] {
    // Only the first end-of-run pushes a new batch, so the chain stops at two runs.
    if (owner.allFinished == 1) dispatcher->PushTask(second);
  };
  dispatcher->SetTaskType(2);
  dispatcher->PushTask(first);
  ASSERT_TRUE(owner.WaitFinished(2));
  ExpectDelivered(first);
  ExpectDelivered(second);
}

TEST_F(DispatcherRun, BatchWithNothingToFetchEndsAtOnce) {
  dispatcher->SetTaskType(2);
  // The only task has no URL, so the batch ends inside PushTask, before it returns.
  dispatcher->PushTask({DownloadTaskInfo({}, u"no-url", 2, u"", 0, 10, u"", 10, -1, u"")});
  EXPECT_EQ(owner.allFinished, 1);
  EXPECT_EQ(dispatcher->GetRunningTaskCount(), 0);
}

TEST_F(DispatcherRun, ActiveThreadAccountingSurvivesARestartInBetween) {
  cdn.Fault(R"({"throttle": 50000, "count": -1})");
  dispatcher->SetTaskType(2);
  // A slow throttle keeps both threads active while the counts are stepped by hand.
  dispatcher->PushTask(Files(u"f", 2, 0, 100 * 1024, 1));
  ASSERT_EQ(dispatcher->CurlGetActiveThread(), 2);
  // One thread steps aside and gets a generation back for its later DownloadRestore.
  std::optional<uint64_t> generation = dispatcher->DownloadError();
  ASSERT_TRUE(generation);
  EXPECT_EQ(dispatcher->CurlGetActiveThread(), 1);
  EXPECT_FALSE(dispatcher->DownloadError()) << "the last active thread must report, not step aside";
  EXPECT_EQ(dispatcher->CurlGetActiveThread(), 1);
  dispatcher->DownloadRestore(*generation);
  EXPECT_EQ(dispatcher->CurlGetActiveThread(), 2);

  generation = dispatcher->DownloadError();
  ASSERT_TRUE(generation);
  dispatcher->ResetActiveThread();  // recounts the running threads, the one aside included
  // Restoring with the generation from before the recount leaves two active threads, not three.
  dispatcher->DownloadRestore(*generation);
  EXPECT_EQ(dispatcher->CurlGetActiveThread(), 2);
  cdn.Reset();
}

TEST_F(DispatcherRun, SpeedLimitReachesARunningTransferAndCanBeLifted) {
  DownloadTuning tuning = Tuning();
  tuning.noDataLimit = std::chrono::seconds(30);  // a throttled transfer is not a stalled one here
  // Replaces the fixture's dispatcher before any task is pushed.
  dispatcher = std::make_unique<DownloaderTaskDispatcher>(&owner, tuning);
  cdn.Fault(R"({"throttle": 400000, "count": -1})");
  // The task is not splittable, so one 1536 KiB range on one thread carries the whole measurement.
  auto tasks = Files(u"f", 1, 0, 1536 * 1024, 0);
  dispatcher->SetTaskType(2);
  dispatcher->PushTask(tasks);
  auto held = [&] { return owner.Held(u"f0").size(); };
  ASSERT_TRUE(WaitUntil([&] { return held() > 0; }));

  dispatcher->SetSpeedLimit(true, 32 * 1024);  // 32 KiB/s for the whole download
  // Lets the limit take hold before measuring one second of arrivals. At 32 KiB/s about 32 KiB
  // should arrive, far under 200 KiB.
  std::this_thread::sleep_for(300ms);
  std::size_t before = held();
  std::this_thread::sleep_for(1000ms);
  EXPECT_LT(held() - before, 200u * 1024) << "unlimited, about 400 KB would have arrived";

  dispatcher->SetSpeedLimit(false, 0);
  ASSERT_TRUE(owner.WaitFinished(1));
  ExpectDelivered(tasks);
}

TEST_F(DispatcherRun, DestroyedWhileTransfersAreParkedWithoutCallingTheOwnerAfterwards) {
  cdn.Fault(R"({"throttle": 50000, "count": -1})");
  dispatcher->SetTaskType(2);
  dispatcher->PushTask(Files(u"f", 3, 0, 200 * 1024, 1));
  std::this_thread::sleep_for(200ms);
  dispatcher->StopTask(1);
  // The dispatcher is destroyed while the three transfers are paused. The owner outlives it, so
  // any later callback would show in the owner's counts.
  dispatcher.reset();
  std::size_t results = owner.results.size();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(owner.results.size(), results);
  EXPECT_EQ(owner.allFinished, 0);
}

}  // namespace
}  // namespace downloadtest
