// Signed request bodies against the development server's own signer, and the deployment file.
#include <gtest/gtest.h>

#include <json/json.h>

#include <arpa/inet.h>

#include <algorithm>
#include <fstream>

#include "base/base64.h"
#include "services/deployment_config.h"
#include "services/signed_request.h"
#include "services_env.h"

namespace {

using services::BuildSignedRequestBody;
using services::RequestParams;
using servicestest::Control;

// Fixture that installs the test deployment so the library and the server's signer share keys.
// ServerBody asks that signer for its body for the same parameters and timestamp.
class SignedRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { services::SetDeployment(servicestest::TestDeployment(server_)); }

  std::string ServerBody(const RequestParams& params, int64_t timestamp) {
    Json::Value request;
    request["params"] = Json::Value(Json::objectValue);
    // Parameters become a JSON object, and the timestamp is sent as a decimal string.
    for (const auto& [key, value] : params) request["params"][key] = value;
    request["timestamp"] = std::to_string(timestamp);
    return Control(server_, "platform", "sign", request)["body"].asString();
  }

  testsupport::DevServer server_;
};

TEST_F(SignedRequestTest, BodyMatchesAnIndependentSignerByteForByte) {
  // The cases are no parameters, one parameter, values with reserved and non-ASCII bytes, and
  // values whose base64 payload holds '+', '/' and '='. The timestamp is fixed so that both
  // signers sign the same input.
  const std::vector<RequestParams> cases = {
      {},
      {{"languageCode", "en-us"}},
      {{"languageCode", "ru-ru"}, {"extra", "a b+c/d&e=f~"}, {"z", "\xC3\xA9\xE4\xB8\xAD"}},
      {{"q", "???"}, {"r", "~>"}},  // a payload holding '+', '/' and '=', which the body must escape
  };
  for (const RequestParams& params : cases) {
    EXPECT_EQ(BuildSignedRequestBody(params, 1700000000123456), ServerBody(params, 1700000000123456));
  }
  const std::string escaped = BuildSignedRequestBody(cases.back(), 1700000000123456);
  // The last case's body must contain each of the three escapes.
  for (const char* escape : {"%2B", "%2F", "%3D"}) EXPECT_NE(escaped.find(escape), std::string::npos) << escape;
}

// Undoes the body's URL encoding and scrambling: the JSON the platform reads.
std::string PayloadJson(const std::string& body) {
  // The payload sits after the five-character "data=" and before "&pcode=". Each "%" is followed
  // by two hex digits that are decoded to one byte, and the result is unscrambled and
  // base64-decoded.
  std::string data = body.substr(5, body.find("&pcode=") - 5), text;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '%') {
      text += static_cast<char>(std::stoi(data.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      text += data[i];
    }
  }
  std::string json;
  EXPECT_TRUE(Base64Decode(services::SwapScramble(text), &json));
  return json;
}

TEST_F(SignedRequestTest, PayloadHoldsTheDefaultsWithTheCallersValuesWinning) {
  // Keys come out sorted, followed by a trailing newline. A caller's languageCode replaces the
  // default zh-cn and leaves the other defaults unchanged.
  EXPECT_EQ(PayloadJson(BuildSignedRequestBody({})),
            "{\"cid\":\"240\",\"gid\":\"2252\",\"languageCode\":\"zh-cn\",\"sdk\":\"1\"}\n");
  EXPECT_EQ(PayloadJson(BuildSignedRequestBody({{"languageCode", "en-us"}})),
            "{\"cid\":\"240\",\"gid\":\"2252\",\"languageCode\":\"en-us\",\"sdk\":\"1\"}\n");
}

TEST_F(SignedRequestTest, TwoBodiesDifferOnlyInTimestampAndSignature) {
  const std::string first = BuildSignedRequestBody({}, 1000001), second = BuildSignedRequestBody({}, 1000002);
  // Everything before "&timestamp=" matches between the two bodies, while the signatures differ.
  // The timestamp sits directly before the signature.
  auto head = [](const std::string& body) { return body.substr(0, body.find("&timestamp=")); };
  EXPECT_EQ(head(first), head(second));
  EXPECT_NE(first.substr(first.find("&sign=")), second.substr(second.find("&sign=")));
  EXPECT_NE(first.find("&timestamp=1000001&sign="), std::string::npos);
}

TEST(SwapScrambleTest, OnlyTextsLongerThan51AreScrambledAndTwiceIsIdentity) {
  // The table swaps positions 0 and 51, 1 and 50, and so on. A text of exactly 51 characters is
  // left untouched.
  const services::SwapTable table = {{{0, 51}, {1, 50}, {2, 49}, {3, 48}}};
  const std::string s51(51, 'a');
  EXPECT_EQ(services::SwapScramble(s51, table), s51);
  std::string s52;
  // s52 is "A" to "Z" followed by "a" to "z", because 32 is added from position 26 on. Swapping 0
  // with 51 puts 'z' first and 'A' last, so the text starts "zyxw" and ends "DCBA". Positions 4 to
  // 47 stay the same, and scrambling again restores the text.
  for (int i = 0; i < 52; ++i) s52 += static_cast<char>('A' + i % 26) + (i >= 26 ? 32 : 0);
  const std::string swapped = services::SwapScramble(s52, table);
  EXPECT_EQ(swapped.substr(0, 4), "zyxw");
  EXPECT_EQ(swapped.substr(48), "DCBA");
  EXPECT_EQ(swapped.substr(4, 44), s52.substr(4, 44));
  EXPECT_EQ(services::SwapScramble(swapped, table), s52);
}

