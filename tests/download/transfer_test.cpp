// The ranged libcurl request against the development server's CDN: resumption, retries, host switching,
// slow-transfer reconnects, the no-data watchdog, answer checks and failure reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include "cdn_fixture.h"
#include "download/http_libcurl_web_request.h"
#include "download/segment_download_data_processor.h"

namespace downloadtest {
namespace {

constexpr std::size_t kPackageSize = 2 * 1024 * 1024;

class RecordingHost : public HttpLibcurlWebRequest::IHostAccess {
 public:
  uint64_t CurlGettotalBytesRead(uint64_t) override { return 0; }
  uint32_t CurlGetStartTick() override { return 0; }
  int64_t CurlGetMaxBytesPerSec() override { return pacer.Limit(); }
  bool CurlSpeedLimit() override { return pacer.Limit() > 0; }
  int CurlGetMaxThread() override { return 4; }
  TransferPacer* CurlSpeedPacer() override { return &pacer; }
  void ReportDownloadFailure(int& kind, CString& message) override {
    events.Notify([&] { reports.emplace_back(kind, message); });
    if (duringReport) duringReport();
  }
  int CurlGetActiveThread() override { return activeThreads; }
  std::optional<uint64_t> DownloadError() override {
    if (othersAlreadyAside) return std::nullopt;
    events.Notify([&] { ++stepAsides; });
    return 7;
  }
  void DownloadRestore(uint64_t generation) override {
    events.Notify([&] { restoredGenerations.push_back(generation); });
  }
  void ResetActiveThread() override {}

  Events events;
  std::vector<std::pair<int, CString>> reports;
  int stepAsides = 0;
  std::vector<uint64_t> restoredGenerations;
  std::atomic<int> activeThreads{1};
  std::atomic<bool> othersAlreadyAside{false};  // the others stepped aside between the count and the step
  TransferPacer pacer;  // no limit until a test sets one
  std::function<void()> duringReport;  // runs on the reporting thread before the report returns
};

class TransferTest : public ::testing::Test {
 protected:
  TransferTest() : cdn(kPackageSize) {}
  ~TransferTest() override {
    // A test that failed early must not leave a parked Get behind.
    request->Shutdown();
    for (auto& get : gets) {
      if (testsupport::Arrives(get)) continue;
      // The Get still uses this fixture: going on would free what it works on.
      std::fprintf(stderr, "a transfer did not end within %lld s of its shutdown\n",
                   static_cast<long long>(testsupport::kWaitLimit.count() / 1000));
      std::_Exit(1);
    }
  }

  // Runs Get on its own thread, as a download thread would, so a parked request can be restarted.
  std::shared_future<int> StartGet(std::vector<std::string> listeners, int64_t start, int64_t length, int type = 2) {
    request->SetHost(&host);
    request->SetType(type);
    std::vector<std::string> urls;
    for (const auto& name : listeners) urls.push_back(cdn.Url(name));
    gets.push_back(std::async(std::launch::async, [this, urls, start, length] {
      return request->Get(urls, processor, start, length);
    }).share());
    return gets.back();
  }

  // The result of a Get from StartGet. A transfer that neither ends nor reports (a routing or retry fault
  // that goes round forever, a request parked on a failure) fails the test here, with the requests the
  // server saw, instead of hanging until the test's time limit.
  std::optional<int> Ended(const std::shared_future<int>& get) {
    if (testsupport::Arrives(get)) return get.get();
    std::string requests;
    for (const LoggedRequest& r : cdn.Log()) requests += " " + r.listener + ":" + std::to_string(r.status);
    ADD_FAILURE() << "the transfer did not end within " << testsupport::kWaitLimit.count() / 1000
                  << " s; requests:" << requests;
    return std::nullopt;
  }

  bool WaitForReports(std::size_t n) {
    return host.events.WaitFor([&] { return host.reports.size() >= n; });
  }

