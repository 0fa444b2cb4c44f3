// Configuration requests with server failover, against the development server's configuration server
// and server-list files. Every server is a path on one listener: /hu the default, /fb the fallback,
// /l1 and /l2 the list locations, anything else a list entry.
#include <gtest/gtest.h>

#include <json/json.h>

#include <future>
#include <thread>

#include "base/base64.h"
#include "services/launcher_config_request.h"
#include "services/signed_request.h"
#include "services_env.h"

namespace {

using services::LauncherConfigRequest;
using servicestest::Control;

using Answer = std::pair<int, std::string>;

// Fixture in which each test points the deployment at its own development server and builds
// requests whose endpoints are paths on that server. Tests script how each base answers through
// control calls, then read the server's log to see which bases were asked and which lists were
// fetched.
class ConfigRequestTest : public ::testing::Test {
 protected:
  // The deployment goes in before any request is built, so the signed bodies use the same keys
  // that TestDeployment gave the server. Asked() expects every logged body to carry a valid
  // signature.
  void SetUp() override { services::SetDeployment(servicestest::TestDeployment(server_)); }

  std::string Url(const std::string& path) const { return server_.Url() + path; }

  // The order is default base, fallback base, primary list, backup list, then list key. The ftp
  // test near the end builds the same aggregate by hand in this order.
  LauncherConfigRequest::Endpoints Endpoints() const {
    return {Url("/hu"), Url("/fb"), Url("/l1/server.txt"), Url("/l2/server.txt"), servicestest::kListKey};
  }

  // By default the Timing is left default and the HostReader is empty. The host test passes a
  // reader that returns a base, and that base is then the only server asked.
  std::unique_ptr<LauncherConfigRequest> MakeRequest(LauncherConfigRequest::Timing timing = {},
                                                     LauncherConfigRequest::HostReader host = {}) {
    return std::make_unique<LauncherConfigRequest>(Endpoints(), timing, std::move(host));
  }

  // An empty body becomes "answer of <base>", so a test can tell which server answered without
  // choosing a body. For example, Server("/s1", 502) answers 502 with "answer of /s1". A stall of
  // 0 leaves "stall_s" out of the call.
  void Server(const std::string& base, int status, const std::string& body = "", int stall_s = 0) {
    Json::Value cfg;
    cfg["base"] = base;
    cfg["status"] = status;
    cfg["body"] = body.empty() ? "answer of " + base : body;
    if (stall_s) cfg["stall_s"] = stall_s;
    Control(server_, "platform", "server", cfg);
  }

  // entries: JSON text of the "list" array; options merged into the list's control call.
  void List(const std::string& location, const std::string& entries, Json::Value options = Json::Value()) {
    // A null options value starts from an empty object. Otherwise keys such as delay_ms, status,
    // text, payload or upper_sign travel with the location and the entries.
    Json::Value cfg = options.isNull() ? Json::Value(Json::objectValue) : options;
    cfg["location"] = location;
    cfg["list"] = servicestest::ParseJson(entries);
    Control(server_, "platform", "serverlist", cfg);
  }

  // A list entry on this server.
  std::string Entry(const std::string& base, const std::string& extra = "") const {
    // The result is raw JSON text with extra spliced in before the closing brace. Entry("/t7", ",
    // \"timeout\": 7") gives {"url": "<server>/t7", "timeout": 7}.
    return "{\"url\": \"" + Url(base) + "\"" + extra + "}";
  }

  std::future<Answer> StartPost(LauncherConfigRequest& request) {
    // The promise lives on the heap because the callback runs later, after StartPost has returned.
    // The callback also checks that answers are delivered on the browser UI thread that ui_ runs.
    auto promise = std::make_shared<std::promise<Answer>>();
    // The body is signed with no extra parameters, so it carries only the defaults checked in
    // AnsweringDefaultServerNeedsNoServerList.
    request.Post(services::BuildSignedRequestBody({}), [promise](int code, const std::string& body) {
      EXPECT_TRUE(toolkit::IsBrowserUiThread());
      promise->set_value({code, body});
    });
    return promise->get_future();
  }

  Answer Post(LauncherConfigRequest& request) {
    // Await waits up to a minute. If nothing arrives it records a failure and yields Answer(0,
    // "").
    auto answer = StartPost(request);
    return servicestest::Await(answer);
  }

  // Bases asked so far, in order; every body must have carried a valid signature.
  std::vector<std::string> Asked() {
    std::vector<std::string> bases;
    // The whole log is read each time, so bases accumulate across posts in one test. That is why
    // the second check in the preference test lists all eight asks.
    const Json::Value log = Control(server_, "platform", "log");
    for (const Json::Value& r : log["requests"]) {
      EXPECT_TRUE(r["valid"].asBool()) << r["reason"].asString();
      bases.push_back(r["base"].asString());
    }
    return bases;
  }

