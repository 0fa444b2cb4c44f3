// The configuration answer the launcher version check reads (its "data"."gameVersion" list and the
// version numbers in it).
#include "fuzz_support.h"
#include "base/text.h"
#include "services/launcher_ver_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SilenceLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  services::LauncherVerCheck check(nullptr, [] { return std::array<uint32_t, 4>{1, 1, 0, 5}; });
  check.ApplyConfigInfo(Utf8ToUtf16(fuzzsupport::Text(data, size)));
  return 0;
}
