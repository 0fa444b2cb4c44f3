#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

void SetError(int* error, int value) {
  if (error != nullptr) *error = value;
}


// Reads fd to its end into *data (left alone on failure) and closes it.
bool ReadAllAndClose(int fd, std::string* data, int* error) {
  std::string content;
  // A large file is read into one allocation rather than copied on every growth.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError(error, errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  *data = std::move(content);
  return true;
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* data, int* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, errno);
    return false;
  }
  return ReadAllAndClose(fd, data, error);
}

RegularFileRead ReadRegularFile(const std::string& path, std::string* data, int* error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    SetError(error, errno);
    return errno == ENOENT ? RegularFileRead::kMissing : RegularFileRead::kFailed;
  }
  if (!S_ISREG(st.st_mode)) return RegularFileRead::kNotAFile;
  // Something else may take the name between the look and the open: it is not followed, nor waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    SetError(error, errno);
    if (errno == ELOOP) return RegularFileRead::kNotAFile;
    return errno == ENOENT ? RegularFileRead::kMissing : RegularFileRead::kFailed;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return RegularFileRead::kNotAFile;
  }
  return ReadAllAndClose(fd, data, error) ? RegularFileRead::kRead : RegularFileRead::kFailed;
}

bool WriteWholeFile(const std::string& path, const std::string& data, int* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetError(error, errno);
    return false;
  }
  bool ok = WriteAll(fd, data.data(), data.size());
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) SetError(error, saved);
  return ok;
}

AtomicFileWriter::AtomicFileWriter(const std::string& path, mode_t mode) : path_(path) {
  if (path.empty()) {
    error_ = ENOENT;  // no name: nothing is created in the working folder
    return;
  }
  std::string temp = path + ".XXXXXX";
  // mkostemp creates with O_CREAT|O_EXCL, so a name that is taken (a planted link among them) is never
  // opened; O_NOFOLLOW says so twice.
  fd_ = mkostemp(temp.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  temp_ = std::move(temp);
  // mkostemp makes the file its owner's only, which suits per-user settings; others ask for more.
  if (mode != 0600 && fchmod(fd_, mode) != 0) {
    error_ = errno;
    close(fd_);
    fd_ = -1;
  }
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

bool AtomicFileWriter::Write(const char* data, std::size_t size) {
  if (fd_ < 0) return false;
  if (WriteAll(fd_, data, size)) return true;
  error_ = errno;
  return false;
}

bool AtomicFileWriter::Commit() {
  if (fd_ < 0) return false;
  // The data must be on disk before the rename makes it the file.
  bool ok = fsync(fd_) == 0;
  if (!ok) error_ = errno;
  if (close(fd_) != 0 && ok) {
    ok = false;
    error_ = errno;
  }
  fd_ = -1;
  if (ok && rename(temp_.c_str(), path_.c_str()) != 0) {
    ok = false;
    error_ = errno;
  }
  if (!ok) return false;
  committed_ = true;
  const std::size_t slash = path_.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash == 0 ? 1 : slash);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);  // the rename itself survives a crash
    close(dir);
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& data, int* error, mode_t mode) {
  AtomicFileWriter writer(path, mode);
  if (writer.Write(data.data(), data.size()) && writer.Commit()) return true;
  SetError(error, writer.error());
  return false;
}

FileLock::FileLock(const std::string& lock_path) {
  fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd_);
      fd_ = -1;
      return;
    }
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

}  // namespace platform