  std::vector<std::string> ListFetches() {
    std::vector<std::string> locations;
    const Json::Value log = Control(server_, "platform", "log");
    for (const Json::Value& f : log["lists"]) {
      // Each list fetch must carry a non-empty query made only of digits; only its location is
      // returned.
      EXPECT_FALSE(f["query"].asString().empty());
      EXPECT_EQ(f["query"].asString().find_first_not_of("0123456789"), std::string::npos);
      locations.push_back(f["location"].asString());
    }
    return locations;
  }

  std::vector<std::string> ServerBases(LauncherConfigRequest& request) {
    std::vector<std::string> bases;
    // servers() is read through ui_.Run, on the browser UI thread, the same thread the answers are
    // delivered on.
    for (const auto& s : ui_.Run([&] { return request.servers(); })) bases.push_back(s.base);
    return bases;
  }

  std::string Preferred(LauncherConfigRequest& request) {
    return ui_.Run([&] { return request.preferred(); });
  }

  // server_ is declared before ui_, so ui_ and its dispatching timer are destroyed first and the
  // server outlives them.
  testsupport::DevServer server_;
  servicestest::DispatchingUiThread ui_;
};

TEST(ConfigUrlTest, BasesAreNormalisedAndGetTheConfigurationPathOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"example.test:8443/", "https://example.test:8443/pc/launcher/config/page"},
      {"http://example.test/hu//", "http://example.test/hu/pc/launcher/config/page"},
      {" https://example.test/pc/launcher/config/page\n", "https://example.test/pc/launcher/config/page"},
      {"///", ""},
      {"", ""},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(LauncherConfigRequest::BuildConfigUrl(base), url) << base;
}

TEST_F(ConfigRequestTest, HostHaServerIsAskedAloneWhateverItAnswers) {
  Server("/hu", 200);
  Server("/ha", 503, "ha down");
  // The reader's "/ha/" is logged as "/ha". Even its 503 sends the request nowhere else: no list
  // is fetched and no preference is set.
  auto request = MakeRequest({}, [this] { return Url("/ha/"); });
  EXPECT_EQ(Post(*request), Answer(503, "ha down"));
  Server("/ha", 200, "ha answer");
  EXPECT_EQ(Post(*request), Answer(200, "ha answer"));
  EXPECT_EQ(Asked(), (std::vector<std::string>{"/ha", "/ha"}));
  EXPECT_TRUE(ListFetches().empty());
  EXPECT_EQ(Preferred(*request), "");
}

TEST_F(ConfigRequestTest, AnsweringDefaultServerNeedsNoServerList) {
  Server("/hu", 200, "config");
  auto request = MakeRequest();
  // Posting from a second thread still delivers the callback on the UI thread, because StartPost
  // checks that inside the callback.
  std::thread other([&] { EXPECT_EQ(Post(*request), Answer(200, "config")); });
  other.join();
  EXPECT_EQ(Asked(), (std::vector<std::string>{"/hu"}));
  EXPECT_TRUE(ListFetches().empty());
  const Json::Value params = Control(server_, "platform", "log")["requests"][0]["params"];
  EXPECT_EQ(params, servicestest::ParseJson(R"({"cid":"240","gid":"2252","languageCode":"zh-cn","sdk":"1"})"));
}

// Trace of the first post: /hu answers 500, /l1 is fetched, /s1 answers 502 and /s2 answers 200.
// The server order then becomes the preferred /s2, the other entries in list order, and /fb last.
TEST_F(ConfigRequestTest, ServerThatAnsweredIsPreferredUntilTheDefaultAnswersAgain) {
  Server("/hu", 500);
  Server("/s1", 502);
  Server("/s2", 200, "from s2");
  Server("/s3", 200, "from s3");
  List("/l1", "[" + Entry("/s1") + "," + Entry("/s2") + "," + Entry("/s3") + "]");
  auto request = MakeRequest();

  // Default fails: the list is fetched, its entries tried in order, the first success preferred.
  EXPECT_EQ(Post(*request), Answer(200, "from s2"));
  EXPECT_EQ(Asked(), (std::vector<std::string>{"/hu", "/s1", "/s2"}));
  EXPECT_EQ(ListFetches(), std::vector<std::string>{"/l1"});
  EXPECT_EQ(Preferred(*request), Url("/s2"));
  EXPECT_EQ(ServerBases(*request), (std::vector<std::string>{Url("/s2"), Url("/s1"), Url("/s3"), Url("/fb")}));

  // The preferred server comes first, and is not asked twice when it fails.
  EXPECT_EQ(Post(*request), Answer(200, "from s2"));
  // With /s2 failing, the third post asks /s2, then /hu, then /s1 and /s3, skipping /s2 where it
  // sits in the list.
  Server("/s2", 500);
  EXPECT_EQ(Post(*request), Answer(200, "from s3"));
  EXPECT_EQ(Asked(), (std::vector<std::string>{"/hu", "/s1", "/s2", "/s2", "/s2", "/hu", "/s1", "/s3"}));
  EXPECT_EQ(Preferred(*request), Url("/s3"));

  // The default server answering clears the preference.
  Server("/s3", 500);
  // The fourth post asks /s3, which fails, then /hu, which answers and clears the preference. The
  // fifth post therefore asks /hu alone, and across all five posts the list is fetched only once.
  Server("/hu", 200, "from default");
  EXPECT_EQ(Post(*request), Answer(200, "from default"));
  EXPECT_EQ(Preferred(*request), "");
  EXPECT_EQ(Post(*request), Answer(200, "from default"));
  const std::vector<std::string> asked = Asked();
  EXPECT_EQ(std::vector<std::string>(asked.end() - 3, asked.end()), (std::vector<std::string>{"/s3", "/hu", "/hu"}));
  EXPECT_EQ(ListFetches().size(), 1u);
}

