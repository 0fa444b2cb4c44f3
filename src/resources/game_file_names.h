// What in a game root is the game's, for the uninstaller: the files the launcher's lists name below the game
// folder "game/", what the engine writes beside them (part files, pre-downloaded packages, files being unpacked
// or patched) and the launcher's own records at the root. Everything else in the root is the user's, however
// it got there: a folder registered by Locate or Change… may hold far more than the game.
//
// Names are paths below the game folder in the form resources::FolderKey gives them ('/'-separated). Pure
// functions but those that read a root's records or look into its game folder (IsUsersFileAtRecord,
// StartsALineOfTheGame, RemoveLaunchersRecord, ReadGameFileNames); any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "download/resource_config_info.h"
#include "resources/installed_list.h"
#include "resources/resource_serializer.h"

namespace resources {

// The launcher's records at the game root, by file name.
const std::vector<std::string>& LauncherRecordFiles();

// Whether text reads as a record of the kind parse accepts: the whole text, or one cut short by a crash, a
// full disk or a copy: its whole lines (WholeLinesLength), at least one of them, or, cut in its first line,
// what was written of that line, which startsLine accepts. A note that merely bears a record's name reads as
// none. parse returns whether the text is whole and names something; startsLine whether a line without its
// end is the start of a line of that kind.
bool ReadsAsRecord(const CString& text, const std::function<bool(const CString&)>& parse,
                   const std::function<bool(const CString&)>& startsLine);

// Whether line, a record's first line cut short (no line end), is what a cut left of a line the launcher
// wrote: what stands before its first "=" (the whole line without one) names a file of the game in root,
// however much of the rest was written. Every line the launcher writes starts with such a name, a file it
// fetched or the package of one; a note of the user's names none. A file of the game is a key of known, or a
// regular file below root's "game/" (never through a link), or the package of one ("<key>.t") there.
bool StartsALineOfTheGame(const CString& line, const CString& root, const KnownGameFiles& known);

// Whether an entry read from a manifest is of the game's shape: the launcher's manifests name files by their
// MD5 in hexadecimal; a note whose lines merely hold a "=" does not.
bool IsEntryOfTheGamesShape(const ResoureConfigInfo& entry);
// Whether text reads whole as a manifest of the game's shape that names at least one file.
bool ParsesAsManifest(const CString& text);

// Whether the file at path, which bears the name of one of the launcher's records (LauncherRecordFiles), is
// a file of the user's: a regular file that holds something and reads as no record of that name's kind,
// whole, cut short (in its first line too), torn by a crash or damaged (a manifest record is judged as
// ReadInstalledList judges the installed list). The one judge of every run and of the uninstaller: a run
// never takes such a file for its record (it is not read as one, not written into or over, and not
// removed), and the uninstaller leaves it. No file, an empty one (a record opened before its first line) and
// a link in its place (never read or written through) are none; a file larger than any record is the
// user's, and so is a pipe or a device at a manifest record's name. A record cut in its first line is judged
// by the game's files (StartsALineOfTheGame): known, when the caller holds the folder's list, else the list
// read here, and then only when the disk did not tell.
bool IsUsersFileAtRecord(const CString& path, const KnownGameFiles& known = {});
// The start of a run's refusal for files of the user's at records it reads or writes; the files' paths
// follow (JoinUsersFiles), and the page names them from there.
inline constexpr char16_t kUsersFileAtRecordText[] =
    u"a file of yours is named like a record of the launcher, move it: ";
// The paths of a refusal, one a line, in the order given.
CString JoinUsersFiles(const std::vector<CString>& paths);
// Deletes the record at path when it is the launcher's; a file of the user's of that name stays, and is
// logged.
void RemoveLaunchersRecord(const CString& path);

struct GameFileNames {
  std::set<CString> keys;      // files of the game: entries of the manifests and lists
  std::set<CString> packages;  // pre-downloaded packages as "prodownloadinfo.txt" names them
  // Every folder on the way to a key or package ("a", "a/b" for "a/b/c"): the only folders worth entering.
  std::set<CString> folders;

  void AddKey(const CString& key);
  void AddPackage(const CString& package);
  void AddEntries(const std::vector<ResoureConfigInfo>& entries);
};

// What the records of root name, and what they let the caller tell about the game's files.
struct RecordedGameFiles {
  GameFileNames names;
  // "version.txt" as it was read: the installed manifest, its entries in names; kRead only when it is the
  // launcher's whole list and names files, kDamaged for anything else of that name (ReadInstalledList tells
  // whether that is still the launcher's list, which records then holds).
  ResourceSerializer::ManifestFileState installed = ResourceSerializer::ManifestFileState::kMissing;
  // The records alone may not name all the game has on disk: no whole installed manifest, an unfinished run
  // ("cacheversion.txt"), or an installed manifest that lists only the empty files a first install writes
  // before its download. The configured version's manifest then names the rest.
  bool incomplete = true;
  // The records at the root that are the launcher's (LauncherRecordFiles names): regular files that are not
  // the user's (IsUsersFileAtRecord), and the installed list whenever a run takes it for the launcher's. A
  // file of such a name that is the user's stays.
  std::set<std::string> records;
};

// Reads every list the launcher keeps in root: "version.txt", the cache-version files, the pre-download's
// plan, list and next version's manifest, each as every run reads it (up to its last whole line). A list
// that cannot be read adds nothing; one cut short is still the launcher's record. entriesRead, when given,
// counts the lists' entries as they are read (ResourceSerializer::ReadManifestFile).
RecordedGameFiles ReadGameFileNames(const CString& root, std::atomic<uint64_t>* entriesRead = nullptr);

// Whether name (below the game folder) is the game's: a key, a package, a part file or package the engine
// writes under a key (IsEnginePartName), or a key's file being unpacked (".unpacking") or patched (".merge").
bool IsGameFileName(const CString& name, const GameFileNames& names);

}  // namespace resources
