/*
 * Decides whether the platform offers a newer launcher. DownLoadVersionFile sends a fresh signed
 * request, and ApplyConfigInfo takes an answer the caller already has; both store the answer text
 * in response_ and run _verCompare. _verCompare parses that text and lets _LauncherVersionAnalysis
 * collect the gameVersion entries into entries_ and current_. It then compares current_.version
 * with the four numbers from the local version reader. The outcome and current_.updateMsg go to
 * the observer, if one is set.
 */
#include "services/launcher_ver_check.h"

#include <cctype>
#include <climits>

#include "base/json_text.h"
#include "base/text.h"
#include "core/log.h"
#include "services/launcher_config_request.h"
#include "services/launcher_version.h"
#include "services/signed_request.h"

namespace services {

std::vector<uint32_t> SplitVersionNumbers(const std::string& text) {
  std::vector<uint32_t> numbers;
  size_t start = 0;
  while (start < text.size()) {
    size_t dot = text.find('.', start);
    size_t end = dot == std::string::npos ? text.size() : dot;
    size_t i = start;
    while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // negative records the sign and i steps past it; a sign with no digit after it is rejected
    // below.
    if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t first_digit = i;
    long long value = 0;
    for (; i < end && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      value = value * 10 + (text[i] - '0');
      // Stops as soon as the magnitude passes INT_MAX + 1, which also keeps long digit runs from
      // overflowing long long; INT_MAX + 1 itself is let through so "-2147483648" can still be
      // read.
      if (value > static_cast<long long>(INT_MAX) + 1) return {};
    }
    if (i == first_digit) return {};
    if (negative) value = -value;
    // Rejects +2147483648, the one positive value the loop lets through.
    if (value > INT_MAX || value < INT_MIN) return {};
    numbers.push_back(static_cast<uint32_t>(static_cast<int32_t>(value)));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return numbers;
}

// An empty reader falls back to ReadLauncherVersion; a null request is resolved to the process
// instance at each call of DownLoadVersionFile.
LauncherVerCheck::LauncherVerCheck(LauncherConfigRequest* request, VersionReader local_version)
    : request_(request), local_version_(local_version ? std::move(local_version) : ReadLauncherVersion) {}

LauncherVerCheck::~LauncherVerCheck() { flag_.Cancel(); }

// Empty parameters, so the body carries only the defaults. The answer callback is bound through
// flag_, which the destructor cancels.
void LauncherVerCheck::DownLoadVersionFile(bool configReady) {
  const std::string body = BuildSignedRequestBody({});
  LauncherConfigRequest& request = request_ ? *request_ : LauncherConfigRequest::GetInstance();
  request.Post(body, flag_.Bind([this, configReady](int code, const std::string& answer) {
    OnVersionAnswer(configReady, code, answer);
  }));
}

void LauncherVerCheck::OnVersionAnswer(bool configReady, int code, const std::string& body) {
  LOG(INFO) << "UpdateGameCheck response";
  if (code != 200) LOG(WARNING) << "UpdateGameCheck request failed, code=" << code;
  // The body is stored and compared even when code is not 200; a body that is not the expected
  // JSON makes _verCompare return false, which reports no update.
  response_ = Utf8ToUtf16(body);
  if (code == 200 && configReady && observer_) observer_->OnLauncherConfigReady(body);
  CHECK_RET result = _verCompare() ? CHECK_RET_NEED_UPDATE
                                   : (configReady ? CHECK_RET_NO_UPDATE_CONFIG : CHECK_RET_NO_UPDATE);
  if (observer_) observer_->IsNeedUpdate(result, current_.updateMsg);
}

void LauncherVerCheck::ApplyConfigInfo(const std::u16string& text) {
  response_ = text;
  CHECK_RET result = _verCompare() ? CHECK_RET_NEED_UPDATE : CHECK_RET_NO_UPDATE_CONFIG;
  if (observer_) observer_->IsNeedUpdate(result, current_.updateMsg);
}

bool LauncherVerCheck::_verCompare() {
  Json::Value root;
  if (!ParseJsonText(Utf16ToUtf8(response_), &root)) {
    LOG(INFO) << "response 不是正确的json字符串";
    return false;
  }
  if (!root.isObject() || !root["code"].isInt()) {
    LOG(INFO) << "response 中没有 code";
    return false;
  }
  if (root["code"].asInt() != 0) {
    LOG(INFO) << "请求失败 code= " << root["code"].asInt();
    return false;
  }
  if (!root["data"].isObject()) {
    LOG(INFO) << "configInfo 中没有 data";
    return false;
  }
  // An answer whose gameVersion array holds no status-1 entry leaves current_ from an earlier
  // answer, so that older version is compared.
  if (!_LauncherVersionAnalysis(root["data"]) || current_.version.empty()) return false;
  const std::vector<uint32_t> remote = SplitVersionNumbers(current_.version);
  // A version with other than four numbers, or an unreadable one (empty result), means no update.
  if (remote.size() != 4) return false;
  const auto [major, minor, build, revision] = local_version_();
  // The fourth number is compared before the third.
  const std::array<std::pair<uint32_t, uint32_t>, 4> order = {
      {{remote[0], major}, {remote[1], minor}, {remote[3], revision}, {remote[2], build}}};
  for (const auto& [theirs, ours] : order) {
    if (theirs != ours) return theirs > ours;
  }
  // Equal versions are no update.
  return false;
}

bool LauncherVerCheck::_LauncherVersionAnalysis(Json::Value data) {
  const Json::Value& versions = data["gameVersion"];
  if (!versions.isArray()) {
    LOG(INFO) << "configInfo 中没有 version";
    return false;
  }
  for (const Json::Value& entry : versions) {
    if (!entry.isObject()) continue;
    LauncherVersionInfo info;
    if (entry["cdn"].isString()) info.cdn = entry["cdn"].asString();
    if (entry["env"].isString()) info.env = entry["env"].asString();
    if (entry["version"].isString()) info.version = entry["version"].asString();
    if (entry["status"].isInt()) info.status = entry["status"].asInt();
    if (entry["updateMsg"].isString()) info.updateMsg = SplitBySemicolon(entry["updateMsg"].asString());
    // entries_ keeps growing across answers; an entry lacking some fields is still appended with
    // those fields at their defaults.
    entries_.push_back(info);
    // A later status-1 entry replaces an earlier one.
    if (info.status == 1) current_ = info;
  }
  return true;
}

}  // namespace services