  RunningUiThread ui;
  CdnFixture cdn;
  RecordingHost host;
  std::unique_ptr<HttpLibcurlWebRequest> request = std::make_unique<HttpLibcurlWebRequest>(FastTuning());
  std::shared_ptr<MemoryProcessor> processor = std::make_shared<MemoryProcessor>();
  std::vector<std::shared_future<int>> gets;
};

// Transfers that end with every byte delivered, whatever went wrong on the way.
struct TransferCase {
  const char* name;
  std::vector<std::string> faults;
  std::vector<std::string> listeners;
  int64_t start;
  int64_t length;
  std::function<void(MemoryProcessor&)> setup;
  // Checks the server's request log.
  std::function<void(const std::vector<LoggedRequest>&, int64_t start, int64_t length)> check;
};
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

void OneRequest(const std::vector<LoggedRequest>& log, int64_t start, int64_t length) {
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].listener, "main");
  EXPECT_EQ(log[0].range, RangeText(start, start + length - 1));
}

void NoRequest(const std::vector<LoggedRequest>& log, int64_t, int64_t) { EXPECT_TRUE(log.empty()); }

// The first request on `first`, the last one on cdn2 for the rest of the same range.
std::function<void(const std::vector<LoggedRequest>&, int64_t, int64_t)> MovesToCdn2(bool resumes_after_bytes) {
  return [resumes_after_bytes](const std::vector<LoggedRequest>& log, int64_t start, int64_t length) {
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front().listener, "main");
    EXPECT_EQ(log.back().listener, "cdn2");
    EXPECT_EQ(log.back().status, 206);
    if (!resumes_after_bytes) {
      EXPECT_EQ(log.back().range, RangeText(start, start + length - 1));
    }
  };
}

// A second request on main that asks only for the bytes after the first `held`.
std::function<void(const std::vector<LoggedRequest>&, int64_t, int64_t)> ResumesOnMainAfter(int64_t held) {
  return [held](const std::vector<LoggedRequest>& log, int64_t start, int64_t length) {
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].range, RangeText(start, start + length - 1));
    EXPECT_EQ(log[1].listener, "main");
    EXPECT_EQ(log[1].range, RangeText(start + held, start + length - 1));
  };
}

class CompletingTransfer : public TransferTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(CompletingTransfer, DeliversExactlyTheRange) {
  const TransferCase& c = GetParam();
  for (const std::string& fault : c.faults) cdn.Fault(fault);
  if (c.setup) c.setup(*processor);
  std::optional<int> result = Ended(StartGet(c.listeners, c.start, c.length));

