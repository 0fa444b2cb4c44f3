/*
 * Fetches a CDN manifest over HTTP with libcurl and parses it into entries, trying each URL in
 * turn until one gives a whole manifest. FetchManifest fixes one deadline for the whole call and
 * hands each Fetch only the time left, so later URLs get less. Fetch gathers the body through
 * Receive, which refuses to grow it past the record limit, and Progress, which aborts once cancel
 * is set. A failed transfer or an unparsable body moves on to the next URL.
 */
#include "resources/manifest_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "core/file_helpers.h"
#include "core/log.h"
#include "download/web_peers.h"
#include "resources/resource_serializer.h"

namespace resources {

namespace {

// No larger than a record may be: what is fetched here is what a record holds.
constexpr std::size_t kLargestManifest = kLargestRecordBytes;
constexpr long kConnectSeconds = 15;
constexpr long kStallSeconds = 20;

// Shared with both callbacks through the WRITEDATA and XFERINFODATA pointers; it lives on Fetch's
// stack for the one perform.
struct Transfer {
  std::string body;
  const std::atomic<bool>* cancel = nullptr;
  bool tooLarge = false;
};

size_t Receive(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // Returning fewer bytes than offered makes curl abort with a write error; tooLarge lets the log
  // say why.
  if (transfer->body.size() + bytes > kLargestManifest) {
    transfer->tooLarge = true;
    return 0;
  }
  transfer->body.append(data, bytes);
  return bytes;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return aborts the transfer, so cancel is checked while data flows.
  return static_cast<Transfer*>(user)->cancel->load() ? 1 : 0;
}

std::optional<std::string> Fetch(const std::string& url, const std::atomic<bool>& cancel,
                                 std::chrono::milliseconds timeLeft) {
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return std::nullopt;
  Transfer transfer;
  transfer.cancel = &cancel;
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Receive);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  // Without this, curl never calls the progress callback and cancel would go unseen.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  // An HTTP error status fails the transfer, so an error page is never parsed as a manifest.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  LimitToCheckedWebPeers(h);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  // Under 1 byte/s for 20 s counts as stalled and fails.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  // Clamped to at least 1 ms, since 0 would mean no timeout at all to curl.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(timeLeft.count(), 1)));
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    LOG(WARNING) << "manifest not read from " << url << ": "
                 << (transfer.tooLarge ? "larger than any manifest" : curl_easy_strerror(code));
    return std::nullopt;
  }
  return std::move(transfer.body);
}

}  // namespace

std::optional<std::vector<ResoureConfigInfo>> FetchManifest(const std::vector<std::string>& urls,
                                                            const std::atomic<bool>& cancel,
                                                            std::chrono::milliseconds timeLimit) {
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  for (const std::string& url : urls) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (cancel.load() || left.count() <= 0) break;
    std::optional<std::string> body = Fetch(url, cancel, left);
    if (!body) continue;
    std::vector<ResoureConfigInfo> entries;
    // Read as the download engine reads a manifest: leniently, so a NUL inside reaches the parser, which refuses it.
    CString text;
    Utf8PtrToCString(body->data(), body->size(), &text);
    // Frees the raw bytes before parsing, so only the text copy is held.
    body.reset();
    // An empty body is refused rather than taken as a list of nothing.
    if (!text.empty() && ResourceSerializer::ParseManifestText(text, &entries)) return entries;
    LOG(WARNING) << "manifest from " << url << " is no whole manifest";
  }
  return std::nullopt;
}

}  // namespace resources
