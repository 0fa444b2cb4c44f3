// The decompression pool: joining parts, unpacking, patching with the real patch tool stand-in, and the
// pool's queue.
#include "download/decompress_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cdn_test_util.h"
#include "platform/process.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

using namespace cdntest;
using namespace std::chrono_literals;
using testing::ElementsAre;

// Records the pool's callbacks under one mutex. While holdStarts is set, OnDecompressStart parks
// the calling worker, which lets the pool test keep its workers busy.
struct Recorder : CDNResourceDecompressObserver {
  void OnDecompressStart(const CString& key, int64_t total) override {
    std::unique_lock<std::mutex> lock(m);
    starts.push_back(Utf16ToUtf8(key));
    startTotal = total;
    // Notify before parking, so a test waiting on starts sees this start even though the worker
    // then blocks. The wait releases the mutex, so other workers can still record.
    cv.notify_all();
    cv.wait(lock, [&] { return !holdStarts; });
  }
  void OnDecompressProgress(const CString&, int64_t done, int64_t total) override {
    std::lock_guard<std::mutex> lock(m);
    progress.emplace_back(done, total);
  }
  void OnDecompressComplete(const CString& key, int64_t size, bool success) override {
    std::lock_guard<std::mutex> lock(m);
    completes.push_back({Utf16ToUtf8(key), size, success});
    cv.notify_all();
  }
  // Clears the hold and wakes every parked worker.
  void Release() {
    std::lock_guard<std::mutex> lock(m);
    holdStarts = false;
    cv.notify_all();
  }
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(m);
    // Waits at most 60 s and returns pred's value at the end.
    return cv.wait_for(lock, 60s, pred);
  }

  struct Complete {
    std::string key;
    int64_t size;
    bool success;
  };
  std::mutex m;
  std::condition_variable cv;
  bool holdStarts = false;
  std::vector<std::string> starts;
  // Stays at -1 until a start is reported.
  int64_t startTotal = -1;
  std::vector<std::pair<int64_t, int64_t>> progress;
  std::vector<Complete> completes;
};

class DecompressTest : public testing::Test {
 protected:
  void SetUp() override {
    // The settings are global and several tests replace the tool or shorten the time limit, so
    // each test sets them again.
    GetDecompressSettings().patchToolPath = ToolPath("hpatchz");
    GetDecompressSettings().patchTimeLimit = 30s;
    folder = dir.path() / "game";
    fs::create_directories(folder);
  }

  // A job for key as the file processor makes it; the download (gzip) is already in key.t.
  CDNDecompressJob Job(const std::string& key, int changeType = -1) {
    CDNDecompressJob job;
    job.folder = W(folder.string() + "/");
    job.task.taskKey = W(key);
    job.task.changeType = changeType;
    // changeType 2 marks a diff job, whose output gets ".diff" appended. Example: key d.pak with 2
    // gives output folder/d.pak.diff and source folder/d.pak.t.
    job.outputPath = W(folder / key) + (changeType == 2 ? u".diff" : u"");
    job.sourcePath = W(folder / key) + u".t";
    job.observer = &recorder;
    return job;
  }

  testsupport::TempDir dir;
  fs::path folder;
  Recorder recorder;
};

