/*
 * Builds the signed form body for platform configuration requests. The parameters, merged over
 * fixed defaults, become JSON, then base64, then a swap-scrambled payload. That payload is
 * MD5-signed together with the product code, the timestamp and the deployment key, and is
 * URL-encoded only when placed in the body.
 */
#include "services/signed_request.h"

#include <chrono>

#include "base/base64.h"
#include "base/md5.h"
#include "base/text.h"

namespace services {

RequestParams BuildDefaultRequestParams() {
  return {{"gid", kGameId}, {"sdk", "1"}, {"languageCode", "zh-cn"}, {"cid", kChannelId}};
}

std::string SwapScramble(const std::string& text, const SwapTable& table) {
  std::string out = text;
  // Texts of 51 characters or fewer are returned as they are, whatever the table holds.
  if (out.size() <= 51) return out;
  // Pairs apply one after another in table order.
  for (const auto& [a, b] : table) std::swap(out[a], out[b]);
  return out;
}

std::string SwapScramble(const std::string& text) { return SwapScramble(text, Deployment().request_swap_pairs); }

std::string UrlEncode(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Example: '+' (0x2B) becomes "%2B": 0x2B >> 4 is 2 and 0x2B & 15 is 11, the digit B.
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string Md5Hex(const std::string& text) { return Md5HexDigits(text.data(), text.size(), HexCase::kLower); }

std::string BuildSignedRequestBody(const RequestParams& params, int64_t timestamp_us) {
  RequestParams merged = params;
  merged.merge(BuildDefaultRequestParams());  // keeps the caller's value for a key both hold
  const std::string json = MapToJsonText(merged);
  const std::string data = SwapScramble(
      Base64EncodeBytes(reinterpret_cast<const unsigned char*>(json.data()), static_cast<int>(json.size())));
  const std::string timestamp = std::to_string(timestamp_us);
  const std::string head = std::string("&pcode=") + kProductCode + "&timestamp=" + timestamp;
  // The signature covers the payload before URL encoding, with the key appended after "&"; the key
  // itself never enters the body.
  const std::string sign = Md5Hex("data=" + data + head + "&" + Deployment().request_sign_key);
  return "data=" + UrlEncode(data) + head + "&sign=" + sign;
}

std::string BuildSignedRequestBody(const RequestParams& params) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return BuildSignedRequestBody(params, std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

}  // namespace services