TEST_F(ConfigRequestTest, RequestsWaitingForTheListShareOneFetch) {
  Server("/hu", 500);
  Server("/s1", 200, "from s1");
  Json::Value slow;
  slow["delay_ms"] = 500;
  // The list answers 500 ms late, so both posts are waiting for it at the same time. The single
  // logged fetch shows that they share it.
  List("/l1", "[" + Entry("/s1") + "]", slow);
  auto request = MakeRequest();
  auto first = StartPost(*request);
  auto second = StartPost(*request);
  EXPECT_EQ(servicestest::Await(first), Answer(200, "from s1"));
  EXPECT_EQ(servicestest::Await(second), Answer(200, "from s1"));
  EXPECT_EQ(ListFetches(), std::vector<std::string>{"/l1"});
}

TEST_F(ConfigRequestTest, UnusablePrimaryListFallsBackToTheBackupThenToTheFallbackAlone) {
  Server("/hu", 500);
  Server("/b1", 200, "from b1");
  Server("/fb", 200, "from fallback");
  Json::Value upper;
  upper["upper_sign"] = true;
  Json::Value not_200;
  not_200["status"] = 500;
  Json::Value garbled;
  garbled["text"] = "0123&not base64 at all";
  Json::Value empty_list;
  empty_list["payload"] = servicestest::ParseJson(R"({"list": [{"timeout": 3}]})");
  // The primary list is made unusable four ways: an upper-case signature, a 500 status, text that
  // is not base64, and a payload whose only entry has no url. In every case /l2 is fetched after
  // /l1 and /b1 answers. Only the last two fetches belong to this round, because the log is read
  // whole.
  for (const Json::Value& primary : {upper, not_200, garbled, empty_list}) {
    SCOPED_TRACE(primary.toStyledString());
    Json::Value options = primary;
    List("/l1", "[" + Entry("/s1") + "]", options);
    List("/l2", "[" + Entry("/b1") + "]");
    auto request = MakeRequest();
    EXPECT_EQ(Post(*request), Answer(200, "from b1"));
    const std::vector<std::string> fetches = ListFetches();
    EXPECT_EQ(std::vector<std::string>(fetches.end() - 2, fetches.end()), (std::vector<std::string>{"/l1", "/l2"}));
  }
  // /l1 still holds the url-less payload from the loop's last round, so neither list yields a
  // server. /fb is left alone and is expected to carry 3000 ms, where the only timeout either list
  // names is that entry's 3.
  List("/l2", "[]");  // no usable entry: only the fallback remains
  auto request = MakeRequest();
  EXPECT_EQ(Post(*request), Answer(200, "from fallback"));
  EXPECT_EQ(ServerBases(*request), std::vector<std::string>{Url("/fb")});
  EXPECT_EQ(ui_.Run([&] { return request->servers()[0].timeout_ms; }), 3000);
}

