// Manifest files: the text format every manifest shares (the CDN manifest, "version.txt",
// "preversion.txt" and the cache-version files), its reader and its two writers, and the reader of the
// diff manifest "diff.json". Nothing here keeps state or takes a lock; callers serialise access to one
// file.
//
// A manifest line is path=MD5[=folder=offset[=length[=size]]] or path=MD5=size; lines end in CR LF when
// written, CR or LF when read. A text is read whole or not at all: a NUL character, a line that is not of
// that form (a single field, a field of white space, a number that is not a whole 64-bit number) refuses
// it, so damage never reads as a shorter manifest. Blank lines carry nothing. Writers replace the target
// through a temporary file of a new name beside it (platform::AtomicFileWriter), so a reader or a crash
// sees the old manifest or the new one, never a part of one, and nothing planted in the folder is written
// through.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "download/resource_config_info.h"
#include "platform/atomic_file.h"

namespace ResourceSerializer {

// Appends the entries of the manifest text to *list (not emptied first). False, with a log line naming the
// damage and the list untouched, when the text is not a whole manifest. entriesRead as for ReadManifestFile;
// bytesRead, when given, grows likewise by the characters of the text read so far.
bool ParseManifestText(CString text, std::vector<ResoureConfigInfo>* list,
                       std::atomic<uint64_t>* entriesRead = nullptr, std::atomic<uint64_t>* bytesRead = nullptr);

// What reading a manifest file found.
enum class ManifestFileState {
  kRead,     // the entries were appended
  kMissing,  // no file, or it cannot be read: callers treat this as an empty manifest
  kDamaged,  // the file is there but is no whole manifest: nothing was appended
};
// A file is read up to its last whole line (WholeLinesLength): a last line without its end, as a crash or a
// full disk leaves one being appended, names nothing. entriesRead, when given, grows by the entries read so
// far while the file is parsed (another thread may show it); it grows also for a file found damaged later on,
// which appends nothing.
ManifestFileState ReadManifestFile(const CString& path, std::vector<ResoureConfigInfo>* list,
                                   std::atomic<uint64_t>* entriesRead = nullptr);

// False when list is null, the file cannot be read or is damaged; otherwise the entries are appended.
bool ReadResourceConfigFile(CString path, std::vector<ResoureConfigInfo>* list);

// Replaces the file at path with one path=MD5=size line per entry, in map order. False, and the target
// untouched, when the map is empty or any step fails; no temporary file is left behind either way.
bool WriteManifestFile(const CString& path, const ResourceConfigMap& infos);

// As WriteManifestFile with the lines of first, then those of second; false only when both are empty.
bool WriteMergedManifestFile(const CString& path, const ResourceConfigMap& first, const ResourceConfigMap& second);

// Reads the element of "diff.json" whose "oldVer" is installedVersion into *list. Fields the diff does not
// give come from cdnInfos, the full CDN manifest of the run. False when the text is not a diff manifest,
// holds no element for the installed version, or holds values of the wrong type (the caller then falls
// back to the full manifest).
bool ParseDiffManifestJson(std::string installedVersion, std::string jsonText, std::vector<ResoureConfigInfo>* list,
                           const ResourceConfigMap& cdnInfos);

// Strict UTF-8 to UTF-16: empty for empty or malformed input.
CString Utf8ToCString(const std::string& text);

// The writer both manifest writers share: the temporary file, a 1 MiB output buffer and the final move.
class ManifestFileWriter {
 public:
  static constexpr std::size_t kBufferSize = 1048576;

  explicit ManifestFileWriter(const CString& target);
  // Closes the temporary file and deletes it unless Commit succeeded.
  ~ManifestFileWriter();
  ManifestFileWriter(const ManifestFileWriter&) = delete;
  ManifestFileWriter& operator=(const ManifestFileWriter&) = delete;

  bool IsOpen() const { return m_file.IsOpen(); }
  // Appends one line; flushes when the buffer is full. False when that flush failed.
  bool WriteEntry(const ResoureConfigInfo& info);
  // Writes the whole buffer out; false when a write fails or makes no progress.
  bool Flush();
  // Flushes, closes and moves the temporary file over the target. True only when all of that worked.
  bool Commit();

 private:
  platform::AtomicFileWriter m_file;
  std::string m_buffer;
};

}  // namespace ResourceSerializer