// The new content waits beside the installed file for the run's check, which alone puts it in place.
TEST_F(DecompressTest, WholeFileIsUnpackedBesideTheInstalledOneAndTheDownloadRemoved) {
  const std::string data = Bytes(3 * 1024 * 1024);
  const std::string gz = Gzip(data);
  WriteFile(folder / "Paks/a.pak.t", gz);
  WriteFile(folder / "Paks/a.pak", "the installed version");
  CDNDecompressJob job = Job("Paks/a.pak");
  // The download's length, which the start total and the completion size must both equal.
  job.task.length = static_cast<int64_t>(gz.size());

  DecompressWorker(job);

  // The installed file is untouched; the unpacked data waits in the .unpacking file.
  EXPECT_EQ(ReadFile(folder / "Paks/a.pak"), "the installed version");
  EXPECT_EQ(ReadFile(folder / "Paks/a.pak.unpacking"), data);
  EXPECT_THAT(ListTree(folder), ElementsAre("Paks/a.pak", "Paks/a.pak.unpacking"));
  // Moving the staged file over the installed one leaves only a.pak, holding the new data.
  EXPECT_TRUE(PutStagedResultInPlace(W(folder / "Paks/a.pak"), job.task));
  EXPECT_EQ(ReadFile(folder / "Paks/a.pak"), data);
  EXPECT_THAT(ListTree(folder), ElementsAre("Paks/a.pak"));
  EXPECT_EQ(recorder.startTotal, static_cast<int64_t>(gz.size()));
  ASSERT_GE(recorder.progress.size(), 2u);
  // Progress counts download bytes: the last report is (total, total), and the done values never
  // go back.
  EXPECT_EQ(recorder.progress.back(), std::make_pair(recorder.startTotal, recorder.startTotal));
  for (std::size_t i = 1; i < recorder.progress.size(); ++i) {
    EXPECT_GE(recorder.progress[i].first, recorder.progress[i - 1].first);
  }
  ASSERT_EQ(recorder.completes.size(), 1u);
  EXPECT_TRUE(recorder.completes[0].success);
  EXPECT_EQ(recorder.completes[0].size, static_cast<int64_t>(gz.size()));
}

// A download that is not a complete gzip stream fails the job; the installed file stays as it was.
struct BrokenSource {
  const char* name;
  // Turns a good gzip stream into the download under test. succeeds is the outcome the worker must
  // report.
  std::string (*mutate)(const std::string& gz);
  bool succeeds;
};

void PrintTo(const BrokenSource& c, std::ostream* os) { *os << c.name; }

class BrokenSourceTest : public DecompressTest, public testing::WithParamInterface<BrokenSource> {};

