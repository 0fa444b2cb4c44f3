/*
 * Loads a whole file read-only: it opens the file, accepts only a regular file, then copies a file
 * of at most 1 MiB into a malloc buffer and maps a larger one, advising sequential reading. An
 * empty file keeps a null pointer and size 0. Each failure goes through Fail, which records a
 * fixed text and an errno for failure() and error(). The destructor unmaps or frees according to
 * mapped_.
 */
#include "mapped_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace patchfile {

namespace {

// Files up to this size are read rather than mapped.
constexpr std::size_t kReadLimit = 1 << 20;

}  // namespace

MappedFile::~MappedFile() {
  if (mapped_) {
    munmap(data_, size_);
  } else {
    std::free(data_);
  }
}

// Returns false so that Open can end any failing step with one return statement.
bool MappedFile::Fail(const char* failure, int error) {
  failure_ = failure;
  error_ = error;
  return false;
}

bool MappedFile::Open(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open", errno);
  struct Closer {
    int fd;
    // Closes the descriptor on every return; a mapping made from it stays valid after the close.
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail("not a regular file", 0);
  size_ = static_cast<std::size_t>(st.st_size);
  if (size_ > 0 && size_ <= kReadLimit) {
    data_ = static_cast<unsigned char*>(std::malloc(size_));
    if (data_ == nullptr) return Fail("cannot read", ENOMEM);
    std::size_t done = 0;
    while (done < size_) {
      const ssize_t n = ::read(fd, data_ + done, size_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail("cannot read", errno);
      // The read reached the end before size_ bytes, so the file changed after fstat.
      if (n == 0) return Fail("file shrank while read", 0);
      done += static_cast<std::size_t>(n);
    }
  } else if (size_ > 0) {
    void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      // A failed mapping leaves size() at 0, matching the null data().
      size_ = 0;
      return Fail("cannot map", errno);
    }
    data_ = static_cast<unsigned char*>(p);
    mapped_ = true;
    madvise(data_, size_, MADV_SEQUENTIAL);
  }
  return true;
}

}  // namespace patchfile
