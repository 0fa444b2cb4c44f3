/*
 * Checks a manifest entry's offset, length and size against kMaxBytes, and adds 64-bit values with
 * saturation instead of wrapping.
 */
#include "download/entry_numbers.h"

#include <limits>

namespace EntryNumbers {

std::optional<std::string> Problem(int64_t offset, int64_t length, int64_t size, bool fetched) {
  // The checks run in order and only the first problem found is returned.
  if (offset < 0 || offset > kMaxBytes) return "offset " + std::to_string(offset) + " outside the package";
  if (length < 0 || length > kMaxBytes) return "length " + std::to_string(length) + " beyond any file";
  if (size > kMaxBytes) return "size " + std::to_string(size) + " beyond any file";
  if (offset + length > kMaxBytes) return "data ends beyond any package";  // both bounded: no overflow
  // Example: a fetched entry with length 0 and size 10 is refused. Size 0 or a negative (unknown)
  // size passes.
  if (fetched && length == 0 && size > 0) {
    return "no data stored for a file of " + std::to_string(size) + " bytes";
  }
  return std::nullopt;
}

// Example: max + 1 gives max, and min + -1 gives min. On overflow the sign of b tells which end
// was passed.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace EntryNumbers