  EXPECT_EQ(result, 0);
  EXPECT_EQ(processor->Held(), cdn.Slice(c.start, c.length));
  EXPECT_EQ(processor->completes, 1);
  EXPECT_TRUE(host.reports.empty());
  c.check(cdn.Log(), c.start, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompletingTransfer,
    ::testing::Values(
        TransferCase{"PlainRange", {}, {"main"}, 1000, 500, nullptr, OneRequest},
        TransferCase{"ResumeAfterCutAtHeldOffset",
                     {R"({"cut_after": 100000, "listener": "main"})"}, {"main", "cdn2"}, 5000, 300000,
                     nullptr, ResumesOnMainAfter(100000)},
        TransferCase{"ShortBodyIsRetriedFromHeldOffset",
                     {R"({"short_body": 1000})"}, {"main"}, 7, 300000, nullptr, ResumesOnMainAfter(1000)},
        TransferCase{"HttpFailureOfFirstHostSwitchesAtOnce",
                     {R"({"status": 503, "listener": "main"})"}, {"main", "cdn2"}, 0, 4096, nullptr,
                     [](const std::vector<LoggedRequest>& log, int64_t start, int64_t length) {
                       ASSERT_EQ(log.size(), 2u);
                       MovesToCdn2(false)(log, start, length);
                     }},
        TransferCase{"RetryWindowThenNextHost",
                     {R"({"cut_after": 0, "listener": "main", "count": -1})"}, {"main", "cdn2"}, 100, 4096,
                     nullptr,
                     [](const std::vector<LoggedRequest>& log, int64_t start, int64_t length) {
                       EXPECT_GE(log.size(), 3u);  // retried on main inside the window first
                       MovesToCdn2(false)(log, start, length);
                     }},
        TransferCase{"IgnoredRangeIsRefused",
                     {R"({"ignore_range": true, "listener": "main"})"}, {"main", "cdn2"}, 4096, 1024 * 1024, nullptr,
                     [](const std::vector<LoggedRequest>& log, int64_t start, int64_t length) {
                       ASSERT_EQ(log.size(), 2u);
                       EXPECT_EQ(log[0].status, 200);
                       MovesToCdn2(false)(log, start, length);
                     }},
        TransferCase{"WholeResourceAnswerAcceptedFromOffsetZero",
                     {R"({"ignore_range": true})"}, {"main"}, 0, static_cast<int64_t>(kPackageSize), nullptr,
                     OneRequest},
        // The resumed request asks for bytes 100000 on; a whole-resource answer of the full length matches
        // the range's length but not its offset, so it is refused and the next host is asked.
        TransferCase{"WholeResourceAnswerToResumedRangeIsRefused",
                     {R"({"cut_after": 100000, "listener": "main"})",
                      R"({"ignore_range": true, "listener": "main"})"},
                     {"main", "cdn2"}, 0, static_cast<int64_t>(kPackageSize), nullptr,
                     [](const std::vector<LoggedRequest>& log, int64_t start, int64_t length) {
                       ASSERT_EQ(log.size(), 3u);
                       EXPECT_EQ(log[1].listener, "main");
                       EXPECT_EQ(log[1].range, RangeText(start + 100000, start + length - 1));
                       EXPECT_EQ(log[1].status, 200);
                       EXPECT_EQ(log[2].range, RangeText(start + 100000, start + length - 1));
                       MovesToCdn2(true)(log, start, length);
                     }},
        TransferCase{"RedirectToOtherHostFollowed",
                     {R"({"redirect": "{cdn2}", "listener": "main"})"}, {"main"}, 10, 1000, nullptr,
                     [](const std::vector<LoggedRequest>& log, int64_t start, int64_t length) {
                       ASSERT_EQ(log.size(), 2u);
                       EXPECT_EQ(log[0].status, 302);
                       MovesToCdn2(false)(log, start, length);
                     }},
        TransferCase{"RedirectToLocalFileRefused",
                     {R"({"redirect": "file:///etc/hostname", "listener": "main"})"}, {"main", "cdn2"}, 10, 1000,
                     nullptr, MovesToCdn2(false)},
        TransferCase{"SlowTransferReconnectsToNextHost",
                     {R"({"throttle": 60000, "listener": "main", "count": -1})"}, {"main", "cdn2"}, 0, 400000,
                     nullptr, MovesToCdn2(true)},
        TransferCase{"ZeroLengthRangeNeedsNoRequest", {}, {"main"}, 10, 0, nullptr, NoRequest},
        TransferCase{"RangeAlreadyHeldNeedsNoRequest", {}, {"main"}, 64, 500,
                     [](MemoryProcessor& p) { p.disk = Bytes(kPackageSize).substr(64, 500); }, NoRequest}),
    [](const ::testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

TEST_F(TransferTest, StalledTransferIsEndedByTheWatchdogAndResumed) {
  DownloadTuning tuning = FastTuning();
  tuning.slowMinRemaining = INT64_MAX;  // only the watchdog may end the stalled attempt
  request = std::make_unique<HttpLibcurlWebRequest>(tuning);
  // Without the watchdog the stall would end after 8 s and the range arrive in one request.
  cdn.Fault(R"({"stall_ms": 8000, "stall_after": 100000})");
  ASSERT_EQ(Ended(StartGet({"main"}, 3, 300000)), 0);
  EXPECT_EQ(processor->Held(), cdn.Slice(3, 300000));
  ResumesOnMainAfter(100000)(cdn.Log(), 3, 300000);
}

TEST_F(TransferTest, ResumedAttemptDoesNotStartProcessorAgain) {
  cdn.Fault(R"({"cut_after": 50000})");
  ASSERT_EQ(Ended(StartGet({"main"}, 0, 200000)), 0);
  EXPECT_EQ(processor->starts, 1);
  EXPECT_EQ(processor->Held(), cdn.Slice(0, 200000));
}

// The speed limit holds for a short range too, which arrives in one burst over loopback: the transfer
// holds its bytes to the host's limit from the first one on. A lower bound on the time taken, not a speed
// goal.
TEST_F(TransferTest, SpeedLimitHoldsForAShortRange) {
  struct Case {
    int64_t length;
    int64_t limit;  // bytes per second
  };
  for (const Case c : {Case{1000000, 2000000}, Case{150000, 1200000}}) {
    SCOPED_TRACE(c.length);
    processor = std::make_shared<MemoryProcessor>();
    host.pacer.SetLimit(c.limit);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(Ended(StartGet({"main"}, 77, c.length)), 0);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(processor->Held(), cdn.Slice(77, c.length));
    EXPECT_GE(took, std::chrono::milliseconds(c.length * 1000 / c.limit * 3 / 4));
  }
}

TEST_F(TransferTest, RefusedChunkReopensProcessorAndIsNotCounted) {
  // A chunk that failed to write is no fault of the host: the request stays with it, starts the
  // processor again so it reopens its file, and asks for exactly the bytes after those the file holds.
  processor->refuseAtSize = 200000;
  ASSERT_EQ(Ended(StartGet({"main", "cdn2"}, 9, 600000)), 0);
  EXPECT_EQ(processor->starts, 2);
  EXPECT_EQ(processor->Held(), cdn.Slice(9, 600000));
  EXPECT_TRUE(host.reports.empty());
  auto log = cdn.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].listener, "main");
  EXPECT_EQ(log[1].range, RangeText(9 + processor->refusedAt, 9 + 600000 - 1));
}

struct ReportCase {
  const char* name;
  std::string fault;  // on every host, every request
  int kind;
  const char16_t* message;
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportingTransfer : public TransferTest, public ::testing::WithParamInterface<ReportCase> {};

// When every host fails, the user sees one message, the request parks, and a restart finishes the range.
TEST_P(ReportingTransfer, ReportsOnceParksAndResumesAfterRestart) {
  const ReportCase& c = GetParam();
  cdn.Fault(c.fault);
  auto result = StartGet({"main", "cdn2"}, 500, 70000);
  ASSERT_TRUE(WaitForReports(1));
  EXPECT_EQ(host.reports[0].first, c.kind);
  EXPECT_EQ(host.reports[0].second, c.message);
  EXPECT_TRUE(request->stopped());
  EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);  // parked

  cdn.Reset();
  request->Restart();
  EXPECT_EQ(Ended(result), 0);
  EXPECT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(processor->Held(), cdn.Slice(500, 70000));
  auto log = cdn.Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().listener, "main");  // a restart starts over with the first host
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportingTransfer,
    ::testing::Values(ReportCase{"NonRetryable", R"({"status": 404, "count": -1})", 2, u"下载地址不可用，请稍后重试"},
                      ReportCase{"RetryableAfterWindow", R"({"cut_after": 0, "count": -1})", 2,
                                 u"网络不稳定，请检测电脑网络"}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

struct RestartDuringReportCase {
  const char* name;
  std::string fault;  // on every host, every request
  int failStarts;     // starts of the part file that fail
  const char16_t* message;
};
void PrintTo(const RestartDuringReportCase& c, std::ostream* os) { *os << c.name; }

class RestartDuringReport : public TransferTest, public ::testing::WithParamInterface<RestartDuringReportCase> {};

// A Retry that comes while the failure is still being reported (queued behind the report) reaches the
// request before it parks: the range resumes and arrives instead of ending with the failure's result.
TEST_P(RestartDuringReport, ResumesTheRange) {
  const RestartDuringReportCase& c = GetParam();
  if (!c.fault.empty()) cdn.Fault(c.fault);
  processor->failStarts = c.failStarts;
  bool restarted = false;  // only the first report is answered at once
  host.duringReport = [&] {
    if (std::exchange(restarted, true)) return;
    cdn.Reset();
    {
      std::lock_guard<std::mutex> lock(processor->mutex);
      processor->failStarts = 0;
    }
    request->Restart();
  };
  auto result = StartGet({"main", "cdn2"}, 500, 70000);
  ASSERT_TRUE(testsupport::Arrives(result));
  EXPECT_EQ(Ended(result), 0);
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].second, c.message);
  EXPECT_TRUE(processor->Held() == cdn.Slice(500, 70000)) << "held " << processor->Held().size() << " bytes";
  EXPECT_EQ(processor->completes, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestartDuringReport,
    ::testing::Values(
        RestartDuringReportCase{"NonRetryable", R"({"status": 404, "count": -1})", 0, u"下载地址不可用，请稍后重试"},
        RestartDuringReportCase{"RetryableAfterWindow", R"({"cut_after": 0, "count": -1})", 0,
                                u"网络不稳定，请检测电脑网络"},
        RestartDuringReportCase{"PartFileCannotOpen", "", 1000, u"打开文件失败，请确认游戏进程没有残留"}),
    [](const ::testing::TestParamInfo<RestartDuringReportCase>& info) { return std::string(info.param.name); });

struct RefusedStartCase {
  const char* name;
  WriteRefusal refusal;
  const char16_t* message;
};
void PrintTo(const RefusedStartCase& c, std::ostream* os) { *os << c.name; }

class RefusedStart : public TransferTest, public ::testing::WithParamInterface<RefusedStartCase> {};

// The report tells what refused the part file; while the request waits and parks after a refused start it
// holds no file open, so a refusal at the descriptor limit leaves the process its descriptors.
TEST_P(RefusedStart, PartFileThatCannotOpenIsReportedAndOpenedAgainAfterRestart) {
  processor->failStarts = 1000;
  processor->failedStartHoldsFiles = true;
  processor->refusal = GetParam().refusal;
  auto result = StartGet({"main"}, 0, 10000);
  ASSERT_TRUE(WaitForReports(1));
  EXPECT_EQ(host.reports[0].first, 1);
  EXPECT_EQ(host.reports[0].second, GetParam().message);
  EXPECT_TRUE(cdn.Log().empty());
  {
    std::lock_guard<std::mutex> lock(processor->mutex);
    EXPECT_FALSE(processor->open) << "the refused start's files stay open while the request is parked";
    processor->failStarts = 0;
  }
  request->Restart();
  EXPECT_EQ(Ended(result), 0);
  EXPECT_EQ(processor->Held(), cdn.Slice(0, 10000));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStart,
    ::testing::Values(RefusedStartCase{"Busy", WriteRefusal::kOther, u"打开文件失败，请确认游戏进程没有残留"},
                      RefusedStartCase{"SystemLimit", WriteRefusal::kSystemLimit,
                                       u"打开文件失败，系统打开文件数或内存已达上限"},
                      RefusedStartCase{"AccessDenied", WriteRefusal::kAccessDenied, u"写入文件失败，请检查磁盘空间"},
                      RefusedStartCase{"FullDisk", WriteRefusal::kNoSpace, u"写入文件失败，磁盘空间已满"}),
    [](const ::testing::TestParamInfo<RefusedStartCase>& info) { return std::string(info.param.name); });

class RefusedWrite : public TransferTest, public ::testing::WithParamInterface<RefusedStartCase> {};

// A part file that still cannot be written after it was opened again is reported by what refused it.
TEST_P(RefusedWrite, IsReportedByWhatRefusedIt) {
  processor->refuseWrites = 1000;
  processor->refusal = GetParam().refusal;
  StartGet({"main"}, 0, 10000);
  ASSERT_TRUE(WaitForReports(1));
  EXPECT_EQ(host.reports[0].first, 1);
  EXPECT_EQ(host.reports[0].second, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedWrite,
    ::testing::Values(RefusedStartCase{"Other", WriteRefusal::kOther, u"写入文件失败，请检查磁盘空间"},
                      RefusedStartCase{"FullDisk", WriteRefusal::kNoSpace, u"写入文件失败，磁盘空间已满"},
                      RefusedStartCase{"SystemLimit", WriteRefusal::kSystemLimit,
                                       u"打开文件失败，系统打开文件数或内存已达上限"}),
    [](const ::testing::TestParamInfo<RefusedStartCase>& info) { return std::string(info.param.name); });

TEST_F(TransferTest, StepsAsideWhileOtherThreadsDownloadThenStartsOverWithFirstHost) {
  host.activeThreads = 2;
  cdn.Fault(R"({"cut_after": 0, "count": -1})");
  auto result = StartGet({"main", "cdn2"}, 0, 5000);
  ASSERT_TRUE(host.events.WaitFor([&] { return !host.restoredGenerations.empty(); }));
  cdn.Reset();
  EXPECT_EQ(Ended(result), 0);
  EXPECT_TRUE(host.reports.empty());
  EXPECT_GE(host.stepAsides, 1);
  EXPECT_EQ(host.restoredGenerations.front(), 7u);
  EXPECT_EQ(processor->Held(), cdn.Slice(0, 5000));
}

// Threads that fail together all see the others counted as active; the host lets only those step aside
// that still leave someone active, and the last one reports.
TEST_F(TransferTest, TheLastOfThreadsFailingTogetherReportsInsteadOfSteppingAside) {
  host.activeThreads = 2;
  host.othersAlreadyAside = true;
  cdn.Fault(R"({"cut_after": 0, "count": -1})");
  auto result = StartGet({"main"}, 0, 5000);
  ASSERT_TRUE(WaitForReports(1));
  EXPECT_EQ(host.reports[0], std::make_pair(2, CString(u"网络不稳定，请检测电脑网络")));
  EXPECT_EQ(host.stepAsides, 0);
  EXPECT_TRUE(host.restoredGenerations.empty());
  cdn.Reset();
  request->Restart();
  EXPECT_EQ(Ended(result), 0);
}

TEST_F(TransferTest, ForceStopParksUntilRestartAndResumesWhereItStopped) {
  cdn.Fault(R"({"throttle": 200000})");
  auto result = StartGet({"main"}, 0, 400000);
  ASSERT_TRUE(WaitUntil([&] { return processor->Held().size() >= 50000; }));
  request->ForceStop(1);
  EXPECT_EQ(result.wait_for(500ms), std::future_status::timeout);
  EXPECT_GE(processor->pauseHolds, 1);
  std::size_t held = processor->Held().size();

  request->Restart();
  EXPECT_EQ(Ended(result), 0);
  EXPECT_EQ(processor->Held(), cdn.Slice(0, 400000));
  EXPECT_EQ(processor->starts, 1);
  auto log = cdn.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].range, RangeText(static_cast<int64_t>(held), 399999));
}

// Manifests fetch the whole resource and return their failures instead of reporting them.
TEST_F(TransferTest, MissingDiffManifestEndsAfterOneRequest) {
  cdn.Fault(R"({"status": 404, "count": -1})");
  EXPECT_EQ(Ended(StartGet({"main", "cdn2"}, -1, 0, 3)), 22);
  EXPECT_EQ(cdn.Log().size(), 1u);
  EXPECT_TRUE(host.reports.empty());
}

TEST_F(TransferTest, ManifestFailingOnEveryHostReturnsTheResult) {
  cdn.Fault(R"({"status": 403, "count": -1})");
  EXPECT_EQ(Ended(StartGet({"main", "cdn2"}, -1, 0, 1)), 22);
  EXPECT_EQ(cdn.Log().size(), 2u);
  EXPECT_TRUE(host.reports.empty());
}

TEST_F(TransferTest, ManifestRetryStartsBodyAgain) {
  auto text = std::make_shared<DownloadTextProcessor>();
  cdn.Fault(R"({"cut_after": 3000})");
  request->SetType(1);
  int result = request->Get({cdn.Url("main")}, text, -1, 0);
  EXPECT_EQ(result, 0);
  std::string body;
  text->GetDownloadData(body);
  EXPECT_EQ(body, cdn.package);
  auto log = cdn.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].range, "");
}

}  // namespace
}  // namespace downloadtest
