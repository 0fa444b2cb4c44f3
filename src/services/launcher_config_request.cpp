/*
 * Sends signed configuration requests through a facade whose shared Core keeps the preferred
 * server, the loaded server list and the continuations waiting for that list. Each failover Post
 * creates a RequestState holding its ordered candidates and the URLs already tried. TryNext starts
 * one attempt at a time, and OnResponse either finishes with 200 or moves on. Once the known
 * candidates are spent, the state waits on the Core for the server list, appends it and continues.
 * The list is fetched from the primary location, then the backup, and the fallback address is
 * added to whatever arrives. A success reorders later requests through OnServerSucceeded.
 */
#include "services/launcher_config_request.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <set>

#include "base/base64.h"
#include "base/json_text.h"
#include "core/http_manager.h"
#include "core/log.h"
#include "core/process_utils.h"
#include "services/deployment_config.h"
#include "services/signed_request.h"
#include "toolkit/browser_ui_thread.h"

namespace services {

namespace {

constexpr char kConfigPath[] = "/pc/launcher/config/page";
constexpr char kLog[] = "[LauncherConfigRequest] ";

std::string OrEmptyMark(const std::string& text) { return text.empty() ? "<empty>" : text; }

std::string Trimmed(std::string text) {
  TrimStringSpaces(text);
  return text;
}

}  // namespace

// ----------------------------------------------------------------------------------------------------
// State shared by the facade and every request continuation, so an answer that arrives after the facade
// is gone still finds it. Touched only on the browser UI thread.

struct LauncherConfigRequest::Core : std::enable_shared_from_this<Core> {
  Endpoints endpoints;
  Timing timing;
  HostReader read_host;

  // loading marks a server-list fetch in flight, so requests that run dry meanwhile start only one
  // fetch; loaded, once true, is never reset.
  bool loading = false;
  bool loaded = false;
  std::vector<Server> servers;
  // Continuations of requests waiting for the list, run and cleared by CompleteServerListLoad.
  std::vector<std::function<void()>> pending;
  // Base of the last non-default server that answered 200; it is empty again after the default
  // server answers.
  std::string preferred;

  void Post(const std::string& body, Callback callback);
  void PostWithFailover(const std::string& body, Callback callback);
  void OnServerSucceeded(const Server& server);
  void RequestServerList(bool backup);
  void OnServerListResponse(bool backup, int code, const std::string& body);
  void CompleteServerListLoad(std::vector<Server> list);
  std::string FallbackBase() const { return NormalizeBaseUrl(endpoints.fallback_base); }
};

struct LauncherConfigRequest::RequestState : std::enable_shared_from_this<RequestState> {
  std::shared_ptr<Core> owner;
  std::string body;
  Callback callback;
  std::vector<Server> candidates;
  // Config URLs already attempted, so a server reached through several candidates is asked only
  // once.
  std::set<std::string> tried;
  // Index of the next candidate to take; candidates only grow, so entries appended later are still
  // reached.
  size_t next = 0;
  int lastCode = 0;
  std::string lastBody;
  std::string lastUrl;
  // Set once the server list has been merged in; after that, running out of candidates finishes
  // the request.
  bool listAppended = false;
  // Prevents a second callback, because once it is set TryNext and OnResponse return at once.
  bool finished = false;