TEST(UrlEncodeTest, KeepsOnlyTheUnreservedSet) {
  // Letters, digits and "*-._" are kept. Everything else becomes "%" and two upper-case hex
  // digits, including '~', a space as %20, and a lone byte 0xC3.
  EXPECT_EQ(services::UrlEncode("Az09*-._"), "Az09*-._");
  EXPECT_EQ(services::UrlEncode("+/= ~&"), "%2B%2F%3D%20%7E%26");
  EXPECT_EQ(services::UrlEncode("\xC3"), "%C3");
}

TEST(DeploymentConfigTest, ShippedFileLoads) {
  services::DeploymentConfig config;
  std::string error;
  // The shipped file must load, with a 20-character sign key and a 16-character tracker key.
  ASSERT_TRUE(services::DeploymentConfig::LoadFile(std::string(QUOR_BINARY_DIR) + "/bin/deployment.json", &config,
                                                   &error))
      << error;
  EXPECT_EQ(config.request_sign_key.size(), 20u);
  EXPECT_EQ(config.tracker_key.size(), 16u);
}

// The host of a value that names one ("https://h:1/p", "h:1/p", "h/p"), or nothing when the value is no
// address (keys, bucket and project names, the protocol word).
std::string HostOf(std::string value) {
  const auto scheme = value.find("://");
  const bool url = scheme != std::string::npos;
  if (url) value = value.substr(scheme + 3);
  value = value.substr(0, value.find('/'));
  // A bracketed IPv6 host such as "[::1]:443" gives "::1". A bare IPv6 address has more than one
  // colon and is kept whole.
  if (value.rfind('[', 0) == 0) return value.substr(1, value.find(']') - 1);  // [v6]:port
  if (std::count(value.begin(), value.end(), ':') == 1) value = value.substr(0, value.find(':'));
  if (!url && value.find_first_of(".:") == std::string::npos) return "";
  return value;
}

bool StaysOnTheMachine(const std::string& host) {
  auto ends_with = [&](const std::string& tail) {
    return host.size() > tail.size() && host.compare(host.size() - tail.size(), tail.size(), tail) == 0;
  };
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  // A name must be longer than ".invalid" to match it, so ".invalid" on its own does not count.
  return host == "localhost" || ends_with(".invalid");
}

// A test, the demo or a default start never sends a packet off the machine: every address the shipped
// file names is a loopback address or a name under ".invalid", which never resolves.
TEST(DeploymentConfigTest, ShippedFileNamesNoRoutableAddress) {
  std::ifstream file(std::string(QUOR_BINARY_DIR) + "/bin/deployment.json");
  const Json::Value config = servicestest::ParseJson(std::string(std::istreambuf_iterator<char>(file), {}));
  ASSERT_TRUE(config.isObject());
  int addresses = 0;
  // Only string members are checked. Counting the addresses makes sure the loop actually checked
  // something.
  for (const std::string& member : config.getMemberNames()) {
    if (!config[member].isString()) continue;
    const std::string host = HostOf(config[member].asString());
    if (host.empty()) continue;
    ++addresses;
    EXPECT_TRUE(StaysOnTheMachine(host)) << member << " names " << host;
  }
  EXPECT_GT(addresses, 0) << "the check found no address at all";
}

TEST(DeploymentConfigTest, BadFilesAreRefusedNamingTheMemberButNeverItsValue) {
  std::ifstream file(std::string(QUOR_BINARY_DIR) + "/bin/deployment.json");
  Json::Value good = servicestest::ParseJson(std::string(std::istreambuf_iterator<char>(file), {}));
  Json::StreamWriterBuilder writer;
  struct Case {
    const char* member;
    Json::Value value;  // null: removed
  };
  Json::Value overlapping = servicestest::ParseJson("[[1,2],[3,4],[5,6],[7,1]]");
  Json::Value too_far = servicestest::ParseJson("[[1,2],[3,4],[5,6],[7,52]]");
  // Each case changes one member of the shipped file. They remove the sign key, repeat index 1
  // across two pairs, use a pair reaching 52, give a short tracker key, set the protocol to ftp,
  // and make the secret a number. The error must name the member and never contain the value
  // "short-secret".
  const std::vector<Case> cases = {
      {"request_sign_key", Json::Value()},
      {"request_swap_pairs", overlapping},
      {"request_swap_pairs", too_far},
      {"tracker_key", "short-secret"},
      {"obs_protocol", "ftp"},
      {"obs_secret_key", 42},
  };
  for (const Case& c : cases) {
    Json::Value config = good;
    if (c.value.isNull()) config.removeMember(c.member);
    else config[c.member] = c.value;
    services::DeploymentConfig parsed;
    std::string error;
    EXPECT_FALSE(services::DeploymentConfig::Parse(Json::writeString(writer, config), &parsed, &error)) << c.member;
    EXPECT_NE(error.find(c.member), std::string::npos) << error;
    EXPECT_EQ(error.find("short-secret"), std::string::npos) << error;
  }
  services::DeploymentConfig parsed;
  std::string error;
  // Text that is not JSON at all is refused as well.
  EXPECT_FALSE(services::DeploymentConfig::Parse("{not json", &parsed, &error));
}

}  // namespace