TEST_P(BrokenSourceTest, FailsWithoutTouchingTheInstalledFile) {
  const std::string data = Bytes(600000, 7);
  WriteFile(folder / "a.pak.t", GetParam().mutate(Gzip(data)));
  WriteFile(folder / "a.pak", "installed");

  DecompressWorker(Job("a.pak"));

  ASSERT_EQ(recorder.completes.size(), 1u);
  EXPECT_EQ(recorder.completes[0].success, GetParam().succeeds);
  EXPECT_EQ(ReadFile(folder / "a.pak"), "installed");
  if (GetParam().succeeds) {
    EXPECT_THAT(ListTree(folder), ElementsAre("a.pak", "a.pak.unpacking"));  // for the run's check
  } else {
    EXPECT_THAT(ListTree(folder), ElementsAre("a.pak"));  // no download, no half-written output left
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, BrokenSourceTest,
    testing::Values(
        BrokenSource{"Truncated", [](const std::string& gz) { return gz.substr(0, gz.size() - 9); }, false},
        BrokenSource{"CutInTheMiddle", [](const std::string& gz) { return gz.substr(0, gz.size() / 2); }, false},
        BrokenSource{"FlippedByte",
                     [](const std::string& gz) {
                       std::string s = gz;
                       s[s.size() / 2] ^= 0x55;
                       return s;
                     },
                     false},
        BrokenSource{"BadChecksum",
                     [](const std::string& gz) {
                       std::string s = gz;
                       // size - 6 falls inside the trailer's CRC-32 field, so the data inflates
                       // but its checksum no longer matches.
                       s[s.size() - 6] ^= 0x01;
                       return s;
                     },
                     false},
        // Data without a gzip header passes through unchanged; validation of the result decides.
        BrokenSource{"NotGzipAtAll", [](const std::string&) { return std::string("plain bytes"); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An output that cannot be created (here a folder stands where the unpacked data is written first) is
// tried once more and then fails; the process that has the installed file open, the running game say,
// is left running.
TEST_F(DecompressTest, UnpackThatCannotCreateItsOutputEndsNoProcess) {
  WriteFile(folder / "a.pak.t", Gzip(Bytes(5000, 2)));
  WriteFile(folder / "a.pak", "installed");
  // A folder at the .unpacking path stops the output file from being created.
  fs::create_directories(folder / "a.pak.unpacking");
  pid_t holder = 0;
  int error = 0, code = 0;
  // exec replaces the shell with sleep, which keeps a.pak open as its standard input; $0 is the
  // path passed after the script.
  ASSERT_TRUE(platform::SpawnProcess({"/bin/sh", "-c", "exec sleep 30 < \"$0\"", (folder / "a.pak").string()}, {},
                                     &holder, &error));
  std::vector<pid_t> holders;
  // The worker runs only after the file is known to have a holder.
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    platform::FindFileHolders((folder / "a.pak").string(), &holders, &error);
    return !holders.empty();
  })) << "the holder never opened the file";

  DecompressWorker(Job("a.pak"));

  ASSERT_EQ(recorder.completes.size(), 1u);
  EXPECT_FALSE(recorder.completes[0].success);
  EXPECT_EQ(ReadFile(folder / "a.pak"), "installed");
  // A time-out means the holder was still alive after the wait.
  EXPECT_EQ(platform::WaitForProcess(holder, 300, &code), platform::WaitResult::kTimedOut) << "the holder was ended";
  // Clean up: end the holder and reap it.
  platform::EndProcess(holder);
  platform::WaitForProcess(holder, -1, &code);
}

TEST_F(DecompressTest, SplitDownloadIsJoinedBeforeUnpacking) {
  const std::string data = Bytes(1000000, 3);
  const std::string gz = Gzip(data);
  CDNDecompressJob job = Job("big.pak");
  job.split = true;
  // A gzip stream can be cut anywhere; the parts joined in order give back the original bytes.
  const std::size_t cut1 = gz.size() / 3, cut2 = 2 * gz.size() / 3;
  const std::string parts[3] = {gz.substr(0, cut1), gz.substr(cut1, cut2 - cut1), gz.substr(cut2)};
  std::vector<uint32_t> sizes;
  for (int i = 0; i < 3; ++i) {
    const fs::path part = folder / ("big.pak_" + std::to_string(i + 1) + ".t");
    WriteFile(part, parts[i]);
    job.parts.push_back(W(part));
    sizes.push_back(static_cast<uint32_t>(parts[i].size()));
  }
  // Each part's expected size, in the same order as job.parts.
  job.task.partSizes = std::make_shared<const std::vector<uint32_t>>(sizes);
  job.task.partCount = 3;
  job.task.length = static_cast<int64_t>(gz.size());

  DecompressWorker(job);

  EXPECT_EQ(ReadFile(folder / "big.pak.unpacking"), data);
  // The parts are removed after joining, so only the output remains.
  EXPECT_THAT(ListTree(folder), ElementsAre("big.pak.unpacking"));
  ASSERT_EQ(recorder.completes.size(), 1u);
  EXPECT_TRUE(recorder.completes[0].success);
}

TEST_F(DecompressTest, SplitDownloadWithAShortPartFailsAndLeavesNothingBehind) {
  CDNDecompressJob job = Job("big.pak");
  job.split = true;
  for (int i = 1; i <= 3; ++i) {
    const fs::path part = folder / ("big.pak_" + std::to_string(i) + ".t");
    // Part 2 holds 99 bytes where 100 are expected.
    WriteFile(part, std::string(i == 2 ? 99 : 100, 'x'));
    job.parts.push_back(W(part));
  }
  job.task.partSizes = std::make_shared<const std::vector<uint32_t>>(3, 100);
  job.task.partCount = 3;
  job.task.length = 300;
  WriteFile(folder / "big.pak", "installed");

  DecompressWorker(job);

  EXPECT_THAT(ListTree(folder), ElementsAre("big.pak"));
  EXPECT_EQ(ReadFile(folder / "big.pak"), "installed");
  ASSERT_EQ(recorder.completes.size(), 1u);
  EXPECT_FALSE(recorder.completes[0].success);
  // The completion reports the task's length even on failure. No start is reported because the job
  // fails before unpacking.
  EXPECT_EQ(recorder.completes[0].size, 300);
  EXPECT_TRUE(recorder.starts.empty());
}

TEST_F(DecompressTest, DiffIsPatchedBesideTheInstalledFileByThePatchTool) {
  const std::string oldBytes = Bytes(2 * 1024 * 1024, 11);
  std::string newBytes = oldBytes;
  // Replaces 5000 bytes at offset 1000 with 7000 others and appends 3000, so the new file differs
  // in both content and length.
  newBytes.replace(1000, 5000, Bytes(7000, 12));
  newBytes += Bytes(3000, 13);
  WriteFile(folder / "Paks/d.pak", oldBytes);
  // The diff is gzipped, like any download.
  WriteFile(folder / "Paks/d.pak.t", Gzip(MakeDiff(dir.path(), oldBytes, newBytes)));

  DecompressWorker(Job("Paks/d.pak", 2));

  EXPECT_EQ(ReadFile(folder / "Paks/d.pak"), oldBytes);
  EXPECT_EQ(ReadFile(folder / "Paks/d.pak.merge"), newBytes);
  EXPECT_THAT(ListTree(folder), ElementsAre("Paks/d.pak", "Paks/d.pak.merge"));  // the payload is gone
  // Patch jobs report no progress.
  EXPECT_TRUE(recorder.progress.empty());
  ASSERT_EQ(recorder.completes.size(), 1u);
  EXPECT_TRUE(recorder.completes[0].success);
}

TEST_F(DecompressTest, RejectedDiffLeavesTheInstalledFileAsItWas) {
  const std::string oldBytes = Bytes(500000, 21);
  std::string newBytes = oldBytes;
  newBytes.replace(100, 100, std::string(100, 'n'));
  std::string diff = MakeDiff(dir.path(), oldBytes, newBytes);
  // One bit flipped in the middle of the diff makes the patch tool reject it.
  diff[diff.size() / 2] ^= 0x40;
  WriteFile(folder / "d.pak", oldBytes);
  WriteFile(folder / "d.pak.t", Gzip(diff));

  DecompressWorker(Job("d.pak", 2));

  EXPECT_EQ(ReadFile(folder / "d.pak"), oldBytes);
  EXPECT_THAT(ListTree(folder), ElementsAre("d.pak"));  // no .diff, no .merge
  ASSERT_EQ(recorder.completes.size(), 1u);
  EXPECT_FALSE(recorder.completes[0].success);
}

TEST_F(DecompressTest, PatchToolGetsItsArgumentsAsTheyAreWithoutAShell) {
  const fs::path tool = dir.path() / "tools/fake-patch";
  // The script writes each argument on its own line to args.txt beside itself, then writes
  // "patched" into its last argument.
  WriteFile(tool,
            "#!/bin/sh\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n"
            "for last; do :; done\n"
            "printf patched > \"$last\"\n");
  fs::permissions(tool, fs::perms::owner_all);
  GetDecompressSettings().patchToolPath = tool.string();
  // The key holds a space, a quote, $HOME and a semicolon, which any shell would split or expand.
  // args.txt shows them arriving verbatim.
  const std::string key = "dir with space/it's $HOME;x.pak";
  WriteFile(folder / key, "old");
  WriteFile(folder / (key + ".t"), Gzip("payload"));

  DecompressWorker(Job(key, 2));

  const std::string old = (folder / key).string();
  EXPECT_EQ(ReadFile(dir.path() / "tools/args.txt"),
            "-s-8m\n-p-1\n-C-all\n" + old + "\n" + old + ".diff\n" + old + ".merge\n");
  EXPECT_EQ(ReadFile(folder / (key + ".merge")), "patched");
  ASSERT_EQ(recorder.completes.size(), 1u);
  EXPECT_TRUE(recorder.completes[0].success);
}

TEST_F(DecompressTest, PatchToolThatOverrunsItsTimeLimitIsEndedAndFails) {
  const fs::path tool = dir.path() / "slow-patch";
  // exec makes the sleep itself the process that must be ended.
  WriteFile(tool, "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(tool, fs::perms::owner_all);
  GetDecompressSettings().patchToolPath = tool.string();
  GetDecompressSettings().patchTimeLimit = 300ms;
  WriteFile(folder / "d.pak", "old");
  WriteFile(folder / "d.pak.t", Gzip("payload"));

  const auto start = std::chrono::steady_clock::now();
  DecompressWorker(Job("d.pak", 2));

  // The worker returns long before the 30 s sleep could finish, so the tool was ended after the
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(ReadFile(folder / "d.pak"), "old");
  EXPECT_THAT(ListTree(folder), ElementsAre("d.pak"));
  ASSERT_EQ(recorder.completes.size(), 1u);
  EXPECT_FALSE(recorder.completes[0].success);
}

TEST_F(DecompressTest, MissingPatchToolOrMissingInstalledFileFails) {
  // First case: the tool is missing. Second case, below: the installed e.pak is missing.
  GetDecompressSettings().patchToolPath = (dir.path() / "no-such-tool").string();
  WriteFile(folder / "d.pak", "old");
  WriteFile(folder / "d.pak.t", Gzip("payload"));
  DecompressWorker(Job("d.pak", 2));
  EXPECT_EQ(ReadFile(folder / "d.pak"), "old");

  GetDecompressSettings().patchToolPath = ToolPath("hpatchz");
  WriteFile(folder / "e.pak.t", Gzip("payload"));
  DecompressWorker(Job("e.pak", 2));

  // Both downloads are removed and neither job leaves an output.
  EXPECT_THAT(ListTree(folder), ElementsAre("d.pak"));
  ASSERT_EQ(recorder.completes.size(), 2u);
  EXPECT_FALSE(recorder.completes[0].success);
  EXPECT_FALSE(recorder.completes[1].success);
}

TEST_F(DecompressTest, PoolRunsFourJobsAtOnceAndTheFifthWhenAWorkerIsFree) {
  DecompressThreadPool pool;
  // Every worker that starts a job parks in OnDecompressStart until Release.
  recorder.holdStarts = true;
  for (int i = 1; i <= 5; ++i) {
    const std::string key = "f" + std::to_string(i);
    WriteFile(folder / (key + ".t"), Gzip(key));
    pool.Enqueue(Job(key));
  }
  const bool fourStarted = recorder.WaitFor([&] { return recorder.starts.size() == 4; });
  if (!fourStarted) recorder.Release();  // the pool's workers must not stay held when the test ends
  ASSERT_TRUE(fourStarted) << "four workers never started a job each";
  // Gives a fifth worker, if there were one, time to start; only four may have started.
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard<std::mutex> lock(recorder.m);
    EXPECT_EQ(recorder.starts.size(), 4u);
    EXPECT_THAT(recorder.starts, testing::Not(testing::Contains("f5")));
  }
  recorder.Release();
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.completes.size() == 5; }));
  // f5 starts last, once a held worker is freed.
  EXPECT_EQ(recorder.starts.back(), "f5");
  for (int i = 1; i <= 5; ++i) {
    // Each download is Gzip(key), so each unpacked file holds its own key.
    EXPECT_EQ(ReadFile(folder / ("f" + std::to_string(i) + ".unpacking")), "f" + std::to_string(i));
  }
}

