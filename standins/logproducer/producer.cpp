// The log-service producer: a queue filled by any thread and drained by one sender thread per producer.

#include "log_producer.h"

#include <curl/curl.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Process-wide callback shared by every producer. It is atomic because any thread may set it while
// sender threads read it in Report.
std::atomic<log_producer_send_done_function> g_send_done{nullptr};

// One queued item holds four things: its wall-clock stamp for the body, its copied pairs, and the
// summed key and value bytes that the item, batch and queue limits count. The fourth is the
// steady-clock time it was queued, which starts its linger wait.
struct Item {
  int64_t time_ms = 0;
  std::vector<std::pair<std::string, std::string>> contents;
  size_t bytes = 0;
  Clock::time_point queued;
};

// Zero selects the default, so a zeroed options struct gives every default. A caller cannot ask
// for a real zero: linger_ms 0 becomes 1000.
uint32_t OrDefault(uint32_t value, uint32_t fallback) { return value != 0 ? value : fallback; }

// Two lower-case digits per byte, high nibble first, so byte 0x3A becomes "3a".
std::string Hex(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return Hex(digest, sizeof digest);
}

// Returns the HMAC as lower-case hex, or an empty string when OpenSSL reports failure.
std::string HmacSha256Hex(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &size)) {
    return {};
  }
  return Hex(digest, size);
}

bool IsHttpUrl(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

// Keeps unreserved characters and writes every other byte as %XX in upper case. So "a/b c" becomes
// "a%2Fb%20c", and a project or logstore name cannot add path segments.
std::string PercentEncode(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0x0F]);
    }
  }
  return out;
}

// Wall-clock milliseconds since 1970, used for item times and, divided by 1000, for the date
// header. All waits use the steady clock instead.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Drops the service's answer. Returning the full size tells curl that every byte was handled; any
// other value would fail the transfer.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

// Configuration is fixed at construction. Add fills a mutex-guarded queue, and one sender thread
// running Run drains it until Close.
struct log_producer {
 public:
  log_producer(const char* endpoint, const char* project, const char* logstore_name, const char* key_id,
               const char* key_secret, const log_producer_options* options)
      : logstore(logstore_name), access_key_id(key_id), access_key_secret(key_secret) {
    std::string base = endpoint;
    while (!base.empty() && base.back() == '/') base.pop_back();
    path = "/logservice/v1/" + PercentEncode(project) + "/" + PercentEncode(logstore);
    url = base + path;
    // Copying into a zeroed struct makes a null options pointer take the same default path as zero
    // fields.
    log_producer_options given{};
    if (options) given = *options;
    linger = std::chrono::milliseconds(OrDefault(given.linger_ms, 1000));
    max_batch_items = OrDefault(given.max_batch_items, 512);
    max_batch_bytes = OrDefault(given.max_batch_bytes, 1u << 20);
    max_item_bytes = OrDefault(given.max_item_bytes, 1u << 20);
    max_queue_bytes = OrDefault(given.max_queue_bytes, 32u << 20);
    send_timeout_ms = OrDefault(given.send_timeout_ms, 15000);
    close_timeout = std::chrono::milliseconds(OrDefault(given.close_timeout_ms, 5000));
    user_data = given.user_data;
  }

  // Validates and copies all pairs before taking the lock, so the lock covers only the closing
  // check, the capacity check and the push. The size test runs after each pair, so an item is
  // refused as soon as its running total passes max_item_bytes.
  int Add(int pair_count, const char* const* pairs) {
    if (pair_count < 1 || !pairs) return LOG_PRODUCER_INVALID_ARGUMENT;
    Item item;
    for (int i = 0; i < pair_count; ++i) {
      const char* key = pairs[2 * i];
      const char* value = pairs[2 * i + 1];
      if (!key || !value) return LOG_PRODUCER_INVALID_ARGUMENT;
      item.bytes += std::strlen(key) + std::strlen(value);
      if (item.bytes > max_item_bytes) return LOG_PRODUCER_ITEM_TOO_LARGE;
      item.contents.emplace_back(key, value);
    }
    item.time_ms = NowMs();
    item.queued = Clock::now();
    std::lock_guard lock(mutex);
    if (closing) return LOG_PRODUCER_CLOSING;
    // The limit counts key and value bytes of items not yet taken by the sender. With the 32 MiB
    // default and 31.5 MiB queued, a 1 MiB item is refused.
    if (queued_bytes + item.bytes > max_queue_bytes) return LOG_PRODUCER_QUEUE_FULL;
    queued_bytes += item.bytes;
    queue.push_back(std::move(item));
    // The sender may be waiting either for a first item or for the batch to fill; this wakes it in
    // both cases.
    wake.notify_one();
    return LOG_PRODUCER_OK;
  }

