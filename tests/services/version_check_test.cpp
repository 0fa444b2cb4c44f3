// The launcher version check: the comparison table, the entry rules, and the explicit check's own
// request against the development server.
#include <gtest/gtest.h>

#include <json/json.h>

#include <future>
#include <mutex>

#include "services/launcher_config_request.h"
#include "services/launcher_ver_check.h"
#include "services_env.h"

namespace {

using services::LauncherVerCheck;

// One IsNeedUpdate call, together with the OnLauncherConfigReady bodies that arrived since the
// previous result. The defaulted == lets whole reports be compared in EXPECT_EQ.
struct Report {
  int result = 0;
  std::vector<std::string> updateMsg;
  std::vector<std::string> ready;  // OnLauncherConfigReady bodies before the result
  bool operator==(const Report&) const = default;
};

// gtest uses this to print a short summary of a Report when an expectation fails.
void PrintTo(const Report& r, std::ostream* out) {
  *out << "result " << r.result << ", " << r.updateMsg.size() << " notes, " << r.ready.size() << " ready";
}

// Records the check's callbacks under one mutex, since they can arrive from a thread other than
// the test's. Next() must be called before the check is started, or a result delivered before the
// promise exists is not seen by the returned future.
class RecordingObserver : public LauncherVerCheck::IObserver {
 public:
  void IsNeedUpdate(LauncherVerCheck::CHECK_RET result, std::vector<std::string> updateMsg) override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_.result = result;
    last_.updateMsg = std::move(updateMsg);
    reports_.push_back(last_);
    // last_ is cleared, so ready bodies that arrive after this result belong to the next report.
    last_ = {};
    if (promise_) {
      promise_->set_value(reports_.back());
      // The promise is released after one use; setting the same promise a second time would throw
      // std::future_error.
      promise_.reset();
    }
  }
  void OnLauncherConfigReady(const std::string& body) override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_.ready.push_back(body);
  }
  std::future<Report> Next() {
    std::lock_guard<std::mutex> lock(mutex_);
    promise_ = std::make_shared<std::promise<Report>>();
    return promise_->get_future();
  }
  std::vector<Report> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  Report last_;
  std::vector<Report> reports_;
  std::shared_ptr<std::promise<Report>> promise_;
};

std::array<uint32_t, 4> Local() { return {1, 1, 0, 5}; }

std::u16string Answer(const std::string& game_versions, int code = 0) {
  std::string text = "{\"code\": " + std::to_string(code) + ", \"data\": {\"gameVersion\": " + game_versions + "}}";
  // Each char is widened to one char16_t, which keeps only ASCII text intact.
  return std::u16string(text.begin(), text.end());
}

std::u16string Current(const std::string& version) {
  // The notes "n1;n2;" are split on ';' and the empty part after the last ';' is dropped, giving
  // {"n1", "n2"}.
  return Answer("[{\"status\": 1, \"version\": \"" + version + "\", \"updateMsg\": \"n1;n2;\", \"cdn\": \"c\"}]");
}

TEST(VersionCheckTest, FourNumbersComparedWithTheFourthBeforeTheThird) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"1.1.0.6", 1}, {"1.1.1.5", 1}, {"1.1.1.4", 3}, {"1.2.0.0", 1}, {"1.1.0.5", 3}, {"1.1.0", 3},
      {"2.0.0.0", 1}, {"1.0.9.9", 3}, {"1.1.0.4", 3}, {"1.1..6", 3},  {"1.1.x.6", 3}, {"", 3},
  };
  for (const auto& [version, result] : cases) {
    LauncherVerCheck check(nullptr, Local);
    RecordingObserver observer;
    check.SetObserver(&observer);
    check.ApplyConfigInfo(Current(version));
    ASSERT_EQ(observer.reports().size(), 1u);
    EXPECT_EQ(observer.reports()[0].result, result) << version;
    // The notes are reported even when the result is 3.
    EXPECT_EQ(observer.reports()[0].updateMsg, (std::vector<std::string>{"n1", "n2"})) << version;
  }
}

TEST(VersionCheckTest, SplitVersionNumbersReadsLikeACIntegerAndRefusesPartsWithoutDigits) {
  using V = std::vector<uint32_t>;
  // Leading space and '+' are accepted and trailing letters are ignored ("3x" gives 3). A trailing
  // empty part is dropped, "-1" wraps to 4294967295, and an empty inner or leading part, or
  // 2147483648 (one past the largest signed 32-bit int), empties the whole result.
  const std::vector<std::pair<std::string, V>> cases = {
      {"1.2.3.4", {1, 2, 3, 4}},      {" 1.+2.3x.4", {1, 2, 3, 4}}, {"1.1.0.", {1, 1, 0}},
      {"-1.0", {4294967295u, 0}},     {"1..0.5", {}},               {".1", {}},
      {"2147483648.0.0.0", {}},       {"", {}},
  };
  for (const auto& [text, numbers] : cases) EXPECT_EQ(services::SplitVersionNumbers(text), numbers) << text;
}

TEST(VersionCheckTest, CurrentEntryIsTheLastWithStatusOneAndSurvivesAnswersWithout) {
  LauncherVerCheck check(nullptr, Local);
  RecordingObserver observer;
  check.SetObserver(&observer);
  // Only the number 1 counts as a status: the string "1" entry and the bare 7 are skipped. Of the
  // two status-1 entries, the last one wins.
  check.ApplyConfigInfo(Answer(R"([{"status": 1, "version": "1.1.0.6", "cdn": "first"},
                                   {"status": 1, "version": "1.1.0.7", "cdn": "second"},
                                   {"status": "1", "version": "9.9.9.9", "cdn": "text status"}, 7])"));
  EXPECT_EQ(check.current().cdn, "second");
  EXPECT_TRUE(check.current().updateMsg.empty());
  check.ApplyConfigInfo(Answer(R"([{"status": 0, "version": "9.0.0.0"}])"));
  EXPECT_EQ(check.current().cdn, "second");
  EXPECT_EQ(observer.reports().back().result, 1);
}

