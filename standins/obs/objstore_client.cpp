// Object-storage client: path-style PUT signed with AWS Signature Version 4 (HMAC-SHA256 from OpenSSL)
// over libcurl. See objstore_client.h for the contract.
#include "objstore_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

// C linkage and default visibility let the loader bind each entry point by its plain name.
#define OBS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr long kDefaultTimeoutMs = 30000;
// How much each data-callback call is asked for; PullContent rejects any larger return.
constexpr int kChunk = 64 * 1024;
constexpr size_t kMaxAnswer = 16 * 1024;  // enough for an error document; the rest is dropped

// Signature Version 4 needs lower-case hex for hashes and for the final signature.
std::string Hex(const unsigned char* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return Hex(digest, sizeof digest);
}

// Returns the raw digest, not hex, because key derivation feeds each digest in as the next key.
std::string HmacSha256(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest, &length);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// Percent-encoding of Signature Version 4: unreserved characters stay, "/" stays inside a path.
std::string UriEncode(const std::string& text, bool keep_slash) {
  // With keep_slash, key "a b/c" becomes "a%20b/c". Without it, a "/" in a bucket name becomes
  // "%2F".
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Null and "" count the same for every required text.
bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// State of one transfer: the read callback walks payload by offset and the write callback fills
// answer, both through the same Upload.
struct Upload {
  const std::string* payload = nullptr;
  size_t offset = 0;
  std::string answer;
};

// Copies the smaller of curl's buffer and what remains, and returns 0 once offset reaches the end,
// which ends the upload. A 100 KiB payload into 64 KiB buffers goes out as 64 KiB, 36 KiB, then 0.
size_t ReadPayload(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  size_t n = std::min(size * count, upload->payload->size() - upload->offset);
  std::copy_n(upload->payload->data() + upload->offset, n, buffer);
  upload->offset += n;
  return n;
}

// Keeps at most kMaxAnswer bytes but reports all bytes consumed. A short return would make curl
// fail with a write error and hide the store's status.
size_t CollectAnswer(char* data, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  size_t n = size * count;
  if (upload->answer.size() < kMaxAnswer) upload->answer.append(data, std::min(n, kMaxAnswer - upload->answer.size()));
  return n;
}

struct Outcome {
  obs_status status = OBS_STATUS_OK;
  std::string message;
  int http_status = 0;
};

Outcome Fail(obs_status status, std::string message, int http_status = 0) {
  return Outcome{status, std::move(message), http_status};
}

// Pulls exactly content_length bytes from the caller.
Outcome PullContent(const obs_put_object_handler* handler, void* callback_data, uint64_t content_length,
                    std::string* payload) {
  // A length too large to reserve throws; put_object's catch turns that into OBS_STATUS_INTERNAL.
  payload->reserve(content_length);
  std::vector<char> chunk(kChunk);
  while (payload->size() < content_length) {
    // A full chunk is asked for each time, but a return above the bytes still due is refused, so
    // payload never exceeds content_length. A zero length never calls the callback.
    int got = handler->put_data_callback(kChunk, chunk.data(), callback_data);
    if (got <= 0) return Fail(OBS_STATUS_CONTENT_SHORT, "content ended before the announced length");
    if (got > kChunk || static_cast<uint64_t>(got) > content_length - payload->size())
      return Fail(OBS_STATUS_INVALID_ARGUMENT, "data callback returned more bytes than asked or announced");
    payload->append(chunk.data(), got);
  }
  return {};
}

Outcome Send(const obs_options& options, const std::string& key, const std::string& content_type,
             const std::string& payload) {
  // One timestamp feeds both formats, so the scope date and x-amz-date always agree.
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char amz_date[32], date[16];
  std::strftime(amz_date, sizeof amz_date, "%Y%m%dT%H%M%SZ", &utc);
  std::strftime(date, sizeof date, "%Y%m%d", &utc);

  const std::string host = options.host_name;
  // The region appears in both the scope and the key derivation; an empty one signs as "default".
  const std::string region = Empty(options.region) ? "default" : options.region;
  // Path style: bucket "b" and key "dir/a b.txt" give "/b/dir/a%20b.txt".
  const std::string path = "/" + UriEncode(options.bucket_name, false) + "/" + UriEncode(key, true);
  const std::string payload_hash = Sha256Hex(payload);
  const std::string signed_headers = "content-type;host;x-amz-content-sha256;x-amz-date";
  // Method, path, an empty query (the "\n\n"), the four signed headers in lower case and
  // alphabetical order, a blank line, their names, then the payload hash. The headers sent below
  // must carry exactly these values, which is why Host and Content-Type are set explicitly.
  const std::string canonical = "PUT\n" + path + "\n\n" + "content-type:" + content_type + "\n" + "host:" + host +
                                "\n" + "x-amz-content-sha256:" + payload_hash + "\n" + "x-amz-date:" + amz_date +
                                "\n\n" + signed_headers + "\n" + payload_hash;
  const std::string scope = std::string(date) + "/" + region + "/s3/aws4_request";
  const std::string to_sign = std::string("AWS4-HMAC-SHA256\n") + amz_date + "\n" + scope + "\n" + Sha256Hex(canonical);
  // The key is derived by chaining HMACs over date, region, service and "aws4_request".
  std::string signing_key = HmacSha256("AWS4" + std::string(options.secret_access_key), date);
  signing_key = HmacSha256(signing_key, region);
  signing_key = HmacSha256(signing_key, "s3");
  signing_key = HmacSha256(signing_key, "aws4_request");
  // An HMAC-SHA256 digest is 32 bytes, all of them hex-encoded.
  const std::string signature = Hex(reinterpret_cast<const unsigned char*>(HmacSha256(signing_key, to_sign).data()), 32);
  const std::string authorization = "Authorization: AWS4-HMAC-SHA256 Credential=" +
                                    std::string(options.access_key_id) + "/" + scope +
                                    ", SignedHeaders=" + signed_headers + ", Signature=" + signature;

  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Fail(OBS_STATUS_INTERNAL, "cannot create a transfer");
  curl_slist* headers = nullptr;
  for (const std::string& line :
       {"Host: " + host, "Content-Type: " + content_type, "x-amz-content-sha256: " + payload_hash,
        std::string("x-amz-date: ") + amz_date, authorization, std::string("Expect:")}) {
    headers = curl_slist_append(headers, line.c_str());
  }
  Upload upload;
  upload.payload = &payload;
  const std::string url = std::string(options.use_https ? "https://" : "http://") + host + path;
  // A non-positive timeout falls back to 30000 ms. The same value bounds the connection phase and
  // the whole request.
  long timeout = options.timeout_ms > 0 ? options.timeout_ms : kDefaultTimeoutMs;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout);
  // Over http, an upload is a PUT. The size is known in advance, so the body is sent with a
  // Content-Length.
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadPayload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectAnswer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  CURLcode rc = curl_easy_perform(curl);
  // Stays 0 when no answer arrived, and becomes http_status in the failure details.
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  // Timeouts are reported apart from other transfer failures.
  if (rc == CURLE_OPERATION_TIMEDOUT) return Fail(OBS_STATUS_TIMEOUT, curl_easy_strerror(rc));
  if (rc != CURLE_OK) return Fail(OBS_STATUS_NETWORK, curl_easy_strerror(rc));
  // Any other status is refused, other 2xx codes included.
  if (code != 200) {
    // Only the error code of the answer: its other members may echo request details such as key ids.
    std::string message = "store answered " + std::to_string(code);
    // Appends the text between the first <Code> and </Code> only when it is non-empty and under 74
    // characters. For example, "<Code>AccessDenied</Code>" adds "AccessDenied".
    size_t open = upload.answer.find("<Code>"), close = upload.answer.find("</Code>");
    if (open != std::string::npos && close != std::string::npos && close > open + 6 && close - open < 80)
      message += " " + upload.answer.substr(open + 6, close - open - 6);
    return Fail(OBS_STATUS_REFUSED, message, static_cast<int>(code));
  }
  return {};
}

