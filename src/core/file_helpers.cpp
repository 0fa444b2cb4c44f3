/*
 * Reads, writes, copies and removes files and folders given as UTF-16 paths, converting each to
 * UTF-8 before the system call. Readers open without blocking and check the type on the open
 * descriptor, so a folder, pipe or device is reported rather than read. Bounded reads return a
 * BoundedRead code instead of a bool. Folder creation is serialized by one mutex, and removal
 * climbs from a deleted file back toward a given folder.
 */
#include "core/file_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/folder_picker.h"
#include "platform/paths.h"

namespace {

// Links are followed, so a link to a folder counts as a folder.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens an existing regular file for reading; -1 on failure. Folders, pipes and devices are not files
// here (a pipe would block the caller, a device might never end).
int OpenForReading(const CString& path) {
  const std::string narrow = Utf16ToUtf8(path);
  if (narrow.empty()) return -1;
  const int fd = open(narrow.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Only an existing regular file is unlinked; a missing path, a folder or a pipe gives false.
bool DeleteFileIfExists(const CString& path) {
  const int fd = OpenForReading(path);
  if (fd < 0) return false;
  close(fd);
  unlink(Utf16ToUtf8(path).c_str());
  return true;
}

// With folder "/d/" and file "/d/x/y/f" it tries "/d/x/y" then "/d/x" and stops at "/d", or
// earlier at the first folder still holding anything.
void RemoveEmptiedFolders(const CString& folder, const CString& removedFile) {
  CString stop = folder;
  while (!stop.empty() && stop.back() == u'/') stop.pop_back();
  CString current = removedFile;
  for (;;) {
    const std::size_t slash = current.find_last_of(u'/');
    if (slash == CString::npos) return;
    current.resize(slash);
    while (!current.empty() && current.back() == u'/') current.pop_back();
    // Only folders below the given one; rmdir removes neither a folder that holds anything nor a link.
    if (current.size() <= stop.size() || current.compare(0, stop.size(), stop) != 0 || current[stop.size()] != u'/')
      return;
    if (rmdir(Utf16ToUtf8(current).c_str()) != 0) return;
  }
}

bool CreateDirectories(const CString& path) {
  // One lock for all callers, so overlapping chains from two threads do not interleave between the
  // check and mkdir.
  static std::mutex chain_mutex;
  std::lock_guard<std::mutex> lock(chain_mutex);
  std::string narrow = Utf16ToUtf8(path);
  if (narrow.empty()) return false;
  // The trailing slash makes the full path the last prefix: "/a/b" gives "", "/a" and "/a/b", the
  // empty one skipped.
  if (narrow.back() != '/') narrow += '/';
  bool result = false;
  for (size_t sep = narrow.find('/'); sep != std::string::npos; sep = narrow.find('/', sep + 1)) {
    const std::string prefix = narrow.substr(0, sep);
    if (prefix.empty() || IsDirectory(prefix)) continue;
    // result follows the last mkdir made, so it stays false when every prefix already existed.
    result = mkdir(prefix.c_str(), 0755) == 0;
  }
  return result;
}

namespace {

// The text of an open regular file, read up to limit bytes; kTooLarge when it holds more (it may grow
// after the size was taken).
BoundedRead ReadOpenFile(int fd, std::size_t limit, CString& text) {
  struct stat st;
  if (fstat(fd, &st) != 0) return BoundedRead::kUnreadable;
  if (S_ISDIR(st.st_mode)) return BoundedRead::kFolder;
  if (!S_ISREG(st.st_mode)) return BoundedRead::kNotAFile;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit) return BoundedRead::kTooLarge;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      // One byte past the size taken tells a file that grew meanwhile.
      if (bytes.size() >= limit) {
        char extra;
        const ssize_t n = read(fd, &extra, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return BoundedRead::kUnreadable;
        if (n > 0) return BoundedRead::kTooLarge;
        break;
      }
      // Below limit the buffer grows by at most 64 KiB whenever the size taken is filled: with
      // size 10 and limit 100 it grows to 100, and the next read's end of file stops the loop.
      bytes.resize(std::min(limit, bytes.size() + 65536));
    }
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return BoundedRead::kUnreadable;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  // A leading UTF-8 byte order mark is dropped before decoding.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  CString decoded;
  // Every byte is decoded, NUL included: a reader must see a damaged file as damaged, not as a shorter one.
  Utf8PtrToCString(bytes.data(), bytes.size(), &decoded);
  text = std::move(decoded);
  return BoundedRead::kRead;
}

BoundedRead ReadText(const CString& path, int followFlag, std::size_t limit, CString& text) {
  const std::string narrow = Utf16ToUtf8(path);
  if (narrow.empty()) return BoundedRead::kMissing;
  // followFlag O_NOFOLLOW makes a final symbolic link fail with ELOOP, reported as kLink; links
  // earlier in the path are still followed.
  const int fd = open(narrow.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | followFlag);
  if (fd < 0) {
    // ENOTDIR counts as missing, since a path through a plain file names nothing.
    if (errno == ENOENT || errno == ENOTDIR) return BoundedRead::kMissing;
    if (errno == ELOOP) return BoundedRead::kLink;
    // A pipe opened without blocking opens; a device without a driver behind it may not.
    if (errno == ENXIO || errno == ENODEV) return BoundedRead::kNotAFile;
    return BoundedRead::kUnreadable;
  }
  const BoundedRead result = ReadOpenFile(fd, limit, text);
  close(fd);
  return result;
}

}  // namespace

bool ReadTextFile(const CString& path, CString& text) {
  // No size bound and links followed; every result but kRead becomes false.
  return ReadText(path, 0, std::numeric_limits<std::size_t>::max(), text) == BoundedRead::kRead;
}

BoundedRead ReadBoundedTextFile(const CString& path, std::size_t maxBytes, CString& text) {
  return ReadText(path, O_NOFOLLOW, maxBytes, text);
}

BoundedRead ReadRecordFile(const CString& path, CString& text) {
  return ReadBoundedTextFile(path, kLargestRecordBytes, text);
}

bool WriteTextFile(const CString& path, const CString& text) {
  const std::string narrow = Utf16ToUtf8(path);
  if (narrow.empty()) return false;
  const auto sep = path.find_last_of(u'/');
  // sep > 0 skips the root of a path like "/f"; a missing parent folder is created before writing.
  if (sep != CString::npos && sep > 0) {
    const CString folder = path.substr(0, sep);
    if (!IsDirectory(Utf16ToUtf8(folder))) CreateDirectories(folder);
  }
  std::string bytes;
  Utf16ToUtf8CString(text.c_str(), &bytes);
  return platform::WriteFileAtomically(narrow, bytes, nullptr, 0644);
}

bool IsSymbolicLink(const CString& path) {
  struct stat st;
  return !path.empty() && lstat(Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// 0 stands both for an empty file and for a missing, unreadable or non-regular one.
int64_t QueryFileSize(const CString& path) {
  const int fd = OpenForReading(path);
  if (fd < 0) return 0;
  struct stat st;
  const int64_t size = fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  close(fd);
  return size;
}

bool ReadFileVersion(const CString& path, uint32_t& major, uint32_t& minor, uint32_t& build, uint32_t& revision) {
  const int fd = OpenForReading(path);
  if (fd < 0) return false;
  struct stat file_st, exe_st;
  // The file is the running launcher when device and inode match its executable, whatever path
  // reached it.
  const bool is_launcher = fstat(fd, &file_st) == 0 &&
                           stat(platform::ExecutablePath().c_str(), &exe_st) == 0 &&
                           file_st.st_dev == exe_st.st_dev && file_st.st_ino == exe_st.st_ino;
  close(fd);
  // Only then are the outputs set from QUOR_LAUNCHER_VERSION in major, minor, build, revision
  // order; otherwise they keep their passed values.
  if (is_launcher) {
    unsigned parts[4] = {};
    if (sscanf(QUOR_LAUNCHER_VERSION, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) == 4) {
      major = parts[0];
      minor = parts[1];
      build = parts[2];
      revision = parts[3];
    }
  }
  return true;
}

// Tests the folder holding path: "/a/b" tests "/a", "/b" the root, and a path without a separator
// gives false.
bool DirectoryExists(const std::u16string& path) {
  const auto sep = path.find_last_of(u"\\/");
  if (sep == std::u16string::npos) return false;
  return IsDirectory(sep == 0 ? std::string("/") : Utf16ToUtf8(path.substr(0, sep)));
}

bool CopyDirectoryRecursive(const std::u16string& source, const std::u16string& destination) {
  namespace fs = std::filesystem;
  const std::string from = Utf16ToUtf8(source);
  const std::string to = Utf16ToUtf8(destination);
  if (from.empty() || to.empty()) return false;
  // An existing destination is accepted, so the copy merges into it and overwrites same-named
  // files.
  if (mkdir(to.c_str(), 0755) != 0 && errno != EEXIST) return false;
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return false;
  // The first error stops the copy and leaves what was already copied in place.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::u16string name = Utf8ToUtf16(it->path().filename().string());
    if (name.empty()) return false;
    const std::u16string child_from = source + u"/" + name;
    const std::u16string child_to = destination + u"/" + name;
    // A link to a folder is not descended into (copy_file refuses it), so a link cycle cannot recurse.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      if (!CopyDirectoryRecursive(child_from, child_to)) return false;
    } else if (!fs::copy_file(Utf16ToUtf8(child_from), Utf16ToUtf8(child_to),
                              fs::copy_options::overwrite_existing, ec)) {
      return false;
    }
  }
  return !ec;
}

std::u16string PickFolderDialog(const std::u16string& initial) {
  platform::FolderPicker* picker = platform::CurrentFolderPicker();
  // Without a current picker the result is empty.
  if (picker == nullptr) return {};
  return Utf8ToUtf16(picker->PickFolder(Utf16ToUtf8(initial)));
}

std::u16string TodayDateString() {
  const time_t now = time(nullptr);
  struct tm local{};
  char text[32] = {};
  // Empty when the time cannot be converted or formatted.
  if (localtime_r(&now, &local) == nullptr || strftime(text, sizeof text, "%Y-%m-%d", &local) == 0) return {};
  return Utf8ToUtf16(text);
}
