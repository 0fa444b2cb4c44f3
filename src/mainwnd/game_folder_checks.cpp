/*
 * Answers file-system questions about a game root through std::filesystem, converting the UTF-16
 * paths to UTF-8. The error_code overloads turn a failed read into false, 0 or an empty root
 * instead of an exception. InstallationRootOf builds on FolderHoldsGameClient.
 */
#include "mainwnd/game_folder_checks.h"

#include <filesystem>

#include "base/text.h"
#include "platform/ascii.h"
#include "platform/drives.h"
#include "resources/game_file_names.h"

namespace mainwnd {
namespace fs = std::filesystem;

uint64_t FreeBytesNear(const std::u16string& path) {
  std::error_code error;
  fs::path probe = fs::path(Utf16ToUtf8(path));
  // A relative path gives 0 at once, so the walk below climbs only absolute paths and stops at the
  // root, whose parent is itself.
  if (!probe.is_absolute()) return 0;
  // For example, "/mnt/x/new/sub" where only "/mnt/x" exists climbs twice and asks about "/mnt/x".
  while (!fs::exists(probe, error)) {
    fs::path parent = probe.parent_path();
    if (parent == probe) break;
    probe = parent;
  }
  uint64_t free_bytes = 0;
  if (!platform::Drives().FreeBytes(probe.string(), &free_bytes)) return 0;
  return free_bytes;
}

bool FolderHoldsGameClient(const std::u16string& folder, const std::u16string& process_name) {
  if (process_name.empty()) return false;
  const std::string name = Utf16ToUtf8(process_name);
  std::error_code error;
  for (fs::directory_iterator it(fs::path(Utf16ToUtf8(folder)) / "game", error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_directory(error)) continue;
    if (platform::EqualsIgnoreAsciiCase(it->path().filename().string(), name)) return true;
  }
  return false;
}

std::u16string InstallationRootOf(const std::u16string& picked, const std::u16string& process_name) {
  if (FolderHoldsGameClient(picked, process_name)) return picked;
  fs::path folder = fs::path(Utf16ToUtf8(picked));
  if (!folder.has_filename()) folder = folder.parent_path();  // picked with a trailing separator
  const fs::path above = folder.parent_path();
  // Only a folder named exactly "game" that has a parent is climbed. For example, "/opt/x/game/"
  // becomes "/opt/x", which must then hold the client itself.
  if (folder.filename() != "game" || above.empty() || above == folder) return std::u16string();
  const std::u16string root = Utf8ToUtf16(above.string());
  return FolderHoldsGameClient(root, process_name) ? root : std::u16string();
}

bool GameFolderHoldsFiles(const std::u16string& folder) {
  const fs::path game = fs::path(Utf16ToUtf8(folder)) / "game";
  std::error_code error;
  // symlink_status makes a link named "game" count as not a folder, even when it points to one.
  if (!fs::is_directory(fs::symlink_status(game, error))) return false;
  const fs::directory_iterator it(game, error);
  // A fresh iterator equals the end iterator only for an empty folder; an error opening the folder
  // also answers false.
  return !error && it != fs::directory_iterator();
}

bool RecordsNameGameFiles(const std::u16string& folder) {
  const resources::RecordedGameFiles recorded = resources::ReadGameFileNames(folder);
  return !recorded.names.keys.empty() || !recorded.names.packages.empty();
}

}  // namespace mainwnd
