/*
 * Reads the running executable's file version and formats it as dotted text.
 */
#include "services/launcher_version.h"

#include "core/file_helpers.h"
#include "core/folders.h"

namespace services {

std::array<uint32_t, 4> ReadLauncherVersion() {
  uint32_t major = 0, minor = 0, build = 0, revision = 0;
  // All four are reset when the read fails, whatever ReadFileVersion left in them.
  if (!ReadFileVersion(GetModuleFilePath(), major, minor, build, revision)) major = minor = build = revision = 0;
  return {major, minor, build, revision};
}

std::string LauncherVersionText() {
  const auto v = ReadLauncherVersion();
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

}  // namespace services
