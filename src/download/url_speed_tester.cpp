/*
 * Races every candidate URL at once on one libcurl multi handle, each fetching the same leading
 * range and throwing its body away, then rebuilds the list from the probes sorted by measured
 * speed. A probe's handle is released by finish, either when libcurl reports it done or, for any
 * still open after the loop, as a failure; finish nulls the handle so neither path releases it
 * twice.
 */
#include "download/url_speed_tester.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "core/log.h"
#include "download/web_peers.h"

namespace {

constexpr char kProbeRange[] = "0-102400";

// Takes every byte it is given; a smaller count would make libcurl abort the probe.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

struct Probe {
  CURL* handle = nullptr;
  std::string url;    // as libcurl last used it
  int32_t speed = 0;  // bytes per second
};

std::string EffectiveUrl(CURL* handle) {
  char* url = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr) return {};
  return url;
}

}  // namespace

void UrlSpeedTester::SortUrlsBySpeed(std::vector<std::string>& urls) {
  static std::once_flag curlReady;
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_ALL); });
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return;

  // Probes stay in list order, so that sorting them stably keeps that order among equal speeds.
  std::vector<Probe> probes;
  for (const std::string& url : urls) {
    CURL* h = curl_easy_init();
    // A URL whose handle cannot be made is dropped from the rewritten list.
    if (h == nullptr) continue;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_RANGE, kProbeRange);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    LimitToCheckedWebPeers(h);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.probe.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DiscardBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_multi_add_handle(multi, h);
    probes.push_back({h, url, 0});
  }

  auto finish = [&](Probe& p, bool ok) {
    // Read before cleanup, since the string libcurl returns belongs to the handle.
    p.url = EffectiveUrl(p.handle);
    if (ok) {
      curl_off_t speed = 0;
      curl_easy_getinfo(p.handle, CURLINFO_SPEED_DOWNLOAD_T, &speed);
      p.speed = static_cast<int32_t>(std::min<curl_off_t>(speed, INT32_MAX));
    }
    curl_multi_remove_handle(multi, p.handle);
    curl_easy_cleanup(p.handle);
    p.handle = nullptr;
  };

  const auto start = std::chrono::steady_clock::now();
  int running = static_cast<int>(probes.size());
  while (running > 0) {
    // Checked before each turn, so the race can run past its limit by at most one perform and one
    // wait.
    if (std::chrono::steady_clock::now() - start > limits_.race) break;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = std::find_if(probes.begin(), probes.end(), [&](const Probe& p) { return p.handle == msg->easy_handle; });
      if (it != probes.end()) finish(*it, msg->data.result == CURLE_OK);
    }
    if (running == 0) break;
    curl_multi_wait(multi, nullptr, 0, static_cast<int>(limits_.wait.count()), nullptr);
  }
  for (Probe& p : probes) {
    if (p.handle != nullptr) finish(p, false);  // out of time, or perform failed
  }
  curl_multi_cleanup(multi);

  // Sorts by descending speed; for example, speeds 0, 500, 500 reorder to the second, the third,
  // then the first.
  std::stable_sort(probes.begin(), probes.end(), [](const Probe& a, const Probe& b) { return a.speed > b.speed; });
  urls.clear();
  for (const Probe& p : probes) {
    LOG(INFO) << "network:" << p.url << " speed:" << p.speed << " B/s";
    urls.push_back(p.url);
  }
}
