#include "resources/installed_files_look.h"

#include <optional>
#include <vector>

#include "core/memory_release.h"
#include "core/safe_path.h"
#include "resources/record_files.h"
#include "resources/resource_comparison.h"

namespace resources {

namespace {

InstalledFilesLook Look(const CString& root, const std::atomic<bool>& stop) {
  InstalledFilesLook look;
  std::vector<ResoureConfigInfo> entries;
  look.list = ReadInstalledList(root + kVersionRecord, &entries);
  const std::optional<CString> gameFolder = root + kGameFolder + u"/";
  for (const ResoureConfigInfo& entry : entries) {
    if (stop.load()) break;
    // An entry no run would take in names no file of the game.
    if (!IsSafeRelativePath(entry.path)) continue;
    if (!IsLocalFileValid(gameFolder, entry)) ++look.missing;
  }
  return look;
}

}  // namespace

InstalledFilesLook LookAtInstalledFiles(const CString& root, const std::atomic<bool>& stop) {
  const InstalledFilesLook look = Look(root, stop);
  // A large game's list is let go here, on the thread that read it.
  ReturnFreedMemory();
  return look;
}

}  // namespace resources
