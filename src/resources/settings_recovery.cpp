#include "resources/settings_recovery.h"

#include <filesystem>
#include <system_error>

#include "core/cache_file.h"
#include "core/log.h"
#include "platform/registry_store.h"

namespace resources {

namespace {

// The records a game root keeps of its files: the installed manifest, or the files an unfinished first
// download has completed. A folder the game was moved away from holds neither.
bool HoldsGameRecords(const CString& root) {
  std::error_code error;
  for (const char16_t* record : {u"/version.txt", u"/cacheversion.txt"}) {
    if (std::filesystem::is_regular_file(std::filesystem::path(Utf16ToUtf8(root + record)), error)) return true;
  }
  return false;
}

}  // namespace

std::optional<SettingsReset> RecoverDamagedSettings() {
  SettingsReset reset;
  if (CacheFile::CheckSettingsFile(&reset.damaged_copy) != CacheFile::SettingsFileCheck::kReset) return std::nullopt;
  CString kept;
  if (CacheFile::ReadJsonValue(u"game_path", kept)) return reset;
  CString registered;
  if (platform::RegistryStore::CurrentUser().GetString(kLauncherRegistryKey, u"GamePath", &registered) !=
          platform::RegistryStore::Status::kOk ||
      registered.empty()) {
    LOG(INFO) << "settings reset, no game folder registered";
    return reset;
  }
  if (!HoldsGameRecords(registered)) {
    LOG(INFO) << "settings reset, the registered game folder holds no game: " << registered;
    return reset;
  }
  CacheFile::WriteGamePath(registered);
  LOG(INFO) << "settings reset, game folder recovered: " << registered;
  return reset;
}

}  // namespace resources