TEST(VersionCheckTest, BrokenAnswersMeanNoNewerVersion) {
  const std::u16string too_deep(2000, u'[');  // deeper than the JSON reader goes
  // The cases are a body missing its first brace, a non-zero code, a top-level array, no data,
  // data without gameVersion, and nesting too deep to read. Each one reports 3.
  for (const std::u16string& text : {Current("1.1.0.6").substr(1), Answer("[]", 5), std::u16string(u"[1]"),
                                     std::u16string(u"{\"code\": 0}"), std::u16string(u"{\"code\": 0, \"data\": {}}"),
                                     too_deep}) {
    LauncherVerCheck check(nullptr, Local);
    RecordingObserver observer;
    check.SetObserver(&observer);
    check.ApplyConfigInfo(text);
    EXPECT_EQ(observer.reports().at(0).result, 3);
  }
}

class VersionRequestTest : public ::testing::Test {
 protected:
  // The version server named by "host.ha", so every answer reaches the check as it is.
  void SetUp() override {
    services::SetDeployment(servicestest::TestDeployment(server_));
    // request_ is declared last, so it is destroyed before ui_ and server_.
    request_ = std::make_unique<services::LauncherConfigRequest>(
        services::LauncherConfigRequest::Endpoints::FromDeployment(), services::LauncherConfigRequest::Timing{1000, 1000},
        [this] { return server_.Url() + "/hu"; });
  }

  // Sets what the server's platform role answers under /hu: the HTTP status, the body and, when
  // non-zero, a stall in seconds before answering.
  void Server(int status, const std::string& body, int stall_s = 0) {
    Json::Value cfg;
    cfg["base"] = "/hu";
    cfg["status"] = status;
    cfg["body"] = body;
    if (stall_s) cfg["stall_s"] = stall_s;
    servicestest::Control(server_, "platform", "server", cfg);
  }

  testsupport::DevServer server_;
  servicestest::DispatchingUiThread ui_;
  std::unique_ptr<services::LauncherConfigRequest> request_;
};

TEST_F(VersionRequestTest, ExplicitCheckSendsTheDefaultsAndReportsOneOrTwo) {
  const std::string newer = R"({"code": 0, "data": {"gameVersion": [{"status": 1, "version": "1.1.0.6",
                                "updateMsg": "fixes;"}]}})";
  const std::string same = R"({"code": 0, "data": {"gameVersion": [{"status": 1, "version": "1.1.0.5"}]}})";
  LauncherVerCheck check(request_.get(), Local);
  RecordingObserver observer;
  check.SetObserver(&observer);
  // In the explicit check the same version gives 2. With config_ready, the body goes to
  // OnLauncherConfigReady and the result is 3. A 500 with a valid body is still compared, and an
  // unreadable 500 keeps the earlier notes.
  const std::vector<std::tuple<int, std::string, bool, Report>> cases = {
      {200, newer, false, {1, {"fixes"}, {}}},
      {200, same, false, {2, {}, {}}},
      {200, same, true, {3, {}, {same}}},
      {500, newer, true, {1, {"fixes"}, {}}},  // the error body is still compared
      {500, "gateway down", false, {2, {"fixes"}, {}}},  // the earlier current entry stays
  };
  for (const auto& [status, body, config_ready, expected] : cases) {
    Server(status, body);
    // The promise is armed before the request starts, so even a fast answer is caught.
    auto next = observer.Next();
    check.DownLoadVersionFile(config_ready);
    EXPECT_EQ(servicestest::Await(next), expected) << status << " " << body;
  }
  const Json::Value log = servicestest::Control(server_, "platform", "log");
  // The first request carries the default parameters: cid 240, gid 2252, languageCode zh-cn, sdk
  // 1.
  EXPECT_EQ(log["requests"][0]["params"],
            servicestest::ParseJson(R"({"cid":"240","gid":"2252","languageCode":"zh-cn","sdk":"1"})"));
}

TEST_F(VersionRequestTest, AnswerArrivingAfterTheCheckIsGoneIsDropped) {
  // The server stalls 5 seconds, longer than the request's 1000 ms timing, and the check is
  // destroyed while its request is still outstanding.
  Server(200, R"({"code": 0, "data": {"gameVersion": [{"status": 1, "version": "2.0.0.0"}]}})", 5);
  RecordingObserver observer;
  auto check = std::make_unique<LauncherVerCheck>(request_.get(), Local);
  check->SetObserver(&observer);
  check->DownLoadVersionFile(false);
  check.reset();
  // Answers are delivered in the order they finish: once a later request to the same stalled server has
  // timed out, the check's own answer has been delivered too.
  std::promise<int> probe;
  auto probed = probe.get_future();
  request_->Post("probe", [&probe](int code, const std::string&) { probe.set_value(code); });
  // The probe must not succeed against the stalled server. Once it has finished, the observer must
  // still hold no report from the destroyed check.
  EXPECT_NE(servicestest::Await(probed), 200);
  EXPECT_TRUE(observer.reports().empty());
}

}  // namespace
