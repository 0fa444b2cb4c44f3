/*
 * Runs HTTP requests on one libcurl worker thread and hands each result back on whichever thread
 * calls DispatchResponses. Start validates the callback, takes an id from an atomic counter, lets
 * HttpAsync::Send check the url and prepare an easy handle, records the request in the shared
 * pending map, and passes it to Worker::Submit. The worker adds queued requests to its multi
 * handle, performs the transfers, and on completion calls Finish. Finish queues a response through
 * PushResponse and wakes the dispatcher. DispatchResponses pairs each queued response with its
 * pending request by id, then calls the callbacks outside the lock.
 */
#include "core/http_manager.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/text.h"
#include "core/log.h"

namespace {

constexpr char kFormContentType[] = "Content-Type: application/x-www-form-urlencoded";
constexpr char kUserAgent[] = "WinHttpClientAsync";
constexpr long kMaxRedirects = 10;
constexpr size_t kMaxHostLength = 255;

// Where a failed request stood, as the error text reports it.
enum Stage { kStageReceiveResponse = 1, kStageReadData = 3, kStageSendRequest = 5 };

// counter hands out ids. pending holds each started request until its response is dispatched.
// responses keeps finished results in the order they were pushed. timing and waker are copied out
// under mutex before use.
struct SharedState {
  std::atomic<int32_t> counter{0};
  std::mutex mutex;  // guards pending, responses, timing and waker
  std::unordered_map<int32_t, std::shared_ptr<HttpManager::HttpAsync>> pending;
  std::list<std::shared_ptr<HttpResponseInfo>> responses;
  HttpManager::Timing timing;
  std::function<void()> waker;
};

// A function-local static built on first call. Worker's constructor calls it before anything else,
// so it is fully constructed earlier and destroyed later than the worker.
SharedState& State() {
  static SharedState state;
  return state;
}

// Runs on the worker thread. The waker is copied under the lock so that a concurrent
// SetResponseWaker cannot change it mid-call.
void PushResponse(int32_t request_id, int32_t code, std::vector<uint8_t> body) {
  auto response = std::make_shared<HttpResponseInfo>();
  response->request_id = request_id;
  response->code = code;
  response->body = std::move(body);
  SharedState& state = State();
  std::function<void()> waker;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.responses.push_back(std::move(response));
    waker = state.waker;
  }
  if (waker) waker();  // outside the lock: it may post to a thread that is dispatching now
}

// Matches "Name:" at the start of a line, ignoring case, with the colon right after the name.
// "accept: x" matches "Accept"; "Accept : x" does not.
bool HasHeader(const std::vector<std::string>& lines, const std::string& name) {
  for (const auto& line : lines) {
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0)
      return true;
  }
  return false;
}

// Codes not listed, such as the write error from OnBody or CURLE_FAILED_INIT from Run, become
// kErrorInternal.
int MapCurlError(CURLcode result) {
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpManager::kErrorTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpManager::kErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return HttpManager::kErrorCannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return HttpManager::kErrorConnection;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return HttpManager::kErrorInvalidServerResponse;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:  // the start url was checked, so this is a redirect target
    case CURLE_URL_MALFORMAT:
      return HttpManager::kErrorRedirectFailed;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return HttpManager::kErrorSecureFailure;
    default:
      return HttpManager::kErrorInternal;
  }
}

// No separator precedes "dwResult": error 12002 at stage 5 gives "...dwError:12002dwResult5".
std::string RequestErrorText(int error, int stage) {
  return "WINHTTP_CALLBACK_STATUS_REQUEST_ERROR,dwError:" + std::to_string(error) + "dwResult" +
         std::to_string(stage);
}

}  // namespace

// A timeout_ms above 0 is both the total and the connect limit; 0 selects Timing's connect and
// stall limits in Send.
struct HttpManager::RequestDescription {
  std::string url;
  std::vector<std::string> header_lines;
  std::vector<uint8_t> body;
  BinaryCallback callback;
  int64_t start_time = 0;
  int timeout_ms = 0;
};

// One request. The caller's thread prepares it (Send); the worker thread carries it out and queues its
// response (Finish); DispatchResponses delivers it.
class HttpManager::HttpAsync {
 public:
  HttpAsync(int32_t request_id, RequestDescription description)
      : request_id_(request_id), description_(std::move(description)) {}
  // The object is shared by the pending map, the worker and the dispatch list, and whichever holds
  // it last closes the handles here.
  ~HttpAsync() { CloseHandles(); }
  HttpAsync(const HttpAsync&) = delete;
  HttpAsync& operator=(const HttpAsync&) = delete;

