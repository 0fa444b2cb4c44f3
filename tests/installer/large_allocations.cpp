#include "large_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_atLeast{0};  // 0: not counting
std::atomic<std::size_t> g_counted{0};

[[maybe_unused]] void* Allocate(std::size_t size) {
  const std::size_t atLeast = g_atLeast.load(std::memory_order_relaxed);
  if (atLeast != 0 && size >= atLeast) g_counted.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}

}  // namespace

namespace installertest {

void CountLargeAllocations(std::size_t atLeast) {
  g_counted = 0;
  g_atLeast = atLeast;
}

std::size_t StopCountingLargeAllocations() {
  g_atLeast = 0;
  return g_counted.load();
}

}  // namespace installertest

// ThreadSanitizer's runtime defines the allocation operators itself and cannot share them: there nothing is
// counted, and the plain and AddressSanitizer trees do the counting.
#if defined(__SANITIZE_THREAD__)
#define QUOR_COUNTS_NO_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUOR_COUNTS_NO_ALLOCATIONS 1
#endif
#endif

#ifndef QUOR_COUNTS_NO_ALLOCATIONS
// The whole binary's ordinary new and delete, so that allocation and release always pair (a sanitizer's
// runtime checks that they do).
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
#endif
