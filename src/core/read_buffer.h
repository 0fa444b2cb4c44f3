// The buffer a loop streams a file through (the check of a pre-downloaded package, the unpack of a
// download, the merge of a split file's parts, a file's MD5): one per thread, made on its first use and
// freed when the thread ends.
//
// A buffer this large made per call gets a mapping of its own under the allocator thresholds the launcher
// fixes (memory_release.h): for a game of 100,000 small files that was 100,000 maps, page faults, zero
// fills and unmaps, most of the time of the package check. This one is made once per thread and not
// zero-filled, so only the pages the largest file so far reached are resident.
//
// Not reentrant: nothing a caller does while it uses the buffer may use it too. Bytes past those the
// caller wrote are left from an earlier use.
#pragma once

#include <cstddef>
#include <span>

inline constexpr std::size_t kReadBufferBytes = 256 * 1024;

// This thread's buffer, kReadBufferBytes long.
std::span<unsigned char> ThreadReadBuffer();
