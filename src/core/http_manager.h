// HttpManager: the launcher's small asynchronous HTTP client for every request that is not a CDN
// download (configuration requests, server-list files, tracker reports).
//
// A request starts from any thread and returns at once; one worker thread carries all requests out
// (libcurl multi interface); finished requests wait in a list until HttpManager::DispatchResponses, which
// calls their callbacks on the calling thread (the main window's tick on the browser UI thread, which the
// response waker also posts to as soon as a response arrives, so that an answer waits for no tick):
//  - a callback runs only inside DispatchResponses, exactly once for each request whose start call
//    returned true, in the order in which the requests finished; a start call that returns false never
//    calls back;
//  - code is the HTTP status (any status, 0 when unreadable), or an error number with the error text as
//    the body (see kErrorTimeout and the other kError values);
//  - callbacks may start new requests; they are delivered at a later DispatchResponses.
// Only http and https are accepted, also as redirect targets (https never redirects to http); TLS peer and
// host name are always verified.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One finished request, waiting for delivery.
struct HttpResponseInfo {
  int32_t request_id = 0;
  int32_t code = 0;
  std::vector<uint8_t> body;
};

class HttpManager {
 public:
  using TextCallback = std::function<void(int code, const std::string& body)>;
  using BinaryCallback = std::function<void(int code, const std::vector<uint8_t>& body)>;

  // Error numbers of a request that got no HTTP answer; the body then reads
  // "WINHTTP_CALLBACK_STATUS_REQUEST_ERROR,dwError:<code>dwResult<stage>".
  static constexpr int kErrorInternal = 12004;
  static constexpr int kErrorTimeout = 12002;
  static constexpr int kErrorNameNotResolved = 12007;
  static constexpr int kErrorCannotConnect = 12029;
  static constexpr int kErrorConnection = 12030;
  static constexpr int kErrorInvalidServerResponse = 12152;
  static constexpr int kErrorRedirectFailed = 12156;
  static constexpr int kErrorSecureFailure = 12175;

  // Time limits; tests shorten them.
  struct Timing {
    int get_timeout_ms = 3000;  // GetAsync
    // Requests without a timeout of their own (PostBinaryAsync, PostFormAsync with 0): connecting may take
    // this long, and a transfer that receives nothing for stall_timeout_ms (whole seconds, at least 1) ends.
    int default_connect_timeout_ms = 60000;
    int default_stall_timeout_ms = 30000;
  };
  static void SetTiming(const Timing& timing);
  static Timing GetTiming();

  // GET with the header line "Content-Type: application/x-www-form-urlencoded", timeout get_timeout_ms.
  static bool GetAsync(const std::string& url, TextCallback callback);
  // POST of body byte for byte (GET when body is empty) with the same header line; timeout_ms <= 0: none.
  static bool PostFormAsync(const std::string& url, const std::string& body, TextCallback callback, int timeout_ms);
  // POST (GET when body is empty) with exactly the caller's header lines and no timeout.
  static bool PostBinaryAsync(const std::string& url, const std::vector<std::string>& header_lines,
                              const std::vector<uint8_t>& body, BinaryCallback callback);
  // Delivers every finished request (see above).
  static void DispatchResponses();
  // Called on the worker thread, outside every lock of the manager, each time a response is queued: the
  // dispatching thread is woken at once rather than at its next tick. Empty (the default) wakes nothing.
  static void SetResponseWaker(std::function<void()> waker);

  class HttpAsync;
  struct RequestDescription;

 private:
  static bool StartRequest(const std::string& url, const std::vector<std::string>& header_lines,
                           BinaryCallback callback);
  static bool Start(RequestDescription description);
};