TEST_F(ConfigRequestTest, ListEntriesAreValidatedAndTheirTimeoutsRead) {
  Server("/hu", 500);
  const std::string host = "127.0.0.1:" + std::to_string(server_.Port());
  // Invalid timeouts fall back to 5000 ms: 0, a negative value, 2147484 (2147484000 ms is past the
  // int32 maximum of 2147483647), "7a" and 7.5. Both 7 and "7" give 7000. Entries with no url or a
  // non-string url are dropped. "/t7//" normalises to the earlier /t7 and is dropped. /fb keeps
  // its own 9000 ms and appears once.
  List("/l1", "[" + Entry("/t0", ", \"timeout\": 0") + "," + Entry("/tneg", ", \"timeout\": -3") + "," +
                  Entry("/tbig", ", \"timeout\": 2147484") + "," + Entry("/tletter", ", \"timeout\": \"7a\"") + "," +
                  Entry("/tfrac", ", \"timeout\": 7.5") + "," + Entry("/t7", ", \"timeout\": 7") + "," +
                  Entry("/t7s", ", \"timeout\": \"7\"") + "," + Entry("/tmax/", ", \"timeout\": 2147483") + "," +
                  "{\"timeout\": 3}, {\"url\": 12}," + Entry("/t7//", ", \"timeout\": 1") + "," +
                  "{\"url\": \" " + host + "/plain/ \"}," + Entry("/fb", ", \"timeout\": 9") + "]");
  auto request = MakeRequest();
  Post(*request);
  std::vector<std::pair<std::string, int>> servers;
  for (const auto& s : ui_.Run([&] { return request->servers(); })) servers.push_back({s.base, s.timeout_ms});
  // The value 2147483 s is 2147483000 ms, which still fits in an int. The plain host is trimmed,
  // gets https, and loses its trailing slash.
  const std::vector<std::pair<std::string, int>> expected = {
      {Url("/t0"), 5000},   {Url("/tneg"), 5000},      {Url("/tbig"), 5000},           {Url("/tletter"), 5000},
      {Url("/tfrac"), 5000}, {Url("/t7"), 7000},        {Url("/t7s"), 7000},            {Url("/tmax"), 2147483000},
      {"https://" + host + "/plain", 5000},              {Url("/fb"), 9000}};
  EXPECT_EQ(servers, expected);
}

TEST_F(ConfigRequestTest, ListNestedDeeperThanTheReaderGoesIsRefused) {
  // The payload is built the way a real list is: JSON, base64, scrambled, then prefixed with the
  // MD5 of "data=<payload>&<key>" and "&". The 2000 levels of nesting are expected to make
  // ParseServerList return false.
  const std::string json = "{\"list\": " + std::string(2000, '[') + std::string(2000, ']') + "}";
  const std::string payload = services::SwapScramble(
      Base64EncodeBytes(reinterpret_cast<const unsigned char*>(json.data()), static_cast<int>(json.size())));
  const std::string text = services::Md5Hex("data=" + payload + "&" + servicestest::kListKey) + "&" + payload;
  std::vector<LauncherConfigRequest::Server> servers;
  EXPECT_FALSE(LauncherConfigRequest::ParseServerList(text, servicestest::kListKey, 5000, &servers));
}

TEST_F(ConfigRequestTest, ServersThatDoNotAnswerInTimeAreLeftBehind) {
  Server("/hu", 200, "too late", 20);
  Server("/slow", 200, "too late", 20);
  Server("/s2", 200, "from s2");
  List("/l1", "[" + Entry("/slow", ", \"timeout\": 1") + "," + Entry("/s2") + "]");
  // Both /hu and /slow hold their answer for 20 s, while /slow's entry allows 1 s. /s2 still
  // answers, so both slow servers are left behind once their time runs out.
  auto request = MakeRequest({1000, 1000});
  EXPECT_EQ(Post(*request), Answer(200, "from s2"));
  EXPECT_EQ(Asked(), (std::vector<std::string>{"/hu", "/slow", "/s2"}));
}

// Every server fails, so the callback gets the last one tried, which is the fallback's 503 and
// body. Nothing is preferred afterwards.
TEST_F(ConfigRequestTest, WhenEveryCandidateFailsTheLastFailureIsDelivered) {
  Server("/hu", 500);
  Server("/s1", 502);
  Server("/fb", 503, "fallback down");
  List("/l1", "[" + Entry("/s1") + "]");
  auto request = MakeRequest();
  EXPECT_EQ(Post(*request), Answer(503, "fallback down"));
  EXPECT_EQ(Asked(), (std::vector<std::string>{"/hu", "/s1", "/fb"}));
  EXPECT_EQ(Preferred(*request), "");
}

TEST_F(ConfigRequestTest, NothingStartableEndsWithCodeZero) {
  // Every endpoint uses ftp, so nothing can start. The callback still runs with code 0 and an
  // empty body, and loaded() turns true.
  LauncherConfigRequest request({"ftp://127.0.0.1/hu", "ftp://127.0.0.1/fb", "ftp://127.0.0.1/l1/server.txt",
                                 "ftp://127.0.0.1/l2/server.txt", servicestest::kListKey},
                                {}, {});
  EXPECT_EQ(Post(request), Answer(0, ""));
  EXPECT_TRUE(ui_.Run([&] { return request.loaded(); }));
}

}  // namespace
