#include "core/memory_release.h"

#include <malloc.h>

#include <atomic>

namespace {

// glibc's own starting values: a block this large gets a mapping of its own, returned whole when freed, and
// an arena's free top above it is given back at the next free.
constexpr int kMapOfItsOwnBytes = 128 * 1024;
constexpr int kTrimAboveBytes = 128 * 1024;

std::atomic<unsigned long> g_returns{0};

}  // namespace

void ReturnFreedMemory() {
  malloc_trim(0);
  g_returns.fetch_add(1);
}

unsigned long FreedMemoryReturns() { return g_returns.load(); }

void KeepFreedMemoryReturnable() {
  mallopt(M_MMAP_THRESHOLD, kMapOfItsOwnBytes);
  mallopt(M_TRIM_THRESHOLD, kTrimAboveBytes);
}
