// The signed form body of every configuration request to the platform:
//   data=<scrambled base64 of the parameters' JSON, URL-encoded>&pcode=17312&timestamp=<us>&sign=<md5>
// The signature is the MD5 of the same text with the unencoded payload and "&" + signing key in place of
// the sign field. Pure functions of their arguments, the clock and the deployment configuration.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "services/deployment_config.h"

namespace services {

// Fixed identity of the game on the platform; the page receives the same values.
inline constexpr char kGameId[] = "2252";
inline constexpr char kProductCode[] = "17312";
inline constexpr char kChannelId[] = "240";

using RequestParams = std::map<std::string, std::string>;

// {"gid": "2252", "sdk": "1", "languageCode": "zh-cn", "cid": "240"}
RequestParams BuildDefaultRequestParams();

// Exchanges the characters of each pair in turn when the text is longer than 51 characters; its own
// inverse. The one-argument form uses the deployment's table.
std::string SwapScramble(const std::string& text, const SwapTable& table);
std::string SwapScramble(const std::string& text);

// Percent-encoding that keeps only A-Z a-z 0-9 * - . _ (a space becomes %20).
std::string UrlEncode(const std::string& bytes);

// 32 lower-case hex digits of the MD5 of text.
std::string Md5Hex(const std::string& text);

// The body for the caller's parameters merged over the defaults (the caller's value wins), signed with
// the deployment's key at the current time.
std::string BuildSignedRequestBody(const RequestParams& params);
// The same at a given time in microseconds since 1970.
std::string BuildSignedRequestBody(const RequestParams& params, int64_t timestamp_us);

}  // namespace services
