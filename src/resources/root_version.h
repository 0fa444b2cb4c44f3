// What a game root holds: its installed list ("version.txt") is the version it holds, whatever version the
// launcher last installed elsewhere. A copy of an older install, located, is that older version; its files are
// whole when they match its own list, and it is another version than the configured one when that list is not
// the configured version's manifest.
//
// The list names no version. The launcher remembers, for every manifest it was served, a digest of the lines
// a list of that manifest holds, with the version's name; a list whose digest is one of them holds that
// version. A list of a manifest the launcher never saw holds a version it cannot name.
//
// A large game's list is megabytes: only the runs read it, on their own threads, and each run that reads or
// writes it tells here what it found or wrote. The window asks here and never reads the list itself; until a
// run of this process has looked at a root's list as it is now, what the root holds is not known.
//
// Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "base/text.h"
#include "download/resource_config_info.h"
#include "resources/installed_list.h"

namespace resources {

// What a folder's list is against its files and against the configured version's manifest.
enum class FolderHolds {
  kWhole,           // the configured version's list, every file on disk as it names it
  kDamaged,         // the configured version's list, with files missing or other than it names: the repair
  kAnotherVersion,  // a list that is not the configured version's manifest: the update, which makes it so
};

// Whether a root whose list is of kind and lists files (or not) holds an installed game, for every reader that
// asks: the launcher's list, damaged (which its repair mends) or whole with files. An empty list, a note of
// the user's and no list hold none.
bool HoldsInstalledGame(InstalledListKind kind, bool listsFiles);

class RootVersion {
 public:
  explicit RootVersion(CString root) : m_root(std::move(root)) {}

  // The version the root's list held when a run last read or wrote it: empty when it was no whole list of the
  // launcher's with files, or one of a manifest the launcher was never served, or there is no list; none while
  // no run has looked, or the file changed since.
  std::optional<CString> Version() const;

  // Whether the root holds an installed game (HoldsInstalledGame), known as Version is.
  std::optional<bool> HoldsGame() const;

  // A run read the root's list (of kind), or wrote it whole: filesDigest is the ListDigest of the files a whole
  // list names; none when it names none. Called once the file is as the run read or left it.
  void Found(InstalledListKind kind, std::optional<uint64_t> filesDigest) const;
  // A run wrote list whole as the root's list: Found, with what it wrote.
  void Wrote(const ResourceConfigMap& list) const;

  // Remembers that the list a run last wrote whole at root (a package install's, say) is version's. Reads
  // nothing: a list that is not as a run last read or wrote it teaches nothing.
  void LearnHeldVersion(const CString& version) const;

  // Remembers that manifest is version's: a list of it holds that version from now on.
  static void LearnManifest(const ResourceConfigMap& manifest, const CString& version);

 private:
  CString m_root;
};

}  // namespace resources
