/*
 * Writes output to a temporary file beside the target and renames it onto the target only when
 * Commit succeeds. The target therefore keeps its old contents or gets the whole new file. Open
 * names the temporary from the target plus a mkstemp suffix and wraps it in a stdio stream, Write
 * appends, and Commit flushes, closes and renames. The destructor closes any open stream and
 * removes the temporary unless Commit succeeded.
 */
#include "patch_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace patchfile {

namespace {

std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

AtomicOutput::~AtomicOutput() {
  if (file_ != nullptr) std::fclose(file_);
  if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
}

bool AtomicOutput::Open(const std::string& target, std::string& error) {
  target_ = target;
  std::vector<char> name(target.begin(), target.end());
  const char suffix[] = ".partXXXXXX";
  // sizeof includes the terminating null, so the name ends in a valid template; "out.bin" becomes,
  // for example, "out.bin.partA1b2C3".
  name.insert(name.end(), suffix, suffix + sizeof(suffix));
  int fd = mkstemp(name.data());
  if (fd < 0) {
    error = ErrnoText("cannot create output beside", target);
    return false;
  }
  temp_ = name.data();
  // mkstemp creates the file with mode 0600; this widens it to 0644.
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
  // Close runs even if the flush failed, and ok keeps either failure.
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  if (!ok) {
    error = ErrnoText("cannot finish", temp_);
    return false;
  }
  // Both names lie in the same directory, so the rename replaces the target in one step.
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = ErrnoText("cannot rename onto", target_);
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace patchfile