// Checks every argument before pulling any content. The whole payload is held in memory because
// its hash must be known before the request starts.
Outcome PutObject(const obs_options* options, const char* key, uint64_t content_length,
                  const obs_put_properties* properties, const void* encryption,
                  const obs_put_object_handler* handler, void* callback_data) {
  if (options == nullptr || Empty(options->host_name) || Empty(options->bucket_name) ||
      Empty(options->access_key_id) || Empty(options->secret_access_key) || Empty(key))
    return Fail(OBS_STATUS_INVALID_ARGUMENT, "host, bucket, key and both access keys are required");
  if (encryption != nullptr) return Fail(OBS_STATUS_INVALID_ARGUMENT, "server-side encryption is not supported");
  // A zero-length object may come without a data callback.
  if (handler->put_data_callback == nullptr && content_length > 0)
    return Fail(OBS_STATUS_INVALID_ARGUMENT, "no data callback");
  std::string content_type = "application/octet-stream";
  if (properties != nullptr && !Empty(properties->content_type)) content_type = properties->content_type;

  std::string payload;
  Outcome pulled = PullContent(handler, callback_data, content_length, &payload);
  if (pulled.status != OBS_STATUS_OK) return pulled;
  return Send(*options, key, content_type, payload);
}

}  // namespace

// Flags are ignored. The single curl_global_init result is kept, so every later call returns the
// same answer.
OBS_EXPORT int obs_initialize(int /*flags*/) {
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return rc == CURLE_OK ? 0 : OBS_STATUS_INTERNAL;
}

// Zeroes every field, then sets https and the timeout. region stays null, which Send signs as
// "default".
OBS_EXPORT void init_obs_options(obs_options* options) {
  if (options == nullptr) return;
  *options = obs_options{};
  options->use_https = 1;
  options->timeout_ms = kDefaultTimeoutMs;
}

OBS_EXPORT void init_put_properties(obs_put_properties* properties) {
  if (properties == nullptr) return;
  // A string literal has static storage, so the pointer stays valid after return.
  properties->content_type = "application/octet-stream";
}

OBS_EXPORT void put_object(const obs_options* options, const char* key, uint64_t content_length,
                           const obs_put_properties* properties, const void* encryption,
                           const obs_put_object_handler* handler, void* callback_data) {
  if (handler == nullptr || handler->complete_callback == nullptr) return;  // nobody to tell
  Outcome outcome;
  // Any exception from checking, pulling or sending becomes OBS_STATUS_INTERNAL, so nothing
  // crosses the C boundary, and the completion callback below runs exactly once.
  try {
    outcome = PutObject(options, key, content_length, properties, encryption, handler, callback_data);
  } catch (...) {
    outcome = Fail(OBS_STATUS_INTERNAL, "out of memory");
  }
  if (outcome.status == OBS_STATUS_OK) {
    handler->complete_callback(OBS_STATUS_OK, nullptr, callback_data);
  } else {
    // details points into outcome.message, which lives only until put_object returns.
    obs_error_details details{outcome.message.c_str(), outcome.http_status};
    handler->complete_callback(outcome.status, &details, callback_data);
  }
}
