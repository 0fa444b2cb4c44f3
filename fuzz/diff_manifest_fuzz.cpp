// The reader of "diff.json". The first line of an input is the installed version, the rest the JSON text.
#include "fuzz_support.h"
#include "resources/resource_serializer.h"

namespace {

ResourceConfigMap CdnMap() {
  ResourceConfigMap map;
  for (const char16_t* path : {u"a.pak", u"sub\\b.pak", u"c"}) {
    map.emplace(path, ResoureConfigInfo(path, u"0123456789ABCDEF0123456789ABCDEF", u"2.0", 10, 20, 30));
  }
  return map;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SilenceLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const ResourceConfigMap cdn = CdnMap();
  const std::string input = fuzzsupport::Text(data, size);
  const std::size_t newline = input.find('\n');
  const std::string version = newline == std::string::npos ? std::string() : input.substr(0, newline);
  const std::string json = newline == std::string::npos ? input : input.substr(newline + 1);
  std::vector<ResoureConfigInfo> entries;
  const bool read = ResourceSerializer::ParseDiffManifestJson(version, json, &entries, cdn);
  if (!read && !entries.empty()) __builtin_trap();  // refused means nothing appended
  for (const ResoureConfigInfo& entry : entries) {
    if (entry.resourceKind != 3 || entry.offset < 0 || entry.length < 0) __builtin_trap();
  }
  return 0;
}
