#include "resources/installed_list.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/file_helpers.h"
#include "resources/game_file_names.h"
#include "resources/resource_serializer.h"

namespace resources {

namespace {

bool ParsesAsList(const CString& text) {
  std::vector<ResoureConfigInfo> entries;
  return ResourceSerializer::ParseManifestText(text, &entries) && !entries.empty() &&
         std::all_of(entries.begin(), entries.end(), &IsEntryOfTheGamesShape);
}

// Whether text, which does not read whole as a list, is what is left of one.
bool IsWhatIsLeftOfAList(const CString& text) {
  // Cut short: its complete lines still read as a list.
  if (ReadsAsRecord(text, &ParsesAsList)) return true;
  // Bytes overwritten inside it leave the list's own lines around them. Most of the first lines must be the
  // list's: damage lets the repair write over the file and the uninstall remove it, and a note of the user's
  // may hold a line or two of a digest's shape among its own. The last line may be cut, and is not looked at.
  constexpr int kLinesLookedAt = 16;
  int looked = 0;
  int listLines = 0;
  for (std::size_t start = 0; start < text.size() && looked < kLinesLookedAt;) {
    const std::size_t end = text.find_first_of(u"\r\n", start);
    if (end == CString::npos) break;
    if (end > start) {
      ++looked;
      if (ParsesAsList(text.substr(start, end - start))) ++listLines;
    }
    start = end + 1;
  }
  return 2 * listLines > looked;
}

bool Exists(const CString& path) {
  struct stat st {};
  return ::lstat(Utf16ToUtf8(path).c_str(), &st) == 0;
}

}  // namespace

bool IsLaunchersList(InstalledListKind kind) {
  return kind == InstalledListKind::kWhole || kind == InstalledListKind::kDamaged;
}

InstalledListKind ReadInstalledList(const CString& path, std::vector<ResoureConfigInfo>* entries,
                                    std::atomic<uint64_t>* entriesRead) {
  struct stat st {};
  if (::lstat(Utf16ToUtf8(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return InstalledListKind::kMissing;
  // The launcher writes a regular file there. A link is never read through, nor a pipe or a device read at
  // all; the repair's write replaces what stands in the list's place, the target of a link untouched.
  if (!S_ISREG(st.st_mode)) return InstalledListKind::kDamaged;
  std::vector<ResoureConfigInfo> read;
  // An empty file, or one of line ends alone, is a list of nothing: nothing is installed by it, and nothing of
  // anyone's is lost when a run writes over it or the uninstall removes it.
  if (ResourceSerializer::ReadManifestFile(path, &read, entriesRead) == ResourceSerializer::ManifestFileState::kRead &&
      std::all_of(read.begin(), read.end(), &IsEntryOfTheGamesShape)) {
    if (entries)
      entries->insert(entries->end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return InstalledListKind::kWhole;
  }
  read = {};
  CString text;
  // Gone since it was looked at, or not to be read: no list to go by either way.
  if (!ReadTextFile(path, text)) return Exists(path) ? InstalledListKind::kUsersFile : InstalledListKind::kMissing;
  return IsWhatIsLeftOfAList(text) ? InstalledListKind::kDamaged : InstalledListKind::kUsersFile;
}

}  // namespace resources
