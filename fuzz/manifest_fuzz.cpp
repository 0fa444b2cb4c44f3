// The manifest reader: the CDN manifest as the downloader decodes it, and the local manifests
// ("version.txt", "preversion.txt" and the cache-version lists) as files are read. A text is read whole
// or refused; whatever it gives must be checkable and summable without overflow.
#include "download/entry_numbers.h"
#include "fuzz_support.h"
#include "resources/resource_serializer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SilenceLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  CString text;
  Utf8PtrToCString(reinterpret_cast<const char*>(data), size, &text);
  std::vector<ResoureConfigInfo> entries;
  const bool read = ResourceSerializer::ParseManifestText(text, &entries);
  if (!read && !entries.empty()) __builtin_trap();  // refused means nothing appended
  int64_t total = 0;
  for (const ResoureConfigInfo& entry : entries) {
    if (entry.path.empty() || entry.md5.empty()) __builtin_trap();  // every entry has both
    EntryNumbers::Problem(entry.offset, entry.length, entry.size, true);
    total = EntryNumbers::SaturatingAdd(total, entry.size);
  }
  // A whole manifest reads the same after a round through the strict decoder.
  const CString strict = Utf8ToUtf16(fuzzsupport::Text(data, size));
  if (!strict.empty() && strict == text) {
    std::vector<ResoureConfigInfo> again;
    if (ResourceSerializer::ParseManifestText(strict, &again) != read || again.size() != entries.size()) {
      __builtin_trap();
    }
  }
  return 0;
}