  // Checks the url and prepares the transfer; false when the request cannot be made.
  bool Send(const Timing& timing);
  // On the worker thread, once the transfer ended: closes the handles and queues the response.
  void Finish(CURLcode result);

  // Also the worker's key in active_; it is null once CloseHandles has run.
  CURL* easy() const { return easy_; }
  // Drops the transfer without an answer (process exit).
  void Abandon() { CloseHandles(); }
  int32_t request_id() const { return request_id_; }
  void Deliver(const std::shared_ptr<HttpResponseInfo>& response);

 private:
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  void CloseHandles();

  int32_t request_id_;
  RequestDescription description_;
  // The transfer's side of the request.
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  // Filled by OnBody and moved into the response on success.
  std::vector<uint8_t> received_;
  // libcurl writes its error text here during the transfer; Finish reads it before closing the
  // handle.
  char error_[CURL_ERROR_SIZE] = {};
};

namespace {

// The one thread that drives every transfer through a libcurl multi handle. Created on first use and
// stopped at process exit; requests still running then are abandoned.
class Worker {
 public:
  static Worker& Instance() {
    static Worker worker;
    return worker;
  }

  // Fails when libcurl could not start or the thread never started. The wakeup interrupts
  // curl_multi_poll, so a new request does not wait for the one-second poll to end.
  bool Submit(std::shared_ptr<HttpManager::HttpAsync> request) {
    if (!multi_ || !thread_.joinable()) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      incoming_.push_back(std::move(request));
    }
    curl_multi_wakeup(multi_);
    return true;
  }

 private:
  Worker() {
    State();  // constructed first, so it outlives the worker at exit
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK || !(multi_ = curl_multi_init())) {
      LOG(WARNING) << "HttpManager: libcurl cannot be initialised";
      return;
    }
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
      LOG(WARNING) << "HttpManager: cannot start its worker thread: " << e.what();
    }
  }

  // Transfers still running are removed and abandoned without Finish, so their callbacks never run
  // and their pending entries stay.
  ~Worker() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
      }
      curl_multi_wakeup(multi_);
      thread_.join();
    }
    for (auto& [easy, request] : active_) {
      curl_multi_remove_handle(multi_, easy);
      request->Abandon();
    }
    for (auto& request : incoming_) request->Abandon();
    active_.clear();
    incoming_.clear();
    if (multi_) {
      curl_multi_cleanup(multi_);
      curl_global_cleanup();
    }
  }

  // Each pass takes the queued requests under the lock, adds them, advances all transfers,
  // collects finished ones, then polls for up to 1000 ms or until a wakeup. stop_ is checked only
  // at the top of each pass.
  void Run() {
    for (;;) {
      std::vector<std::shared_ptr<HttpManager::HttpAsync>> added;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        added.swap(incoming_);
      }
      for (auto& request : added) {
        if (curl_multi_add_handle(multi_, request->easy()) == CURLM_OK) {
          active_[request->easy()] = std::move(request);
        } else {
          // The request still answers, with kErrorInternal, because it is already in the pending
          // map.
          request->Finish(CURLE_FAILED_INIT);
        }
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = active_.find(message->easy_handle);
        if (it == active_.end()) continue;
        auto request = std::move(it->second);
        active_.erase(it);
        CURLcode result = message->data.result;  // read before the handle goes
        // The handle must leave the multi handle before Finish, which destroys it.
        curl_multi_remove_handle(multi_, request->easy());
        request->Finish(result);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<std::shared_ptr<HttpManager::HttpAsync>> incoming_;
  bool stop_ = false;
  std::unordered_map<CURL*, std::shared_ptr<HttpManager::HttpAsync>> active_;  // worker thread only
  std::thread thread_;
};

}  // namespace

