#include "resources/settings_recovery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/folders.h"
#include "platform/registry_store.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// A settings file cut before its "game_path": the folder comes back from the registry value only while that
// folder still holds the game's records (a folder the game was moved away from does not).
TEST(SettingsRecoveryTest, TheRegisteredGameFolderComesBackWhileItHoldsTheGame) {
  struct Row {
    const char* name;
    const char* settings;  // the damaged text
    const char* record;    // a record written in the registered folder, nullptr for none
    bool registered;       // "GamePath" is set
    const char* expected;  // "game_path" afterwards, "" when absent; "@" stands for the registered folder
  };
  const Row rows[] = {
      {"installed game", "{\"language\" : \"en-us\",\n  \"game_in", "version.txt", true, "@"},
      {"unfinished first download", "{\"language\" : \"en", "cacheversion.txt", true, "@"},
      {"folder the game left", "{\"language\" : \"en", nullptr, true, ""},
      {"nothing registered", "", "version.txt", false, ""},
      {"folder kept before the cut", "{\"game_path\" : \"/elsewhere\",\n  \"lang", "version.txt", true,
       "/elsewhere"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::IsolatedHome home;
    const fs::path data = Utf16ToUtf8(GetAppDataFolder());
    fs::create_directories(data);
    const fs::path folder = home.dir().path() / "Games" / "Ostralin";
    fs::create_directories(folder);
    if (row.record != nullptr) testsupport::WriteFile(folder / row.record, "game\\a.bin=0CC175B9C0F1B6A831C399E269772661=1\r\n");
    if (row.registered) {
      ASSERT_EQ(platform::RegistryStore::CurrentUser().SetString(kLauncherRegistryKey, u"GamePath",
                                                                 Utf8ToUtf16(folder.string())),
                platform::RegistryStore::Status::kOk);
    }
    testsupport::WriteFile(Utf16ToUtf8(CacheFile::CacheFilePath()), row.settings);

    const std::optional<resources::SettingsReset> reset = resources::RecoverDamagedSettings();
    ASSERT_TRUE(reset.has_value());
    EXPECT_EQ(reset->damaged_copy.empty(), std::string(row.settings).empty());
    std::u16string path;
    const bool stored = CacheFile::ReadJsonValue(u"game_path", path);
    const std::string expected = std::string(row.expected) == "@" ? folder.string() : row.expected;
    EXPECT_EQ(stored, !expected.empty());
    EXPECT_EQ(Utf16ToUtf8(path), expected);
    EXPECT_FALSE(resources::RecoverDamagedSettings().has_value()) << "a whole file is no reset";
  }
}

}  // namespace
