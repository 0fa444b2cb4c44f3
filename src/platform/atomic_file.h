// Whole-file reads and crash-safe whole-file replacement, and an exclusive lock on a lock file.
// Paths are UTF-8.
#pragma once

#include <string>

namespace platform {

// Reads the whole file. False when it cannot be opened or read; *error (when given) then holds the
// errno value, ENOENT for a missing file.
bool ReadWholeFile(const std::string& path, std::string* data, int* error = nullptr);

// Creates or empties the file and writes data; false with *error set when it cannot be opened or written.
// A crash midway leaves a partial file: use WriteFileAtomically where that matters.
bool WriteWholeFile(const std::string& path, const std::string& data, int* error = nullptr);

// Replaces path with data: written to a fresh temporary file beside it, flushed to disk and renamed over
// path, so a reader or a crash sees the old content or the new one, never a mixture. The folder must
// exist. False with *error set when any step fails; path is then untouched and the temporary file gone.
bool WriteFileAtomically(const std::string& path, const std::string& data, int* error = nullptr);

// Holds an exclusive flock on lock_path (created when missing) for its lifetime; blocks until granted.
// Serialises threads as well as processes, since each object opens the file anew.
class FileLock {
 public:
  explicit FileLock(const std::string& lock_path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