  void AddCandidate(const Server& server);
  void AppendList();
  void TryNext();
  void OnResponse(const Server& server, const std::string& url, int code, const std::string& answer);
  void Finish(int code, const std::string& answer) {
    finished = true;
    if (callback) callback(code, answer);
  }
};

void LauncherConfigRequest::Core::Post(const std::string& body, Callback callback) {
  const std::string line = read_host ? read_host() : std::string();
  // A non-empty first line switches to a single attempt with no failover and no server list, and
  // the callback gets whatever that one attempt returns.
  if (line.empty()) {
    PostWithFailover(body, std::move(callback));
    return;
  }
  const std::string url = BuildConfigUrl(line);
  LOG(INFO) << kLog << "request_mode=host_ha url=" << url;
  auto deliver = [callback](int code, const std::string& answer) {
    if (callback) callback(code, answer);
  };
  // If the request cannot start, the callback is called at once with (0, "").
  if (!HttpManager::PostFormAsync(url, body, deliver, timing.default_timeout_ms)) deliver(0, std::string());
}

void LauncherConfigRequest::Core::PostWithFailover(const std::string& body, Callback callback) {
  auto state = std::make_shared<RequestState>();
  // The state keeps the Core alive until the request ends, even if the facade is destroyed
  // meanwhile.
  state->owner = shared_from_this();
  state->body = body;
  state->callback = std::move(callback);
  if (!preferred.empty()) {
    int timeout = timing.default_timeout_ms;
    auto listed = std::find_if(servers.begin(), servers.end(), [&](const Server& s) { return s.base == preferred; });
    // The preferred server keeps the timeout its list entry gave it; if it is no longer listed,
    // the default timeout applies.
    if (listed != servers.end()) timeout = listed->timeout_ms;
    state->AddCandidate({preferred, timeout, false});
  }
  state->AddCandidate({endpoints.default_base, timing.default_timeout_ms, true});
  // Before the list is loaded, only the preferred and default servers are candidates; TryNext
  // appends the list on demand.
  if (loaded) state->AppendList();
  state->TryNext();
}

void LauncherConfigRequest::RequestState::AddCandidate(const Server& server) {
  const std::string url = BuildConfigUrl(server.base);
  if (url.empty() || tried.count(url)) return;
  for (const Server& candidate : candidates) {
    if (BuildConfigUrl(candidate.base) == url) return;
  }
  candidates.push_back(server);
}

void LauncherConfigRequest::RequestState::AppendList() {
  if (listAppended) return;
  listAppended = true;
  for (const Server& server : owner->servers) AddCandidate(server);
}

void LauncherConfigRequest::RequestState::TryNext() {
  if (finished) return;
  auto self = shared_from_this();
  while (next < candidates.size()) {
    const Server server = candidates[next++];
    const std::string url = BuildConfigUrl(server.base);
    // This skips candidates whose URL is empty or was already tried through another entry, without
    // making an attempt.
    if (url.empty() || !tried.insert(url).second) continue;
    if (!lastUrl.empty())
      LOG(INFO) << kLog << "failover switch from=" << lastUrl << " to=" << url << " failed_code=" << lastCode;
    LOG(INFO) << kLog << "request_mode=failover url=" << url;
    auto on_answer = [self, server, url](int code, const std::string& answer) {
      self->OnResponse(server, url, code, answer);
    };
    // An attempt that starts ends this call; the answer comes back through OnResponse, and self
    // keeps the state alive meanwhile.
    if (HttpManager::PostFormAsync(url, body, on_answer, server.timeout_ms)) return;
    LOG(WARNING) << kLog << "request start failed url=" << url;
    // A start failure counts as a failure with code 0 and an empty body, which is what the
    // callback gets unless a later attempt replaces it.
    lastCode = 0;
    lastBody.clear();
    lastUrl = url;
  }
  // With the list already merged there is nothing left to try, so the last failure is reported.
  if (listAppended) {
    Finish(lastCode, lastBody);
    return;
  }
  auto append_list = [self] {
    self->AppendList();
    self->TryNext();
  };
  // A loaded list is merged and tried at once. Otherwise the continuation waits in pending, and
  // only a request that finds no fetch in flight starts one.
  if (owner->loaded) {
    append_list();
    return;
  }
  owner->pending.push_back(append_list);
  if (!owner->loading) {
    owner->loading = true;
    owner->RequestServerList(false);
  }
}

void LauncherConfigRequest::RequestState::OnResponse(const Server& server, const std::string& url, int code,
                                                     const std::string& answer) {
  if (finished) return;
  // Only 200 counts as success; any other code moves on to the next candidate.
  if (code == 200) {
    LOG(INFO) << kLog << "request succeeded url=" << url << " role=" << (server.isDefault ? "default" : "failover");
    owner->OnServerSucceeded(server);
    Finish(200, answer);
    return;
  }
  LOG(WARNING) << kLog << "request failed code=" << code << " url=" << url;
  lastCode = code;
  lastBody = answer;
  lastUrl = url;
  TryNext();
}

void LauncherConfigRequest::Core::OnServerSucceeded(const Server& server) {
  // Success on the default server clears the preference, so the next request starts with the
  // default again.
  if (server.isDefault) {
    LOG(INFO) << kLog << "preferred server cleared, previous=" << OrEmptyMark(preferred)
              << " selected_default=" << server.base;
    preferred.clear();
    return;
  }
  const std::string previous = preferred;
  preferred = server.base;
  LOG(INFO) << kLog << "preferred server updated from=" << OrEmptyMark(previous) << " to=" << server.base;
  auto listed = std::find_if(servers.begin(), servers.end(), [&](const Server& s) { return s.base == server.base; });
  // Moves the winning entry to the front of the list and keeps the others in order; for example,
  // A,B,C with C winning becomes C,A,B.
  if (listed != servers.end()) std::rotate(servers.begin(), listed, listed + 1);
}

void LauncherConfigRequest::Core::RequestServerList(bool backup) {
  const std::string url =
      (backup ? endpoints.backup_list : endpoints.primary_list) + "?" + std::to_string(std::time(nullptr));
  LOG(INFO) << kLog << "load server list url=" << url;
  auto self = shared_from_this();
  auto on_answer = [self, backup](int code, const std::string& body) {
    self->OnServerListResponse(backup, code, body);
  };
  if (HttpManager::GetAsync(url, on_answer)) return;
  if (!backup) {
    LOG(WARNING) << kLog << "primary server list request start failed";
    LOG(INFO) << kLog << "server list failover switch from=" << endpoints.primary_list
              << " to=" << endpoints.backup_list << " failed_code=0";
    // A primary start failure goes straight to the backup, and a backup failure completes the load
    // with an empty list, leaving only the fallback.
    RequestServerList(true);
  } else {
    LOG(WARNING) << kLog << "backup server list request start failed";
    LOG(WARNING) << kLog << "server list sources unavailable, use fallback=" << FallbackBase();
    CompleteServerListLoad({});
  }
}

void LauncherConfigRequest::Core::OnServerListResponse(bool backup, int code, const std::string& body) {
  std::vector<Server> list;
  // A non-200 answer and a list that fails verification or yields no entries are treated alike.
  if (code == 200 && ParseServerList(body, endpoints.list_key, timing.default_timeout_ms, &list)) {
    LOG(INFO) << kLog << (backup ? "backup" : "primary") << " server list succeeded, count=" << list.size();
    CompleteServerListLoad(std::move(list));
  } else if (!backup) {
    LOG(WARNING) << kLog << "primary server list failed, code=" << code;
    LOG(INFO) << kLog << "server list failover switch from=" << endpoints.primary_list
              << " to=" << endpoints.backup_list << " failed_code=" << code;
    RequestServerList(true);
  } else {
    LOG(WARNING) << kLog << "backup server list failed, code=" << code;
    LOG(WARNING) << kLog << "server list sources unavailable, use fallback=" << FallbackBase();
    CompleteServerListLoad({});
  }
}

void LauncherConfigRequest::Core::CompleteServerListLoad(std::vector<Server> list) {
  // The fallback is appended last unless the list already names it, so it is the final candidate;
  // an empty fallback base adds nothing.
  Server fallback{FallbackBase(), timing.fallback_timeout_ms, false};
  if (!fallback.base.empty() &&
      std::none_of(list.begin(), list.end(), [&](const Server& s) { return s.base == fallback.base; })) {
    list.push_back(fallback);
  }
  servers = std::move(list);
  loading = false;
  loaded = true;
  LOG(INFO) << kLog << "server list ready, count=" << servers.size();
  for (size_t i = 0; i < servers.size(); ++i) {
    LOG(INFO) << kLog << "server list item index=" << i << " base=" << servers[i].base
              << " timeout_ms=" << servers[i].timeout_ms;
  }
  std::vector<std::function<void()>> waiting;
  // pending is moved out before the continuations run, so each runs exactly once and the Core's
  // vector is left empty.
  waiting.swap(pending);
  for (auto& continuation : waiting) continuation();
}

// ----------------------------------------------------------------------------------------------------

LauncherConfigRequest::Endpoints LauncherConfigRequest::Endpoints::FromDeployment() {
  const DeploymentConfig& config = Deployment();
  return {config.config_default_base, config.config_fallback_base, config.server_list_primary,
          config.server_list_backup, config.server_list_key};
}

LauncherConfigRequest& LauncherConfigRequest::GetInstance() {
  // Never destroyed: a request may still be on its way while the process exits.
  static LauncherConfigRequest* instance = new LauncherConfigRequest(
      Endpoints::FromDeployment(), Timing{}, [] { return ReadFirstLineBesideExe("host.ha"); });
  return *instance;
}

LauncherConfigRequest::LauncherConfigRequest(Endpoints endpoints, Timing timing, HostReader read_host)
    : core_(std::make_shared<Core>()) {
  core_->endpoints = std::move(endpoints);
  core_->timing = timing;
  core_->read_host = std::move(read_host);
}

LauncherConfigRequest::~LauncherConfigRequest() = default;

void LauncherConfigRequest::Post(const std::string& body, Callback callback) {
  auto core = core_;
  if (toolkit::IsBrowserUiThread()) {
    core->Post(body, std::move(callback));
    return;
  }
  // body and callback are copied into the task, since the caller's references may be gone by the
  // time it runs.
  if (!toolkit::PostToBrowserUiThread([core, body, callback] { core->Post(body, callback); })) {
    LOG(WARNING) << kLog << "no browser UI thread, request not sent";
    if (callback) callback(0, std::string());
  }
}

std::string LauncherConfigRequest::preferred() const { return core_->preferred; }
std::vector<LauncherConfigRequest::Server> LauncherConfigRequest::servers() const { return core_->servers; }
bool LauncherConfigRequest::loaded() const { return core_->loaded; }

std::string LauncherConfigRequest::NormalizeBaseUrl(const std::string& base) {
  std::string text = Trimmed(base);
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (!text.empty() && text.find("://") == std::string::npos) text = "https://" + text;
  return text;
}

std::string LauncherConfigRequest::BuildConfigUrl(const std::string& base) {
  const std::string text = NormalizeBaseUrl(base);
  if (text.empty()) return text;
  // sizeof counts the terminating null, hence the minus one.
  const size_t path_length = sizeof kConfigPath - 1;
  if (text.size() >= path_length && text.compare(text.size() - path_length, path_length, kConfigPath) == 0)
    return text;
  return text + kConfigPath;
}

int LauncherConfigRequest::ParseTimeoutMs(const Json::Value& value, int fallback_ms) {
  long long seconds = 0;
  if (value.isNumeric()) {
    if (!value.isInt()) return fallback_ms;  // fraction, or outside the int range
    seconds = value.asInt();
  } else if (value.isString()) {
    const std::string text = value.asString();
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
      return fallback_ms;
    for (char c : text) {
      seconds = seconds * 10 + (c - '0');
      // For example, "30" gives 30000, while "0" and "2147484" give fallback_ms; 2147483 seconds
      // is 2147483000 ms, which still fits in int.
      if (seconds > 2147483) return fallback_ms;  // also stops before any overflow
    }
  } else {
    return fallback_ms;
  }
  if (seconds < 1 || seconds > 2147483) return fallback_ms;
  return static_cast<int>(seconds * 1000);
}

bool LauncherConfigRequest::ParseServerList(const std::string& text, const std::string& list_key,
                                            int default_timeout_ms, std::vector<Server>* servers) {
  const size_t amp = text.find('&');
  if (text.empty() || amp == std::string::npos) return false;
  const std::string signature = Trimmed(text.substr(0, amp));
  std::string payload = Trimmed(text.substr(amp + 1));
  if (signature.empty() || payload.empty()) return false;
  // The signature is checked over the payload text as received, before SwapScramble and decoding.
  // The text is split at its first '&', so the payload itself may contain '&'.
  if (signature != Md5Hex("data=" + payload + "&" + list_key)) return false;
  payload = SwapScramble(payload);
  std::string decoded;
  if (!Base64Decode(payload, &decoded) || decoded.empty()) return false;

  Json::Value root;
  if (!ParseJsonText(decoded, &root) || !root.isObject() || !root["list"].isArray())
    return false;

  std::vector<Server> list;
  for (const Json::Value& entry : root["list"]) {
    if (!entry.isObject() || !entry["url"].isString()) continue;
    std::string base = NormalizeBaseUrl(entry["url"].asString());
    // Entries are deduplicated by their normalised base, keeping the first occurrence and its
    // timeout.
    if (base.empty() ||
        std::any_of(list.begin(), list.end(), [&](const Server& s) { return s.base == base; }))
      continue;
    int timeout = entry.isMember("timeout") ? ParseTimeoutMs(entry["timeout"], default_timeout_ms)
                                            : default_timeout_ms;
    list.push_back({base, timeout, false});
  }
  // servers is left untouched on every failure.
  if (list.empty()) return false;
  *servers = std::move(list);
  return true;
}

}  // namespace services
