// The settings file: one JSON object of string values in the data folder, read key by key by typed
// readers. The input is the file's content; the data folder is a private temporary folder.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "core/cache_file.h"
#include "fuzz_support.h"

namespace {

std::string g_folder;
std::string g_settingsPath;

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SilenceLog();
  std::string folder = (std::filesystem::temp_directory_path() / "quor-settings-fuzz-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) abort();
  g_folder = folder;
  atexit(RemoveFolder);
  setenv("HOME", folder.c_str(), 1);
  setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  g_settingsPath = Utf16ToUtf8(CacheFile::CacheFilePath());
  std::filesystem::create_directories(std::filesystem::path(g_settingsPath).parent_path());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  {
    std::ofstream out(g_settingsPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::u16string value;
  CacheFile::ReadJsonValue(u"game_path", value);
  CacheFile::ReadLanguageCache();
  CacheFile::ReadDownloadStatus();
  CacheFile::ReadCheckStatus();
  CacheFile::ReadSpeedLimitSize();
  CacheFile::ReadGameSize();
  CacheFile::ReadGameInstallVer();
  CacheFile::ReadPreDownloadInstallation();
  return 0;
}
