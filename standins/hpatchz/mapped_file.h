// A whole file, read-only, for both tools. It uses no C++ runtime and only a few C library calls, so the
// patch tool can be built on its bare start (bare_start.cpp).
#pragma once

#include <cstddef>

namespace patchfile {

// An empty file has no bytes. A large file is mapped; a small one is read, as mapping and unmapping it
// would cost more than reading it.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // On a failure, failure() says what failed ("cannot open", "not a regular file", "cannot read", "file
  // shrank while read", "cannot map") and error() holds the errno, 0 when there is none.
  bool Open(const char* path);
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  const char* failure() const { return failure_; }
  int error() const { return error_; }

 private:
  bool Fail(const char* failure, int error);

  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  const char* failure_ = "";
  int error_ = 0;
};

}  // namespace patchfile
