#include "resources/settings_recovery.h"

#include <vector>

#include "core/cache_file.h"
#include "core/log.h"
#include "download/resource_config_info.h"
#include "resources/game_root.h"
#include "resources/installed_list.h"
#include "resources/record_files.h"
#include "resources/resource_serializer.h"

namespace resources {

namespace {

// Whether root holds an installed game: a root a run may use, whose installed list "version.txt" is the
// launcher's, whole, and lists files (a link, even to a list, is no record of this root). A folder the game
// was moved or uninstalled from, or an unfinished first download, holds none.
bool HoldsInstalledGame(const CString& root) {
  if (!IsAllowedGameRoot(root)) return false;
  std::vector<ResoureConfigInfo> entries;
  return ReadInstalledList(root + resources::kVersionRecord, &entries) == InstalledListKind::kWhole && !entries.empty();
}

}  // namespace

std::optional<SettingsReset> RecoverDamagedSettings() {
  SettingsReset reset;
  if (CacheFile::CheckSettingsFile(&reset.damaged_copy) != CacheFile::SettingsFileCheck::kReset) return std::nullopt;
  CString kept;
  if (CacheFile::ReadJsonValue(u"game_path", kept)) return reset;
  const CString registered = CacheFile::ReadRegisteredGamePath();
  if (registered.empty()) {
    LOG(INFO) << "settings reset, no game folder registered";
    return reset;
  }
  if (!HoldsInstalledGame(registered)) {
    LOG(INFO) << "settings reset, the registered game folder holds no installed game: " << registered;
    return reset;
  }
  CacheFile::WriteGamePath(registered);
  LOG(INFO) << "settings reset, game folder recovered: " << registered;
  return reset;
}

}  // namespace resources
