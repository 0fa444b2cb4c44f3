/*
 * Each thread allocates one uninitialised buffer on first use, and its unique_ptr frees it when
 * the thread exits.
 */
#include "core/read_buffer.h"

#include <memory>

std::span<unsigned char> ThreadReadBuffer() {
  thread_local const std::unique_ptr<unsigned char[]> buffer =
      std::make_unique_for_overwrite<unsigned char[]>(kReadBufferBytes);
  return {buffer.get(), kReadBufferBytes};
}
