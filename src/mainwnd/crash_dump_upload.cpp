/*
 * Decides what a crash-dump upload and an offline launcher need. The object key is built from the
 * launcher version and the dump's file name. A dump path is accepted only directly inside the data
 * folder's "dump" folder. The offline game state depends on whether the game's executable exists.
 */
#include "mainwnd/crash_dump_upload.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "core/folders.h"
#include "mainwnd/game_command.h"
#include "mainwnd/game_state.h"

namespace mainwnd {

std::string CrashObjectKey(const std::string& launcherVersion, const std::u16string& dumpPath) {
  return "crash/" + launcherVersion + "/" + Utf16ToUtf8(GetFileNameFromPath(dumpPath));
}

bool IsInDumpFolder(const std::u16string& dumpPath, const std::u16string& dataFolder) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path file(Utf16ToUtf8(dumpPath));
  // symlink_status does not follow links, so a link in the dump's place is refused even when it
  // points at a regular file.
  if (!file.is_absolute() || !fs::is_regular_file(fs::symlink_status(file, error))) return false;
  const fs::path folder = fs::canonical(file.parent_path(), error);
  if (error) return false;
  const fs::path dumps = fs::canonical(fs::path(Utf16ToUtf8(dataFolder)) / "dump", error);
  // Both sides are canonical, so a path through a linked folder still matches the real dump
  // folder.
  return !error && folder == dumps;
}

int OfflineGameState(const std::u16string& root, const std::u16string& processName) {
  if (!IsPlainFileName(processName)) return kGameOfflineFilesMissing;
  struct stat info {};
  const std::string path = Utf16ToUtf8(GameFolder(root) + processName);
  // A directory with that name, or any stat failure, counts as missing.
  const bool present = ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
  return present ? kGameManifestUnavailable : kGameOfflineFilesMissing;
}

}  // namespace mainwnd
