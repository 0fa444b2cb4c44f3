// Small file and folder helpers shared by the download, resource and window code. Text files are UTF-8;
// a byte-order mark is skipped when reading and never written. Failures are reported by the result only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"

// False when the path is not a regular file that can be opened for reading; otherwise the file is deleted
// and the result is true, also when the deletion itself fails.
bool DeleteFileIfExists(const CString& path);

// After a file below folder was removed: its folder, then each folder above it up to (not including) folder,
// is removed while it is empty; the first that still holds anything (or is a link) ends it. Names use '/'.
void RemoveEmptiedFolders(const CString& folder, const CString& removedFile);

// Creates every missing folder of path ('/' separates), serialised process-wide. False when every folder
// already existed, otherwise whether the last creation attempted succeeded; false for an empty path.
bool CreateDirectories(const CString& path);

// The whole file decoded as UTF-8, ill-formed bytes becoming U+FFFD and NUL bytes U+0000. False when the path is empty or the
// file cannot be opened or read.
bool ReadTextFile(const CString& path, CString& text);

// What a bounded read of a text file found.
enum class BoundedRead {
  kRead,        // the text was read
  kMissing,     // no such file (or an empty path)
  kLink,        // a symbolic link, never read through
  kFolder,      // a folder
  kNotAFile,    // a pipe, socket or device
  kTooLarge,    // longer than the limit
  kUnreadable,  // anything else: no access, a read error
};
// Reads a regular file of at most maxBytes as ReadTextFile does, through one open that never blocks (a pipe
// put in place does not hold the caller) and never follows a link; the size is checked on that descriptor and
// the text read from it. text is left unchanged unless the result is kRead.
BoundedRead ReadBoundedTextFile(const CString& path, std::size_t maxBytes, CString& text);

// The launcher's records in a game root hold a manifest at most, and no manifest larger than this is taken
// from the CDN either: a larger file bearing a record's name is not one of them.
inline constexpr std::size_t kLargestRecordBytes = std::size_t{256} << 20;
// How every run reads a record: ReadBoundedTextFile within kLargestRecordBytes.
BoundedRead ReadRecordFile(const CString& path, CString& text);

// A record is read up to its last whole line: the length of text up to and including its last line end (CR
// or LF), 0 when it holds none. What follows is a line cut short (a crash or a full disk mid-write, a copy
// stopped part way) and names nothing, however much of it reads like a line. Text or bytes alike, so that
// the writer that appends to a record cuts it where every reader does.
template <class Char>
std::size_t WholeLinesLength(std::basic_string_view<Char> text) {
  for (std::size_t end = text.size(); end > 0; --end) {
    if (text[end - 1] == Char('\n') || text[end - 1] == Char('\r')) return end;
  }
  return 0;
}
inline std::size_t WholeLinesLength(const CString& text) { return WholeLinesLength(std::u16string_view(text)); }

// Writes text as UTF-8 (up to its first NUL), creating the file's folder chain when missing and replacing
// any previous content atomically (platform::AtomicFileWriter: a link at the path is replaced, never
// written through). False when the path is empty or the file cannot be written.
bool WriteTextFile(const CString& path, const CString& text);

// Whether the path's last component is a symbolic link (its target is not looked at).
bool IsSymbolicLink(const CString& path);

// Length of the file in bytes; 0 when the path is empty or the file cannot be opened.
int64_t QueryFileSize(const CString& path);

// The file version of an executable: the launcher's own executable reports the version it was built as;
// any other readable file has none and leaves the numbers unchanged (true); false when the file cannot be
// opened.
bool ReadFileVersion(const CString& path, uint32_t& major, uint32_t& minor, uint32_t& build, uint32_t& revision);

// True when the text before the path's last '\' or '/' is an existing folder.
bool DirectoryExists(const std::u16string& path);

// Copies the tree of source into destination (created one level deep when missing), replacing files of
// the same name and keeping others. False at the first entry that fails; what was copied stays.
bool CopyDirectoryRecursive(const std::u16string& source, const std::u16string& destination);

// Asks the installed folder chooser (platform::SetFolderPicker) for a folder, opened at initial when that
// is not empty; empty text on cancel, failure or when no chooser is installed. Blocks the calling thread.
std::u16string PickFolderDialog(const std::u16string& initial);

// Today's local date as "%Y-%m-%d".
std::u16string TodayDateString();
