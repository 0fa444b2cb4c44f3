// The options every libcurl transfer of the launcher sets for the peers it talks to: the certificate and the
// host name of a TLS peer are checked, and only http and https are spoken, on redirects too.
#pragma once

#include <curl/curl.h>

inline void LimitToCheckedWebPeers(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Without it a DNS timeout would raise a signal in a process of many threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
}