  // Starts the sender thread; false when it cannot be started.
  bool Start() {
    // std::thread throws system_error when no thread can be created. Returning false lets creation
    // free the producer and return null.
    try {
      sender = std::thread([this] { Run(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // Sets closing and the deadline under one lock so Run sees both together. The deadline also goes
  // to the atomic that the progress callback reads, so a request in flight can be cut off once
  // time runs out.
  void Close() {
    {
      std::lock_guard lock(mutex);
      closing = true;
      close_deadline = Clock::now() + close_timeout;
      abort_after_ticks.store(close_deadline.time_since_epoch().count());
    }
    wake.notify_one();
    if (sender.joinable()) sender.join();
  }

 private:
  // Holds the lock except while sending or reporting. Each round waits for an item or for closing,
  // then, unless closing or already full, lets the oldest item linger. While closing it keeps
  // sending batches until the queue is empty or the deadline passes. One curl handle serves every
  // request.
  void Run() {
    CURL* curl = curl_easy_init();
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return closing || !queue.empty(); });
      if (!closing && !BatchFull()) {
        // The wait ends at the front item's queue time plus linger. An item queued at t with
        // linger 1000 ms goes out at t+1s, unless the batch fills or Close is called first.
        wake.wait_until(lock, queue.front().queued + linger, [&] { return closing || BatchFull(); });
      }
      // The first wait returns with an empty queue only when closing is set.
      if (queue.empty()) break;  // only reachable when closing
      // Past the deadline, everything left is reported in one DROPPED call with 0 body bytes. The
      // report is made after unlocking, so the callback never runs under the producer's mutex.
      if (closing && Clock::now() >= close_deadline) {
        std::vector<Item> left(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
        queue.clear();
        queued_bytes = 0;
        lock.unlock();
        Report(LOG_PRODUCER_SEND_DROPPED, left.size(), 0, "closed before these items were sent");
        break;
      }
      // Taking the batch under the lock keeps queued_bytes consistent. Sending with the lock
      // released lets Add keep queueing during the request.
      std::vector<Item> batch = TakeBatch();
      lock.unlock();
      try {
        Send(curl, batch);
      } catch (...) {  // out of memory while building the body
        Report(LOG_PRODUCER_SEND_NETWORK_ERROR, batch.size(), 0, "batch could not be prepared");
      }
      // Relocked before the wait predicates read the queue again.
      lock.lock();
    }
    // The handle may be null; Send then reports each batch as a network error without sending it.
    if (curl) curl_easy_cleanup(curl);
  }

  std::string logstore, access_key_id, access_key_secret, path, url;
  std::chrono::milliseconds linger{}, close_timeout{};
  uint32_t max_batch_items = 0, max_batch_bytes = 0, max_item_bytes = 0, max_queue_bytes = 0,
           send_timeout_ms = 0;
  void* user_data = nullptr;

  // Guards queue, queued_bytes, closing and close_deadline. wake is signalled by Add and by Close.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Item> queue;
  size_t queued_bytes = 0;
  bool closing = false;
  Clock::time_point close_deadline;
  // Steady-clock time after which a transfer in flight is abandoned; read by curl's progress callback.
  std::atomic<Clock::rep> abort_after_ticks{std::numeric_limits<Clock::rep>::max()};
  std::thread sender;

  // Judged on everything queued, not on what one TakeBatch would actually take.
  bool BatchFull() const { return queue.size() >= max_batch_items || queued_bytes >= max_batch_bytes; }

  // Takes items from the front while both batch limits hold, but always at least one. An item
  // above max_batch_bytes, possible when max_item_bytes is larger, still goes out alone. With a 1
  // MiB limit and two 600 KiB items, only the first is taken.
  std::vector<Item> TakeBatch() {
    std::vector<Item> batch;
    size_t bytes = 0;
    while (!queue.empty() && batch.size() < max_batch_items &&
           (batch.empty() || bytes + queue.front().bytes <= max_batch_bytes)) {
      bytes += queue.front().bytes;
      batch.push_back(std::move(queue.front()));
      queue.pop_front();
    }
    // Subtracting only the taken bytes keeps queued_bytes equal to the bytes still queued.
    queued_bytes -= bytes;
    return batch;
  }

  // A nonzero return makes curl abort with CURLE_ABORTED_BY_CALLBACK. Before Close the atomic
  // holds the largest tick value, so this never fires; after Close it fires once the steady clock
  // passes the close deadline.
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* producer = static_cast<log_producer*>(self);
    return Clock::now().time_since_epoch().count() >= producer->abort_after_ticks.load() ? 1 : 0;
  }

  // A key repeated within one item keeps only its last value, because contents[key] overwrites.
  // Empty indentation gives a one-line body, and emitUTF8 writes non-ASCII text as raw UTF-8
  // rather than escapes.
  std::string Body(const std::vector<Item>& batch) const {
    Json::Value items(Json::arrayValue);
    for (const Item& item : batch) {
      Json::Value entry(Json::objectValue);
      entry["time"] = static_cast<Json::Int64>(item.time_ms);
      Json::Value& contents = entry["contents"] = Json::Value(Json::objectValue);
      for (const auto& [key, value] : item.contents) contents[key] = value;
      items.append(std::move(entry));
    }
    Json::Value root(Json::objectValue);
    root["items"] = std::move(items);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, root);
  }

  void Send(CURL* curl, const std::vector<Item>& batch) {
    const std::string body = Body(batch);
    if (!curl) {
      Report(LOG_PRODUCER_SEND_NETWORK_ERROR, batch.size(), body.size(), "transfer could not be set up");
      return;
    }
    // Whole seconds since 1970, as the date header and the signed text both expect.
    const std::string date = std::to_string(NowMs() / 1000);
    const std::string content_sha = Sha256Hex(body);
    // Method, path without host, date and body hash, joined by newlines. The body is hashed
    // exactly as sent, so the service can recompute the same signature.
    const std::string signature =
        HmacSha256Hex(access_key_secret, "POST\n" + path + "\n" + date + "\n" + content_sha);
    curl_slist* headers = nullptr;
    for (const std::string& line :
         {std::string("Content-Type: application/json"), "X-Quor-Date: " + date,
          "X-Quor-Content-Sha256: " + content_sha,
          "Authorization: QLOG-HMAC-SHA256 Credential=" + access_key_id + ", Signature=" + signature}) {
      headers = curl_slist_append(headers, line.c_str());
    }
    // Reset clears the previous batch's options, including the freed header list, while curl keeps
    // its live connections, so later batches can reuse them.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Without this, curl may use signals for its timeouts, which a sender thread must not receive.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // curl does not copy POSTFIELDS; body is a local that outlives curl_easy_perform.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(send_timeout_ms));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "logproducer/1");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
    // Progress calls are off by default; turning them on is what lets Close's deadline end a
    // request early.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // An abort by the callback happens only after Close's deadline, so it counts as dropped, not
    // as a network error. The status is read only for finished transfers: a 404 yields REFUSED
    // with "HTTP 404".
    if (code == CURLE_ABORTED_BY_CALLBACK) {
      Report(LOG_PRODUCER_SEND_DROPPED, batch.size(), body.size(), "closed before the service answered");
    } else if (code != CURLE_OK) {
      Report(LOG_PRODUCER_SEND_NETWORK_ERROR, batch.size(), body.size(), curl_easy_strerror(code));
    } else if (status < 200 || status > 299) {
      Report(LOG_PRODUCER_SEND_REFUSED, batch.size(), body.size(), ("HTTP " + std::to_string(status)).c_str());
    } else {
      Report(LOG_PRODUCER_SEND_OK, batch.size(), body.size(), "ok");
    }
  }

  // The callback is loaded on every report, so a newly set function applies from the next batch
  // on.
  void Report(unsigned int result, uint64_t items, uint64_t bytes, const char* message) const {
    if (log_producer_send_done_function done = g_send_done.load()) {
      done(logstore.c_str(), result, items, bytes, message, user_data);
    }
  }
};

extern "C" {

LOG_PRODUCER_API log_producer* aliyun_log_create(const char* endpoint, const char* project,
                                                 const char* logstore, const char* access_key_id,
                                                 const char* access_key_secret,
                                                 const log_producer_options* options) {
  // Null or empty texts and non-http(s) endpoints are refused before anything is allocated.
  for (const char* text : {endpoint, project, logstore, access_key_id, access_key_secret}) {
    if (!text || !*text) return nullptr;
  }
  if (!IsHttpUrl(endpoint)) return nullptr;
  static std::once_flag curl_ready;
  // Global curl setup runs once per process, and before the first sender thread can create a
  // handle.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  try {
    auto* producer = new log_producer(endpoint, project, logstore, access_key_id, access_key_secret, options);
    if (!producer->Start()) {
      delete producer;
      return nullptr;
    }
    return producer;
  } catch (...) {
    return nullptr;
  }
}

LOG_PRODUCER_API void aliyun_log_set_send_done_function(log_producer_send_done_function function) {
  g_send_done.store(function);
}

LOG_PRODUCER_API int aliyun_log_add_log(log_producer* producer, int pair_count, const char* const* pairs) {
  if (!producer) return LOG_PRODUCER_INVALID_ARGUMENT;
  try {
    return producer->Add(pair_count, pairs);
  } catch (...) {  // out of memory
    return LOG_PRODUCER_QUEUE_FULL;
  }
}

// Close blocks until the sender thread ends, after the queue is delivered or its rest is dropped
// at the deadline.
LOG_PRODUCER_API void aliyun_log_destroy(log_producer* producer) {
  if (!producer) return;
  try {
    producer->Close();
  } catch (...) {  // the sender could not be joined; the producer is leaked rather than freed under it
    return;
  }
  delete producer;
}

}  // extern "C"
