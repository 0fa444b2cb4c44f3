// Why a CDN manifest could not be had, in the terms the user is told: the download server answered, but with
// an error or with no usable list, or it was never heard (a refused connection, no answer, a cut on the way).
#pragma once

enum class ManifestFault : int {
  kNone = 0,
  kServerAnswered = 1,
  kUnreachable = 2,
};

// The download engine's text for a file the server answered with an error status for.
inline constexpr char16_t kServerAnsweredErrorText[] = u"下载地址不可用，请稍后重试";

// The word the page reads for it ("download_server"); null for kNone.
inline const char* ManifestFaultName(ManifestFault fault) {
  switch (fault) {
    case ManifestFault::kServerAnswered: return "error";
    case ManifestFault::kUnreachable: return "unreachable";
    case ManifestFault::kNone: break;
  }
  return nullptr;
}
