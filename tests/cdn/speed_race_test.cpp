// The CDN speed race against the development server's CDN on two listeners.
#include "download/url_speed_tester.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cdn_test_util.h"
#include "devserver.h"
#include "temp_dir.h"

namespace {

using namespace cdntest;
using namespace std::chrono_literals;
using testing::ElementsAre;

// Every URL, live or dead, ends in this path, so the sorted order alone tells the hosts apart.
constexpr char kPath[] = "/cdn/v1/projectVorlo.pkg";

class SpeedRaceTest : public testing::Test {
 protected:
  // The server serves a 400000-byte file from the temporary root, so each probe has data to time.
  SpeedRaceTest() {
    WriteFile(root.path() / "v1/projectVorlo.pkg", Bytes(400000));
    server = std::make_unique<testsupport::DevServer>(root.str());
  }
  std::string Url(const std::string& listener) const { return server->Url(listener) + kPath; }
  // Sends a fault description to the server's cdn control, such as throttling, stalling or
  // redirecting a listener.
  void Fault(const std::string& json) const { server->Control("cdn", "fault", json); }
  // A loopback address where nothing listens.
  static std::string DeadUrl(int n) { return "http://127.0.0.1:" + std::to_string(n) + kPath; }

  testsupport::TempDir root;
  std::unique_ptr<testsupport::DevServer> server;
  UrlSpeedTester tester;
};

TEST_F(SpeedRaceTest, FasterHostMovesToTheFront) {
  // Only the main listener is throttled, so cdn2 must measure faster and move ahead.
  Fault(R"({"listener": "main", "count": -1, "throttle": 150000})");
  std::vector<std::string> urls = {Url("main"), Url("cdn2")};
  tester.SortUrlsBySpeed(urls);
  EXPECT_THAT(urls, ElementsAre(Url("cdn2"), Url("main")));
}

TEST_F(SpeedRaceTest, FailedProbesGoLastAndKeepTheirOrder) {
  // Two unreachable ports and a file URL all fail. They go after the working URL, in the order
  // they were given.
  std::vector<std::string> urls = {DeadUrl(1), Url("cdn2"), "file:///etc/passwd", DeadUrl(2)};
  tester.SortUrlsBySpeed(urls);
  EXPECT_THAT(urls, ElementsAre(Url("cdn2"), DeadUrl(1), "file:///etc/passwd", DeadUrl(2)));
}

TEST_F(SpeedRaceTest, RedirectedHostIsListedAsItsTarget) {
  // main answers with a redirect to cdn2, and the sorted list holds the target in place of the URL
  // given.
  Fault(R"({"listener": "main", "count": -1, "redirect": ")" + Url("cdn2") + R"("})");
  std::vector<std::string> urls = {Url("main")};
  tester.SortUrlsBySpeed(urls);
  EXPECT_THAT(urls, ElementsAre(Url("cdn2")));
}

TEST_F(SpeedRaceTest, StalledHostIsCutOffAtItsTimeLimitAndCountsZero) {
  // The stall outlasts the generous bound below by far, so only a cut-off at the limit passes.
  Fault(R"({"listener": "main", "count": -1, "stall_ms": 180000, "stall_after": 1000})");
  // Limits for the whole race, for each probe and for the wait. The 180 s stall after 1000 bytes
  // outlasts all of them.
  tester.SetLimits({/*race=*/2000ms, /*probe=*/400ms, /*wait=*/50ms});
  std::vector<std::string> urls = {Url("main"), Url("cdn2")};
  const auto start = std::chrono::steady_clock::now();
  tester.SortUrlsBySpeed(urls);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "the race outlasted its limit";
  EXPECT_THAT(urls, ElementsAre(Url("cdn2"), Url("main")));
}

TEST_F(SpeedRaceTest, RaceEndsAtItsOwnLimit) {
  // With no listener named, both hosts stall. The 300 ms race limit ends the race before any probe
  // finishes, and both hosts keep their given order.
  Fault(R"({"count": -1, "stall_ms": 180000, "stall_after": 1000})");
  tester.SetLimits({/*race=*/300ms, /*probe=*/60000ms, /*wait=*/50ms});
  std::vector<std::string> urls = {Url("main"), Url("cdn2")};
  const auto start = std::chrono::steady_clock::now();
  tester.SortUrlsBySpeed(urls);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "the race outlasted its limit";
  EXPECT_THAT(urls, ElementsAre(Url("main"), Url("cdn2")));
}

}  // namespace
