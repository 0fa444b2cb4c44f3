#include "core/memory_release.h"

#include <malloc.h>

#include <atomic>

// Under a sanitizer the allocator in use is the sanitizer's own and gives back what it frees by itself;
// glibc's arenas are not in use, and trimming them from two threads at once has crashed there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUOR_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUOR_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace {

// glibc's own starting values: a block this large gets a mapping of its own, returned whole when freed, and
// an arena's free top above it is given back at the next free.
constexpr int kMapOfItsOwnBytes = 128 * 1024;
constexpr int kTrimAboveBytes = 128 * 1024;

std::atomic<unsigned long> g_returns{0};

}  // namespace

void ReturnFreedMemory() {
#ifndef QUOR_SANITIZER_ALLOCATOR
  malloc_trim(0);
#endif
  g_returns.fetch_add(1);
}

unsigned long FreedMemoryReturns() { return g_returns.load(); }

void KeepFreedMemoryReturnable() {
  mallopt(M_MMAP_THRESHOLD, kMapOfItsOwnBytes);
  mallopt(M_TRIM_THRESHOLD, kTrimAboveBytes);
}
