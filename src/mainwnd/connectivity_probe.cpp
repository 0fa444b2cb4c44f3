/*
 * Checks whether the network is reachable: a probe host text is parsed into host and port, names
 * under .invalid are refused, and one connect-only libcurl connection is opened within the
 * time-out. ConnectivityProbeRunner runs that check on a thread of its own. running_ marks a probe
 * in flight, so Start refuses a second one. The finished thread is joined by the next Start, by
 * Wait or by the destructor, each under mutex_.
 */
#include "mainwnd/connectivity_probe.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "core/log.h"

namespace mainwnd {

namespace {

// Letters, digits and the few marks of names and addresses; anything else would change the URL built
// from the host.
bool IsHostText(const std::string& host) {
  // ':' admits a bare IPv6 address, and '%' admits an IPv6 zone index.
  return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == ':' || c == '%';
  });
}

bool ReadPort(const std::string& text, int* port) {
  // Five digits at most keeps stoi within int. "65536" passes this test and fails the range check
  // below, as does "0".
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return false;
  const int value = std::stoi(text);
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

}  // namespace

bool ParseProbeTarget(const std::string& text, ProbeTarget* out) {
  ProbeTarget target;
  target.port = kDefaultProbePort;
  // Bracketed form, worked: "[::1]:8080" gives host "::1" and port 8080. "[::1]x" is refused
  // because what follows the bracket does not start with ':'.
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return false;
    target.host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !ReadPort(rest.substr(1), &target.port))) return false;
    if (target.host.find(':') == std::string::npos) return false;  // brackets hold IPv6 addresses only
  } else {
    const size_t colon = text.find(':');
    // Exactly one colon means host:port, so "example.org:80" gives port 80. Two or more colons
    // mean a bare IPv6 address: "::1" is taken whole with port 443.
    if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
      target.host = text.substr(0, colon);
      if (target.host.empty() || !ReadPort(text.substr(colon + 1), &target.port)) return false;
    } else {
      target.host = text;  // a name, an IPv4 address or a bare IPv6 address
    }
  }
  if (!IsHostText(target.host)) return false;
  *out = std::move(target);
  return true;
}

bool IsReservedInvalidName(const std::string& host) {
  std::string name = host;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  // The trailing root dot is dropped, so "x.invalid." matches as well. The length test needs at
  // least one character before ".invalid", so "x.invalid" matches and ".invalid" alone does not.
  if (!name.empty() && name.back() == '.') name.pop_back();
  constexpr char kSuffix[] = ".invalid";
  return name == "invalid" ||
         (name.size() > sizeof(kSuffix) - 1 && name.compare(name.size() - (sizeof(kSuffix) - 1), std::string::npos,
                                                            kSuffix) == 0);
}

bool CanConnect(const std::string& probe_host, std::chrono::milliseconds timeout) {
  ProbeTarget target;
  if (!ParseProbeTarget(probe_host, &target)) {
    LOG(WARNING) << "connectivity probe: unusable probe host";
    return false;
  }
  if (IsReservedInvalidName(target.host)) return false;
  CURL* handle = curl_easy_init();
  if (!handle) return false;
  // After parsing, only an IPv6 address can hold ':', so only an IPv6 host gets its brackets back
  // in the URL.
  const bool v6 = target.host.find(':') != std::string::npos;
  const std::string url =
      "http://" + (v6 ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port) + "/";
  // A zero or negative time-out becomes 1 ms, because a 0 would lift libcurl's limit rather than
  // end at once.
  const long limit = std::max<long>(1, static_cast<long>(timeout.count()));
  bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK;
  // Connect only: the connection standing is the answer, no request goes out.
  ok = ok && curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limit) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limit) == CURLE_OK;
  // NOSIGNAL keeps libcurl from using signals for its time-outs, which matters on a thread other
  // than the main one.
  ok = ok && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  CURLcode result = CURLE_FAILED_INIT;
  if (ok) result = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  if (result != CURLE_OK) LOG(INFO) << "connectivity probe failed: " << curl_easy_strerror(result);
  return result == CURLE_OK;
}

ConnectivityProbeRunner::~ConnectivityProbeRunner() { Wait(); }

bool ConnectivityProbeRunner::Start(std::string probe_host, std::chrono::milliseconds timeout,
                                    std::function<void(bool)> done) {
  std::lock_guard<std::mutex> lock(mutex_);
  // exchange returns the old value, so only one caller can start a probe; a refused caller's done
  // is dropped.
  if (running_.exchange(true)) return false;
  if (thread_.joinable()) thread_.join();  // the last probe has ended; its thread is only collected here
  thread_ = std::thread([this, host = std::move(probe_host), timeout, done = std::move(done)] {
    const bool reachable = CanConnect(host, timeout);
    // running_ is cleared before done runs, so the probe counts as over once its answer is known.
    running_ = false;
    if (done) done(reachable);
  });
  return true;
}

void ConnectivityProbeRunner::Wait() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Holding mutex_ during the join keeps Start from replacing thread_ while Wait joins it.
  if (thread_.joinable()) thread_.join();
}

}  // namespace mainwnd
