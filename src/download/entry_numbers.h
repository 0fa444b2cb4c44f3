// The numbers of a manifest entry (offset and length of its data in the package, size once installed)
// come from the CDN. They are checked before anything is requested or sized from them, and sums over
// them saturate instead of overflowing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace EntryNumbers {

// No game file or package comes near this (1 TiB): a number beyond it is damage or hostility, and keeping
// every number below it keeps offset + length and part counts far from the 64-bit limit.
constexpr int64_t kMaxBytes = int64_t{1} << 40;

// Why an entry's numbers cannot be used, or nothing when they can. fetched: the entry's data is to be
// downloaded (every entry but a diff's removal); such an entry must carry data when its file is not empty.
// A size below 0 stands for "unknown" and is let through.
std::optional<std::string> Problem(int64_t offset, int64_t length, int64_t size, bool fetched);

// a + b for sums of sizes and lengths; stays at the 64-bit limits instead of overflowing.
int64_t SaturatingAdd(int64_t a, int64_t b);

}  // namespace EntryNumbers