// Small diffs wait on the patch tool's process rather than on a CPU: more of them run at once than there are
// workers, never more than the runners, and a large file's patch still has a worker of its own.
TEST_F(DecompressTest, PoolRunsSmallPatchesOnItsRunnersAndReportsAFailedOne) {
  const fs::path marks = dir.path() / "marks";
  fs::create_directories(marks);
  const fs::path tool = dir.path() / "held-patch";
  // Each run leaves a mark and waits (30 s at most) for the release; an old file reading "bad" fails it.
  WriteFile(tool, "#!/bin/sh\n"
                  "touch \"" + marks.string() + "/run.$$\"\n"
                  "i=0\n"
                  "while [ ! -e \"" + marks.string() + "/release\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                  "[ \"$(cat \"$4\")\" = bad ] && exit 3\n"
                  "printf patched > \"$6\"\n");
  fs::permissions(tool, fs::perms::owner_all);
  GetDecompressSettings().patchToolPath = tool.string();
  // Counts the run.* marks, one for each patch process started.
  auto runs = [&] {
    return std::count_if(fs::directory_iterator(marks), fs::directory_iterator(),
                         [](const fs::directory_entry& e) { return e.path().filename().string().rfind("run.", 0) == 0; });
  };

  DecompressThreadPool pool;
  // Declared after the pool, so it is destroyed first. Writing the release file lets every held
  // tool exit before the pool joins, even when an ASSERT returns early.
  struct Release {
    fs::path file;
    ~Release() { WriteFile(file, ""); }  // before the pool joins, whatever the test found
  } release{marks / "release"};
  // Three more small patches than there are runners, so some must wait.
  const int small = DecompressThreadPool::kPatchRunnerCount + 3;
  for (int i = 0; i < small; ++i) {
    const std::string key = "s" + std::to_string(i);
    WriteFile(folder / key, i == 0 ? "bad" : "old");
    WriteFile(folder / (key + ".t"), Gzip("diff"));
    CDNDecompressJob job = Job(key, 2);
    // fileSize 100 makes these small patches; big, below, is one byte over kSmallPatchSize.
    job.task.fileSize = 100;
    pool.Enqueue(std::move(job));
  }
  WriteFile(folder / "big", "old");
  WriteFile(folder / "big.t", Gzip("diff"));
  CDNDecompressJob big = Job("big", 2);
  big.task.fileSize = DecompressThreadPool::kSmallPatchSize + 1;
  pool.Enqueue(std::move(big));

  // Every runner busy with a small patch, plus the big patch on a worker; the three extra small
  // ones wait.
  const long running = DecompressThreadPool::kPatchRunnerCount + 1;
  ASSERT_TRUE(testsupport::WaitUntil([&] { return runs() >= running; }, 60s)) << "only " << runs() << " patch runs started";
  // After 200 ms still no more runs, so the limit holds.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(runs(), running);

  WriteFile(release.file, "");
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.completes.size() == static_cast<std::size_t>(small + 1); }));
  // Only s0 fails: the tool exits with 3 when the installed file reads "bad".
  for (const Recorder::Complete& c : recorder.completes) EXPECT_EQ(c.success, c.key != "s0") << c.key;
  EXPECT_EQ(ReadFile(folder / "s0"), "bad");
  EXPECT_FALSE(fs::exists(folder / "s0.merge"));
  EXPECT_EQ(ReadFile(folder / "s1.merge"), "patched");
  EXPECT_EQ(ReadFile(folder / "big.merge"), "patched");
}

TEST_F(DecompressTest, StopFinishesQueuedJobsAndLaterJobsAreDropped) {
  DecompressThreadPool pool;
  // Eight jobs, more than the pool's four workers.
  for (int i = 0; i < 8; ++i) {
    const std::string key = "q" + std::to_string(i);
    WriteFile(folder / (key + ".t"), Gzip(Bytes(200000, i)));
    pool.Enqueue(Job(key));
  }
  // Stop returns only once every queued job has completed.
  pool.Stop();
  EXPECT_EQ(recorder.completes.size(), 8u);

  WriteFile(folder / "late.t", Gzip("late"));
  // A job enqueued after Stop is dropped: no completion, the download stays and no output appears.
  pool.Enqueue(Job("late"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.completes.size(), 8u);
  EXPECT_TRUE(fs::exists(folder / "late.t"));
  EXPECT_FALSE(fs::exists(folder / "late"));
}

}  // namespace