// Refused urls produce no easy handle and no response; Start then returns false.
bool HttpManager::HttpAsync::Send(const Timing& timing) {
  const std::string& url = description_.url;
  // Validate the url as the request will use it: a scheme, http or https only, a host name of at most
  // 255 characters, well-formed UTF-8.
  std::string scheme, host;
  if (CURLU* parsed = curl_url()) {
    char* part = nullptr;
    // A url whose UTF-16 conversion comes out empty is refused here, along with one that libcurl
    // cannot parse.
    if (!url.empty() && !Utf8ToUtf16(url).empty() && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
      if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = part;
      curl_free(part);
      part = nullptr;
      if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) host = part;
      curl_free(part);
    }
    curl_url_cleanup(parsed);
  }
  if ((scheme != "http" && scheme != "https") || host.empty() || host.size() > kMaxHostLength) {
    LOG(WARNING) << "HttpManager: refused url of request " << request_id_ << " (scheme \"" << scheme
                 << "\", host of " << host.size() << " characters)";
    return false;
  }

  easy_ = curl_easy_init();
  if (!easy_) return false;
  for (const auto& line : description_.header_lines) headers_ = curl_slist_append(headers_, line.c_str());
  // libcurl's own defaults would add to the caller's exact header lines.
  if (!HasHeader(description_.header_lines, "Content-Type")) headers_ = curl_slist_append(headers_, "Content-Type:");
  if (!HasHeader(description_.header_lines, "Accept")) headers_ = curl_slist_append(headers_, "Accept:");
  if (!HasHeader(description_.header_lines, "Expect")) headers_ = curl_slist_append(headers_, "Expect:");

  bool ok = curl_easy_setopt(easy_, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  // Started as https, redirects may only go to https; started as http, they may go to either.
  ok &= curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https") == CURLE_OK;
  ok &= curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
  ok &= curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  // Stops libcurl from using signals, which a process with several threads cannot share safely.
  ok &= curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(easy_, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK;
  ok &= curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_) == CURLE_OK;
  ok &= curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpAsync::OnBody) == CURLE_OK;
  // libcurl keeps this pointer, so the object must not move; it is non-copyable and lives behind a
  // shared_ptr.
  ok &= curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this) == CURLE_OK;
  ok &= curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_) == CURLE_OK;
  if (description_.body.empty()) {
    ok &= curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  } else {
    ok &= curl_easy_setopt(easy_, CURLOPT_POST, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(description_.body.size())) == CURLE_OK;
    // libcurl does not copy these bytes, so description_.body must stay untouched until the
    // transfer ends.
    ok &= curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, description_.body.data()) == CURLE_OK;
  }
  if (description_.timeout_ms > 0) {
    ok &= curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(description_.timeout_ms)) == CURLE_OK;
    ok &= curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(description_.timeout_ms)) == CURLE_OK;
  } else {
    // Milliseconds are rounded up to whole seconds, at least 1. For example, 30000 gives 30, 1500
    // gives 2, and 0 or a negative value gives 1.
    long stall_s = std::max(1L, (static_cast<long>(timing.default_stall_timeout_ms) + 999) / 1000);
    ok &= curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timing.default_connect_timeout_ms)) == CURLE_OK;
    // Together with the next option, a transfer averaging under 1 byte per second for stall_s
    // seconds ends with a timeout.
    ok &= curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, stall_s) == CURLE_OK;
  }
  if (!ok) LOG(WARNING) << "HttpManager: cannot prepare request " << request_id_;
  return ok;
}

// Returning fewer bytes than offered makes libcurl abort the transfer; the response then carries
// kErrorInternal.
size_t HttpManager::HttpAsync::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* request = static_cast<HttpAsync*>(self);
  try {
    request->received_.insert(request->received_.end(), data, data + size * count);
  } catch (const std::bad_alloc&) {
    return 0;  // ends the transfer with a write error
  }
  return size * count;
}

// All info is read before CloseHandles, which frees the easy handle the getinfo calls need.
void HttpManager::HttpAsync::Finish(CURLcode result) {
  long status = 0;
  long redirects = 0;
  curl_off_t sending_started = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(easy_, CURLINFO_REDIRECT_COUNT, &redirects);
  curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &sending_started);
  std::string detail = error_[0] ? error_ : curl_easy_strerror(result);
  CloseHandles();

  // Redirects are followed silently; the line below is the client's long-standing trace of each one.
  for (long i = 0; i < redirects; ++i) {
    std::fputs("Unknown/unhandled callback - status 16384given", stdout);
    std::fflush(stdout);
  }

  if (result == CURLE_OK) {
    // On success the code is whatever status was read, 0 included, and the body is the received
    // bytes.
    PushResponse(request_id_, static_cast<int32_t>(status), std::move(received_));
    return;
  }
  int error = MapCurlError(result);
  // Example: a timeout after a 200 status line gives stage 3. One after the request was sent but
  // before any status gives 1. One before sending gives 5.
  int stage = status != 0 ? kStageReadData : sending_started > 0 ? kStageReceiveResponse : kStageSendRequest;
  LOG(WARNING) << "HttpManager: request " << request_id_ << " failed (" << error << "): " << detail;
  std::string text = RequestErrorText(error, stage);
  PushResponse(request_id_, error, std::vector<uint8_t>(text.begin(), text.end()));
}

