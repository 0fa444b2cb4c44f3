#include "resources/installed_list.h"

#include <algorithm>

#include "core/file_helpers.h"
#include "resources/game_file_names.h"
#include "resources/record_files.h"
#include "resources/resource_serializer.h"

namespace resources {

namespace {

// Whether text, which does not read whole as a list, is what is left of one; root holds it.
bool IsWhatIsLeftOfAList(const CString& text, const CString& root, const KnownGameFiles& known) {
  // Cut short: its complete lines still read as a list, or what was written of its first line names a file of
  // the game.
  const auto startsLine = [&](const CString& line) { return StartsALineOfTheGame(line, root, known); };
  if (ReadsAsRecord(text, &ParsesAsManifest, startsLine)) return true;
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
      if (ParsesAsManifest(text.substr(start, end - start))) ++listLines;
    }
    start = end + 1;
  }
  return 2 * listLines > looked;
}

}  // namespace

bool IsLaunchersList(InstalledListKind kind) {
  return kind == InstalledListKind::kWhole || kind == InstalledListKind::kDamaged;
}

InstalledListKind ReadInstalledList(const CString& path, std::vector<ResoureConfigInfo>* entries,
                                    std::atomic<uint64_t>* entriesRead, const KnownGameFiles& known,
                                    std::atomic<uint64_t>* bytesRead) {
  // One bounded read judges the file (ReadRecordFile): a link is never read through, a pipe never waited on,
  // and a file larger than any list never read at all.
  CString text;
  switch (ReadRecordFile(path, text)) {
    case BoundedRead::kRead:
      break;
    case BoundedRead::kMissing:
    case BoundedRead::kFolder:
      return InstalledListKind::kMissing;
    case BoundedRead::kLink:
      // The launcher writes a regular file there: the repair's write replaces the link, its target untouched.
      return InstalledListKind::kDamaged;
    case BoundedRead::kNotAFile:
    case BoundedRead::kTooLarge:
    case BoundedRead::kUnreadable:
      // A pipe, a device, a file larger than any list or one not to be read: not one the launcher wrote.
      return InstalledListKind::kUsersFile;
  }
  std::vector<ResoureConfigInfo> read;
  // The list is written whole, its last line with its end: a last line without one was cut short, names
  // nothing (what was written of it may read as an entry of another size), and leaves the list damaged.
  const bool cutShort = text.find_first_not_of(u" \t\v\f", WholeLinesLength(text)) != CString::npos;
  // An empty file, or one of line ends alone, is a list of nothing: nothing is installed by it, and nothing of
  // anyone's is lost when a run writes over it or the uninstall removes it.
  if (!cutShort && ResourceSerializer::ParseManifestText(text, &read, entriesRead, bytesRead) &&
      std::all_of(read.begin(), read.end(), &IsEntryOfTheGamesShape)) {
    if (entries)
      entries->insert(entries->end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return InstalledListKind::kWhole;
  }
  read = {};
  return IsWhatIsLeftOfAList(text, RootOfRecord(path), known) ? InstalledListKind::kDamaged
                                                               : InstalledListKind::kUsersFile;
}

}  // namespace resources
