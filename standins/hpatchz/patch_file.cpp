#include "patch_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace patchfile {

namespace {

// Files up to this size are read rather than mapped.
constexpr std::size_t kReadLimit = 1 << 20;

std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

void EncodeHeader(const Header& header, unsigned char out[kHeaderSize]) {
  std::memcpy(out, kMagic, sizeof(kMagic));
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<unsigned char>(header.oldSize >> (8 * i));
  for (int i = 0; i < 4; ++i) out[16 + i] = static_cast<unsigned char>(header.windowLog >> (8 * i));
}

bool DecodeHeader(const unsigned char in[kHeaderSize], Header& header) {
  if (std::memcmp(in, kMagic, sizeof(kMagic)) != 0) return false;
  header.oldSize = 0;
  for (int i = 0; i < 8; ++i) header.oldSize |= static_cast<std::uint64_t>(in[8 + i]) << (8 * i);
  header.windowLog = 0;
  for (int i = 0; i < 4; ++i) header.windowLog |= static_cast<std::uint32_t>(in[16 + i]) << (8 * i);
  return true;
}

MappedFile::~MappedFile() {
  if (mapped_) {
    munmap(data_, size_);
  } else {
    delete[] data_;
  }
}

bool MappedFile::Open(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = ErrnoText("cannot open", path);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a regular file: " + path;
    ::close(fd);
    return false;
  }
  size_ = static_cast<std::size_t>(st.st_size);
  if (size_ > 0 && size_ <= kReadLimit) {
    data_ = new unsigned char[size_];
    std::size_t done = 0;
    while (done < size_) {
      const ssize_t n = ::read(fd, data_ + done, size_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? ErrnoText("cannot read", path) : "file shrank while read: " + path;
        ::close(fd);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
  } else if (size_ > 0) {
    void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      error = ErrnoText("cannot map", path);
      size_ = 0;
      ::close(fd);
      return false;
    }
    data_ = static_cast<unsigned char*>(p);
    mapped_ = true;
    madvise(data_, size_, MADV_SEQUENTIAL);
  }
  ::close(fd);
  return true;
}

AtomicOutput::~AtomicOutput() {
  if (file_ != nullptr) std::fclose(file_);
  if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
}

bool AtomicOutput::Open(const std::string& target, std::string& error) {
  target_ = target;
  std::vector<char> name(target.begin(), target.end());
  const char suffix[] = ".partXXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof(suffix));
  int fd = mkstemp(name.data());
  if (fd < 0) {
    error = ErrnoText("cannot create output beside", target);
    return false;
  }
  temp_ = name.data();
  fchmod(fd, 0644);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    error = ErrnoText("cannot open", temp_);
    ::close(fd);
    return false;
  }
  return true;
}

bool AtomicOutput::Write(const void* data, std::size_t size, std::string& error) {
  if (size == 0) return true;
  if (std::fwrite(data, 1, size, file_) != size) {
    error = ErrnoText("cannot write", temp_);
    return false;
  }
  return true;
}

bool AtomicOutput::Commit(std::string& error) {
  bool ok = std::fflush(file_) == 0;
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  if (!ok) {
    error = ErrnoText("cannot finish", temp_);
    return false;
  }
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = ErrnoText("cannot rename onto", target_);
    return false;
  }
  committed_ = true;
  return true;
}

bool ThreePositionals(int argc, char** argv, std::string out[3]) {
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') continue;
    if (n == 3) return false;
    out[n++] = argv[i];
  }
  return n == 3;
}

}  // namespace patchfile
