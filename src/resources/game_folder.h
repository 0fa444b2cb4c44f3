// What a game root holds, read from the root itself: its installed list ("version.txt") is the version it
// holds, whatever version the launcher last installed elsewhere. A copy of an older install, located, is that
// older version; its files are whole when they match its own list, and it is another version than the
// configured one when that list is not the configured version's manifest.
//
// The list names no version. The launcher remembers, for every manifest it was served, a digest of the lines
// a list of that manifest holds, with the version's name; a list whose digest is one of them holds that
// version. A list of a manifest the launcher never saw holds a version it cannot name.
//
// Any thread.
#pragma once

#include <cstdint>
#include <utility>

#include "base/text.h"
#include "download/resource_config_info.h"
#include "resources/resource_file_helpers.h"

namespace resources {

// What a folder's list is against its files and against the configured version's manifest.
enum class FolderHolds {
  kWhole,           // the configured version's list, every file on disk as it names it
  kDamaged,         // the configured version's list, with files missing or other than it names: the repair
  kAnotherVersion,  // a list that is not the configured version's manifest: the update, which makes it so
};

// Whether list names exactly the files of manifest, each with the manifest's MD5 and size.
bool ListIsManifest(const ResourceConfigMap& list, const ResourceConfigMap& manifest);

class GameFolder {
 public:
  explicit GameFolder(CString root) : m_root(std::move(root)) {}

  // The version the root's installed list holds; empty when there is no whole list of the launcher's, or
  // one of a manifest the launcher was never served. Reads the list only when it changed since the last
  // look at it (a run's start looks at it already).
  CString Version() const;

  // The version a list already read holds (as Version, without reading it again), by its ListDigest.
  static CString VersionOfList(uint64_t digest);

  // Tells what a run's start read at root's list (stamped as its file was then, digest its ListDigest): a
  // look that finds the file as it was need not read a large list again.
  static void SawList(const CString& root, const detail::FileStamp& stamp, uint64_t digest);

  // Remembers that the root's list, just written whole by an install of version (a package install, say),
  // is version's.
  void LearnHeldVersion(const CString& version) const;

  // Remembers that manifest is version's: a list of it holds that version from now on.
  static void LearnManifest(const ResourceConfigMap& manifest, const CString& version);

 private:
  CString m_root;
};

}  // namespace resources