// Exceptions are caught so that one throwing callback does not stop delivery of the rest of the
// batch.
void HttpManager::HttpAsync::Deliver(const std::shared_ptr<HttpResponseInfo>& response) {
  try {
    description_.callback(response->code, response->body);
  } catch (const std::exception& e) {
    LOG(WARNING) << "HttpManager: callback of request " << request_id_ << " threw: " << e.what();
  } catch (...) {
    LOG(WARNING) << "HttpManager: callback of request " << request_id_ << " threw";
  }
}

// Both pointers are cleared, so calling it again from Abandon or the destructor does nothing.
void HttpManager::HttpAsync::CloseHandles() {
  if (easy_) curl_easy_cleanup(easy_);
  easy_ = nullptr;
  if (headers_) curl_slist_free_all(headers_);
  headers_ = nullptr;
}

// Send reads the timing once, so a change affects only requests started afterwards.
void HttpManager::SetTiming(const Timing& timing) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().timing = timing;
}

void HttpManager::SetResponseWaker(std::function<void()> waker) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().waker = std::move(waker);
}

HttpManager::Timing HttpManager::GetTiming() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().timing;
}

namespace {

// An empty callback stays empty, so Start refuses it. The bytes are copied into the string
// unchanged.
HttpManager::BinaryCallback AsBinary(HttpManager::TextCallback callback) {
  if (!callback) return nullptr;
  return [callback = std::move(callback)](int code, const std::vector<uint8_t>& body) {
    callback(code, std::string(body.begin(), body.end()));
  };
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool HttpManager::GetAsync(const std::string& url, TextCallback callback) {
  return StartRequest(url, {kFormContentType}, AsBinary(std::move(callback)));
}

bool HttpManager::StartRequest(const std::string& url, const std::vector<std::string>& header_lines,
                               BinaryCallback callback) {
  // get_timeout_ms is read when the request starts.
  RequestDescription description{url, header_lines, {}, std::move(callback), NowMs(), GetTiming().get_timeout_ms};
  return Start(std::move(description));
}

bool HttpManager::PostFormAsync(const std::string& url, const std::string& body, TextCallback callback,
                                int timeout_ms) {
  RequestDescription description{url, {kFormContentType}, std::vector<uint8_t>(body.begin(), body.end()),
                                 AsBinary(std::move(callback)), NowMs(), timeout_ms};
  return Start(std::move(description));
}

bool HttpManager::PostBinaryAsync(const std::string& url, const std::vector<std::string>& header_lines,
                                  const std::vector<uint8_t>& body, BinaryCallback callback) {
  // A timeout of 0 makes Send use Timing's connect and stall limits.
  RequestDescription description{url, header_lines, body, std::move(callback), NowMs(), 0};
  return Start(std::move(description));
}

bool HttpManager::Start(RequestDescription description) {
  try {
    if (!description.callback) {
      LOG(WARNING) << "HttpManager: request without a callback refused";
      return false;
    }
    // Taken before State() so that, on the first call, the worker's constructor creates the shared
    // state first.
    Worker& worker = Worker::Instance();
    SharedState& state = State();
    // fetch_add returns the previous value, so the first id is 1.
    const int32_t id = state.counter.fetch_add(1) + 1;
    auto request = std::make_shared<HttpAsync>(id, std::move(description));
    // Failing here leaves no pending entry, so no callback follows.
    if (!request->Send(GetTiming())) return false;
    // Registered before the worker sees it, so its completion always finds it.
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.pending.emplace(id, request);
    }
    // Without a worker the entry is removed again; the request is destroyed with its last owner,
    // closing its handles.
    if (!worker.Submit(request)) {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.pending.erase(id);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    LOG(WARNING) << "HttpManager: cannot start a request: " << e.what();
    return false;
  }
}

// Responses whose id has no pending entry are dropped. Callbacks run after the lock is released
// because they may call Start, which takes the same mutex. Responses pushed meanwhile wait for the
// next call.
void HttpManager::DispatchResponses() {
  std::vector<std::pair<std::shared_ptr<HttpAsync>, std::shared_ptr<HttpResponseInfo>>> ready;
  {
    SharedState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (auto& response : state.responses) {
      auto it = state.pending.find(response->request_id);
      if (it == state.pending.end()) continue;
      // The request is moved out before its entry is erased.
      ready.emplace_back(std::move(it->second), std::move(response));
      state.pending.erase(it);
    }
    state.responses.clear();
  }
  for (auto& [request, response] : ready) request->Deliver(response);
}
