// Whole-file reads and crash-safe whole-file replacement, and an exclusive lock on a lock file.
// Paths are UTF-8.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

// Reads the whole file. False when it cannot be opened or read; *error (when given) then holds the
// errno value, ENOENT for a missing file.
bool ReadWholeFile(const std::string& path, std::string* data, int* error = nullptr);

// What ReadRegularFile found at a path.
enum class RegularFileRead {
  kRead,      // *data holds the whole file
  kMissing,   // nothing at the path
  kNotAFile,  // a link (whatever it leads to), a folder, a pipe or a device: not followed, not read
  kFailed,    // a regular file that could not be read; *error tells why
};
// Reads the whole file when the path itself names a regular file. A pipe never blocks the caller and a link
// planted at the path never leads the read elsewhere.
RegularFileRead ReadRegularFile(const std::string& path, std::string* data, int* error = nullptr);

// Writes all of data to an open descriptor, again after an interruption; false with errno set when a write
// fails or makes no progress.
bool WriteAll(int fd, const void* data, size_t size);

// Creates or empties the file and writes data; false with *error set when it cannot be opened or written.
// A crash midway leaves a partial file: use WriteFileAtomically where that matters.
bool WriteWholeFile(const std::string& path, const std::string& data, int* error = nullptr);

// Replaces a file with new content given in pieces: the pieces go to a temporary file beside it, whose
// name is new (created exclusively, never through a link, so nothing planted at a name it could take
// receives them), and Commit flushes it to disk and renames it over the file. A reader or a crash sees
// the old content or the new one, never a mixture; a link at the file's own name is replaced, never
// followed. The folder must exist. One thread at a time.
class AtomicFileWriter {
 public:
  // mode: the permissions the file gets.
  explicit AtomicFileWriter(const std::string& path, mode_t mode = 0600);
  // Removes the temporary file unless Commit succeeded.
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Whether the temporary file was created; otherwise error() tells why.
  bool IsOpen() const { return fd_ >= 0; }
  // Appends to the temporary file; false when a write fails or makes no progress.
  bool Write(const char* data, std::size_t size);
  // Flushes, closes and renames the temporary file over the file. True only when all of that worked;
  // otherwise the file is untouched.
  bool Commit();
  // The errno value of the step that failed.
  int error() const { return error_; }

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  int error_ = 0;
  bool committed_ = false;
};

// Replaces path with data through an AtomicFileWriter. False with *error set when any step fails; path
// is then untouched and the temporary file gone.
bool WriteFileAtomically(const std::string& path, const std::string& data, int* error = nullptr,
                         mode_t mode = 0600);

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
