#include "resources/settings_recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/folders.h"
#include "engine_idle.h"
#include "platform/folder_picker.h"
#include "resources/resource_manager.h"
#include "resources/uninstall_game.h"
#include "temp_dir.h"
#include "test_files.h"
#include "wait_until.h"
#include "window_test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kManifest[] = "game\\a.bin=0CC175B9C0F1B6A831C399E269772661=1\r\n";

// What the registered folder holds.
enum class Record {
  kNone,
  kManifest,          // the installed manifest "version.txt"
  kCacheVersionOnly,  // the record of an unfinished first download
  kLinkedManifest,    // "version.txt" is a link to a whole manifest elsewhere
  kPlainText,         // "version.txt" holds text that is no manifest
  kUsersNote,         // "version.txt" is a note of the user's whose lines hold a "="
};

// What the user did after the game was installed in the registered folder, before the settings broke.
enum class Since {
  kNothing,
  kLocatedACopy,       // "Locate installed game" adopted a copy in another folder
  kChoseANewFolder,    // the game folder was changed to a new, empty one
  kUninstallStopped,   // an uninstall, quit as it began: the folder's files are all still there
};

// What takes the settings file's place.
enum class Damage { kText, kEmptyFolder, kDanglingLink };

// A damaged settings file: the game folder comes back from the registry value only while that folder holds
// the installed game's own manifest, and the value follows the game wherever the user took it.
TEST(SettingsRecoveryTest, TheRegisteredGameFolderComesBackWhileItHoldsTheGame) {
  struct Row {
    const char* name;
    Damage damage;
    const char* settings;  // the damaged text (Damage::kText)
    Record record;
    bool registered;       // "GamePath" names the folder the game was installed in
    Since since;
    // "game_path" afterwards, "" when absent; "@" stands for the installed folder, "copy" for the located one
    const char* expected;
  };
  const char* cut = "{\"language\" : \"en-us\",\n  \"game_in";
  const Row rows[] = {
      {"installed game", Damage::kText, cut, Record::kManifest, true, Since::kNothing, "@"},
      {"unfinished first download", Damage::kText, cut, Record::kCacheVersionOnly, true, Since::kNothing, ""},
      {"folder the game left", Damage::kText, cut, Record::kNone, true, Since::kNothing, ""},
      {"nothing registered", Damage::kText, "", Record::kManifest, false, Since::kNothing, ""},
      {"folder kept before the cut", Damage::kText, "{\"game_path\" : \"/elsewhere\",\n  \"lang", Record::kManifest,
       true, Since::kNothing, "/elsewhere"},
      {"a number in place of the folder", Damage::kText, "{\"game_path\": 5, \"language\": \"en-us\"}",
       Record::kManifest, true, Since::kNothing, "@"},
      {"an empty folder in place of the file", Damage::kEmptyFolder, "", Record::kManifest, true, Since::kNothing,
       "@"},
      {"a link to a missing file in place of the file", Damage::kDanglingLink, "", Record::kManifest, true,
       Since::kNothing, "@"},
      {"a linked version.txt", Damage::kText, cut, Record::kLinkedManifest, true, Since::kNothing, ""},
      {"a plain-text version.txt", Damage::kText, cut, Record::kPlainText, true, Since::kNothing, ""},
      {"a note of the user's as version.txt", Damage::kText, cut, Record::kUsersNote, true, Since::kNothing, ""},
      {"after a Locate the registered folder is the new one", Damage::kText, cut, Record::kManifest, true,
       Since::kLocatedACopy, "copy"},
      {"after a new folder was chosen the old one is not taken", Damage::kText, cut, Record::kManifest, true,
       Since::kChoseANewFolder, ""},
      {"an uninstalled game's folder is not taken", Damage::kText, cut, Record::kManifest, true,
       Since::kUninstallStopped, ""},
  };
  toolkit::MainLoopThread main;
  main.Start();
  main.WaitUntilRegistered();
  windowtest::FixedDrives drives;
  platform::ScriptedFolderPicker picker;
  platform::SetFolderPicker(&picker);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::IsolatedHome home;
    SetDataFolderProductName(kProductName);
    const fs::path data = Utf16ToUtf8(GetAppDataFolder());
    fs::create_directories(data);
    const fs::path folder = home.dir().path() / "Games" / "Ostralin";
    const fs::path copy = home.dir().path() / "Copy" / "Ostralin";
    for (const fs::path& root : {folder, copy}) testsupport::WriteFile(root / "game" / "Game.bin", "client");
    testsupport::WriteFile(copy / "version.txt", kManifest);
    switch (row.record) {
      case Record::kNone: break;
      case Record::kManifest: testsupport::WriteFile(folder / "version.txt", kManifest); break;
      case Record::kCacheVersionOnly: testsupport::WriteFile(folder / "cacheversion.txt", kManifest); break;
      case Record::kLinkedManifest: fs::create_symlink(copy / "version.txt", folder / "version.txt"); break;
      case Record::kPlainText: testsupport::WriteFile(folder / "version.txt", "1.0.0\n"); break;
      case Record::kUsersNote: testsupport::WriteFile(folder / "version.txt", "level 3 = done\n"); break;
    }
    CacheFile::WriteGamePath(Utf8ToUtf16(folder.string()));
    if (row.registered) CacheFile::WriteRegisteredGamePath(Utf8ToUtf16(folder.string()));

    switch (row.since) {
      case Since::kNothing: break;
      case Since::kLocatedACopy:
      case Since::kChoseANewFolder: {
        MainWnd::Environment env;
        env.tick_interval = 0ms;
        auto wnd = std::make_unique<MainWnd>(env);
        windowtest::RunOnMain([&] { wnd->SetGameProcessNameForTest(u"Game.bin"); });
        if (row.since == Since::kLocatedACopy) {
          picker.AddAnswer(copy.string());
          EXPECT_NE(windowtest::CallPageFunction(*wnd, &MainWnd::ManualLocate, "{}").json.find("\"ret\":1"),
                    std::string::npos);
        } else {
          picker.AddAnswer((home.dir().path() / "New").string());
          EXPECT_FALSE(windowtest::CallPageFunction(*wnd, &MainWnd::SelectFolderDialog, "{}").has_error);
        }
        windowtest::RunOnMain([] {});  // the adoption follows the answer in the same task
        wnd.reset();
        // The located game's size is recorded in the settings by a start step of its own.
        auto stepsDone = std::make_shared<std::promise<void>>();
        std::thread([stepsDone] {
          CResourceManager::GetInstance()->WaitForStartSteps();
          stepsDone->set_value();
        }).detach();
        EXPECT_TRUE(testsupport::Arrives(stepsDone->get_future())) << "the steps of the locate never ended";
        EXPECT_TRUE(testsupport::WaitUntilEngineIdle()) << "the install check of the new root never ended";
        break;
      }
      case Since::kUninstallStopped: {
        std::promise<void> begun;
        CUninstallGame uninstaller([](const CString&) { return false; });
        // The game is forgotten and nothing is deleted yet: the user quits right then.
        uninstaller.SetBeforeRemoval([&uninstaller, &begun] {
          uninstaller.Abandon();
          begun.set_value();
        });
        uninstaller.StartUninstallGame([](bool) {});
        EXPECT_TRUE(testsupport::Arrives(begun.get_future())) << "the uninstall pass never reached its removal";
        uninstaller.stop();  // the pass in progress ends first
        EXPECT_TRUE(fs::exists(folder / "version.txt")) << "the pass went further than its start";
        break;
      }
    }

    const fs::path settings = Utf16ToUtf8(CacheFile::CacheFilePath());
    switch (row.damage) {
      case Damage::kText: testsupport::WriteFile(settings, row.settings); break;
      case Damage::kEmptyFolder:
        fs::remove(settings);
        fs::create_directory(settings);
        break;
      case Damage::kDanglingLink:
        fs::remove(settings);
        fs::create_symlink(home.dir().path() / "missing.json", settings);
        break;
    }

    const std::optional<resources::SettingsReset> reset = resources::RecoverDamagedSettings();
    if (!reset) {
      ADD_FAILURE() << "the damage was not taken for damage";
      continue;
    }
    const bool nothing_to_keep = row.damage == Damage::kText && std::string(row.settings).empty();
    EXPECT_EQ(Utf16ToUtf8(reset->damaged_copy), nothing_to_keep ? "" : settings.string() + ".bad");
    std::u16string path;
    const bool stored = CacheFile::ReadJsonValue(u"game_path", path);
    const std::string expected = std::string(row.expected) == "@"      ? folder.string()
                                 : std::string(row.expected) == "copy" ? copy.string()
                                                                       : row.expected;
    EXPECT_EQ(stored, !expected.empty());
    EXPECT_EQ(Utf16ToUtf8(path), expected);
    EXPECT_FALSE(resources::RecoverDamagedSettings().has_value()) << "reset once";
  }
  platform::SetFolderPicker(nullptr);
}

// The registered folder itself must be one a run may use: the home folder, even holding a manifest, is
// never taken back.
TEST(SettingsRecoveryTest, TheHomeFolderIsNeverTakenBack) {
  testsupport::IsolatedHome home;
  SetDataFolderProductName(kProductName);
  fs::create_directories(Utf16ToUtf8(GetAppDataFolder()));
  const fs::path own_home = std::getenv("HOME");
  testsupport::WriteFile(own_home / "version.txt", kManifest);
  CacheFile::WriteRegisteredGamePath(Utf8ToUtf16(own_home.string()));
  testsupport::WriteFile(Utf16ToUtf8(CacheFile::CacheFilePath()), "{\"language\" : \"en");
  ASSERT_TRUE(resources::RecoverDamagedSettings().has_value());
  std::u16string path;
  EXPECT_FALSE(CacheFile::ReadJsonValue(u"game_path", path)) << Utf16ToUtf8(path);
}

}  // namespace
