/*
 * Exercises CacheFile, which keeps launcher settings as one JSON object of text members in the app
 * data folder, plus a few values in a registry store under a sub-key. Each test runs in an
 * isolated home with logging sent to a file it can search, so both the written bytes and the
 * logged lines are checked. Changes replace the whole file by renaming a new one over it, and
 * writes from several threads, queued or not, land in the order made. A file that does not parse,
 * a member that is not text, a cut file, or a path that is no regular file all read as defaults.
 * The start-of-run check, CheckSettingsFile, or the next write renames such a file to .bad once
 * and rewrites the settings with only the valid text members.
 */
#include "core/cache_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "base/json_text.h"
#include "base/text.h"
#include "core/folders.h"
#include "core/log.h"
#include "platform/registry_store.h"
#include "settings_writes_held.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::WriteFile;

// SetUp creates the data folder and points the log at a file in the home folder before any call
// under test logs.
class CacheFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = Utf16ToUtf8(GetAppDataFolder());
    fs::create_directories(data_);
    log_dir_ = home_.dir().path() / "log";
    InitEasyLog(log_dir_.string(), kLogFileName);
  }

  fs::path Settings() const { return Utf16ToUtf8(CacheFile::CacheFilePath()); }
  // Store and Stored write and read the settings file's raw bytes, bypassing CacheFile.
  void Store(const std::string& text) const { WriteFile(Settings(), text); }
  std::string Stored() const { return ReadFile(Settings()); }

  // Everything logged so far; Logged(text) tells whether some line ends with text.
  std::string Log() const {
    // Flushing every logger first makes all lines logged so far visible in the file.
    el::Loggers::flushAll();
    return ReadFile(log_dir_ / kLogFileName);
  }
  bool Logged(const std::string& text) const {
    const std::string log = Log();
    // Matches from the end of the logger's "] " prefix to the newline, so text that appears
    // mid-line does not count.
    return log.find("] " + text + "\n") != std::string::npos;
  }

  testsupport::IsolatedHome home_;
  std::string data_;
  fs::path log_dir_;
};

// The written form is pretty-printed with a two-space indent and " : " separators, members sorted
// by key and no final newline. Each write logs its key, value and path on separate lines.
TEST_F(CacheFileTest, WritesTheExactTextFormInKeyOrder) {
  EXPECT_EQ(Settings(), fs::path(data_) / "OstralinCache.quor");
  ASSERT_TRUE(CacheFile::WriteJsonValue(u"game_path", u"/games/Ostralin"));
  EXPECT_EQ(Stored(), "{\n  \"game_path\" : \"/games/Ostralin\"\n}");
  EXPECT_TRUE(Logged("WriteJsonValue key: game_path"));
  EXPECT_TRUE(Logged("WriteJsonValue value: /games/Ostralin"));
  EXPECT_TRUE(Logged("WriteJsonValue cache path: " + Settings().string()));

  ASSERT_TRUE(CacheFile::WriteJsonValue(u"game", u"语言 \"q\"\\"));
  ASSERT_TRUE(CacheFile::WriteJsonValue(u"a", u""));
  EXPECT_EQ(Stored(),
            "{\n  \"a\" : \"\",\n  \"game\" : \"\\u8bed\\u8a00 \\\"q\\\"\\\\\",\n"
            "  \"game_path\" : \"/games/Ostralin\"\n}");
  std::u16string value = u"default";
  ASSERT_TRUE(CacheFile::ReadJsonValue(u"game", value));
  EXPECT_EQ(value, u"语言 \"q\"\\");
  value = u"default";
  ASSERT_TRUE(CacheFile::ReadJsonValue(u"a", value));
  EXPECT_EQ(value, u"");
  value = u"default";
  // A missing key returns false and leaves the caller's value untouched, so callers can preset a
  // default.
  EXPECT_FALSE(CacheFile::ReadJsonValue(u"missing", value));
  EXPECT_EQ(value, u"default");
}

// The reader accepts a byte-order mark, // comments, a trailing comma and repeated keys, where the
// later one wins. An invalid UTF-8 byte in a value reads as empty text, not as a failure.
TEST_F(CacheFileTest, ReadsWhatTheReaderAcceptsAndKeepsOtherMembers) {
  Store("\xEF\xBB\xBF{\"n\": \"5\", \"bad\": \"\xFF\",\n"
        " // a note\n \"k\": \"1\", \"k\": \"2\",}");
  const std::pair<std::u16string, std::u16string> reads[] = {{u"n", u"5"}, {u"k", u"2"}, {u"bad", u""}};
  for (const auto& [key, expected] : reads) {
    std::u16string value = u"default";
    EXPECT_TRUE(CacheFile::ReadJsonValue(key, value)) << Utf16ToUtf8(key);
    EXPECT_EQ(value, expected) << Utf16ToUtf8(key);
  }

  // A write of an accepted file rewrites it in canonical form: the mark goes, the comment stays,
  // the earlier duplicate is dropped, and no .bad copy is made.
  ASSERT_TRUE(CacheFile::WriteJsonValue(u"n", u"6"));
  const std::string text = Stored();
  EXPECT_EQ(text.rfind("{\n", 0), 0u) << "the byte-order mark is gone";
  EXPECT_NE(text.find("\"n\" : \"6\""), std::string::npos);
  EXPECT_NE(text.find("// a note"), std::string::npos);
  EXPECT_EQ(text.find("\"1\""), std::string::npos);  // only the later duplicate survives
  EXPECT_FALSE(fs::exists(Settings().string() + ".bad"));
}

// Whatever the launcher cannot take for what it wrote is damage: a file that does not parse, a root that is
// no object, a member that is not text (an older or hand-edited file). It reads as the defaults; the start's
// check or the next write keeps it aside and rewrites it with its text members alone.
TEST_F(CacheFileTest, DamagedFilesGiveDefaultsAndAreKeptAsideWhenRewritten) {
  // keeps_copy is false only for an empty or all-blank file, which has nothing to keep aside.
  struct Case {
    std::string content;
    bool keeps_copy;
  };
  const Case cases[] = {{"", false}, {"  \n", false}, {"{\"game_path\": \"/g\", \"lang", true}, {"[1, 2]", true},
                        {"\"text\"", true},
                        {std::string(5000, '['), true},  // deeper than the reader allows
                        {"{\"game_path\": 5, \"language\": \"en-us\"}", true},
                        {"{\"game_path\": null, \"language\": \"en-us\"}", true},
                        {"{\"game_path\": {\"path\": \"/g\"}, \"language\": \"en-us\"}", true},
                        {"{\"game_path\": [\"/g\"], \"language\": \"en-us\"}", true},
                        {"{\"download_status\": 5, \"language\": \"en-us\"}", true},
                        {"{\"download_status\": null}", true},
                        {"{\"download_status\": {\"value\": \"5\"}}", true},
                        {"{\"download_status\": [5], \"language\": \"en-us\"}", true}};
  // Each damaged file is tried two ways: through the start-of-run check followed by a write, and
  // through a write alone. Both must end in the same file.
  enum class Road { kStartCheck, kPlainWrite };
  for (const Case& c : cases) {
    for (Road road : {Road::kStartCheck, Road::kPlainWrite}) {
      SCOPED_TRACE(c.content.substr(0, 60) + (road == Road::kStartCheck ? ", start check" : ", plain write"));
      fs::remove(Settings().string() + ".bad");
      Store(c.content);
      // Reads repair nothing. They return the defaults, 1 for the download status and the default
      // game path, log the error, and leave the bytes that .bad later holds.
      EXPECT_EQ(CacheFile::ReadDownloadStatus(), 1);
      EXPECT_EQ(CacheFile::ReadGamePath(), GetDefaultGamePath());
      EXPECT_TRUE(Logged("read game path error"));

      if (road == Road::kStartCheck) {
        std::u16string copy = u"stale";
        // The check returns kReset and overwrites the caller's stale text with the .bad path, or
        // with an empty path when nothing was kept. A second check then finds the file whole.
        EXPECT_EQ(CacheFile::CheckSettingsFile(&copy), CacheFile::SettingsFileCheck::kReset);
        EXPECT_EQ(Utf16ToUtf8(copy), c.keeps_copy ? Settings().string() + ".bad" : "");
        EXPECT_EQ(CacheFile::CheckSettingsFile(&copy), CacheFile::SettingsFileCheck::kWhole) << "reset once";
      }
      CacheFile::WriteDownloadStatus(3);
      EXPECT_EQ(CacheFile::ReadDownloadStatus(), 3);
      // The .bad copy was removed before each round, so its presence here comes from this round,
      // and it holds the damaged bytes unchanged.
      EXPECT_EQ(fs::exists(Settings().string() + ".bad"), c.keeps_copy);
      if (c.keeps_copy) {
        EXPECT_EQ(ReadFile(Settings().string() + ".bad"), c.content);
      }
      Json::Value stored;
      std::string errors;
      // Whatever the damage, the rewritten file parses and every member in it is text. language
      // survives only where the damaged file held it as valid text.
      ASSERT_TRUE(ParseJsonText(Stored(), &stored, &errors)) << Stored();
      for (const std::string& name : stored.getMemberNames())
        EXPECT_TRUE(stored[name].isString()) << name << " written as " << stored[name].toStyledString();
      EXPECT_EQ(stored.isMember("language"), c.content.find("\"language\": \"en-us\"") != std::string::npos)
          << "the text members stay: " << Stored();
    }
  }
  // At least one of the failed parses is logged with the reader's error line.
  EXPECT_NE(Log().find("] Parse error:"), std::string::npos);
}

// Whatever stands at the settings path and is no regular file is neither read nor written through: the
// start's check or the next write renames it aside as it is (a link stays a link, a folder keeps what it
// holds, what a link leads to is left alone), and a file takes its place.
TEST_F(CacheFileTest, ASettingsPathThatIsNoFileIsMovedAsideAsItIs) {
  const fs::path elsewhere = home_.dir().path() / "elsewhere.json";
  const fs::path missing = home_.dir().path() / "missing.json";
  const std::string elsewhere_text = "{\"game_path\": \"/elsewhere\"}";
  // place puts something other than a regular file at the settings path. kept_aside confirms that
  // what moved to .bad is that same thing, unchanged.
  struct Case {
    const char* name;
    std::function<void()> place;
    std::function<bool(const fs::path& aside)> kept_aside;
  };
  const Case cases[] = {
      {"a link to a missing file", [&] { fs::create_symlink(missing, Settings()); },
       [&](const fs::path& aside) { return fs::is_symlink(aside) && fs::read_symlink(aside) == missing; }},
      {"a link to a settings file elsewhere", [&] { fs::create_symlink(elsewhere, Settings()); },
       [&](const fs::path& aside) { return fs::is_symlink(aside) && fs::read_symlink(aside) == elsewhere; }},
      {"an empty folder", [&] { fs::create_directories(Settings()); },
       [](const fs::path& aside) { return fs::is_directory(fs::symlink_status(aside)) && fs::is_empty(aside); }},
      {"a folder with a file", [&] { WriteFile(Settings() / "inner", "kept"); },
       [](const fs::path& aside) { return ReadFile(aside / "inner") == "kept"; }},
  };
  enum class Road { kStartCheck, kPlainWrite };
  for (const Case& c : cases) {
    for (Road road : {Road::kStartCheck, Road::kPlainWrite}) {
      SCOPED_TRACE(std::string(c.name) + (road == Road::kStartCheck ? ", start check" : ", plain write"));
      const fs::path aside = Settings().string() + ".bad";
      fs::remove_all(aside);
      // remove_all clears the path even when it holds a link or a folder with content, so each
      // round starts without it.
      fs::remove_all(Settings());
      WriteFile(elsewhere, elsewhere_text);
      c.place();
      // A read neither follows a link nor opens a folder: even a link to a valid file elsewhere
      // gives the default game path.
      EXPECT_EQ(CacheFile::ReadGamePath(), GetDefaultGamePath()) << "not read through";
      if (road == Road::kStartCheck) {
        std::u16string copy;
        // After the check the settings path holds nothing, so a second check reports kMissing
        // rather than kReset, and the next write creates a regular file.
        EXPECT_EQ(CacheFile::CheckSettingsFile(&copy), CacheFile::SettingsFileCheck::kReset);
        EXPECT_EQ(Utf16ToUtf8(copy), aside.string());
        EXPECT_FALSE(fs::exists(fs::symlink_status(Settings()))) << "the first write creates the file";
        EXPECT_EQ(CacheFile::CheckSettingsFile(&copy), CacheFile::SettingsFileCheck::kMissing) << "reset once";
      }
      EXPECT_TRUE(CacheFile::WriteJsonValue(u"language", u"en-us"));
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Settings())));
      EXPECT_EQ(Stored(), "{\n  \"language\" : \"en-us\"\n}");
      EXPECT_TRUE(c.kept_aside(aside));
      EXPECT_EQ(ReadFile(elsewhere), elsewhere_text) << "what a link leads to is never written";
    }
  }
}

// A settings file cut short (a crash or a full disk during an outside edit): what comes before the cut is
// kept as text, the member the cut went through is dropped rather than written back as null, and the
// damaged text is kept aside. Both the start's check and a plain write reach the same file.
TEST_F(CacheFileTest, ACutSettingsFileKeepsTheWholeTextMembersBeforeTheCut) {
  // Written through CacheFile, so whole holds these five members sorted by key, one per line, each
  // followed by a comma except the last.
  const std::pair<std::u16string, std::u16string> members[] = {
      {u"current_version", u"1.0.0"},       {u"download_status", u"1"},
      {u"game_install_name", u"game.exe"},  {u"game_install_ver", u"1.0.0"},
      {u"game_path", u"/home/u/Games/Ostralin"}};
  for (const auto& [key, value] : members) ASSERT_TRUE(CacheFile::WriteJsonValue(key, value));
  const std::string whole = Stored();
  // Finds the offset of a piece of text in whole, and flags the case if the piece is absent.
  const auto at = [&](const std::string& text) {
    const size_t found = whole.find(text);
    EXPECT_NE(found, std::string::npos) << text;
    return found;
  };
  struct Case {
    const char* name;
    size_t cut;  // bytes kept
    size_t kept;  // members kept, in key order
  };
  // Eight bytes into the third key keeps two members. Four bytes into game.exe also keeps two,
  // since the third value is cut. Ten bytes from game.exe take in its closing quote and comma,
  // keeping three. Dropping only the final brace keeps all five.
  const Case cases[] = {
      {"inside a key", at("\"game_install_name") + 8, 2},
      {"inside a value", at("game.exe") + 4, 2},
      {"after a comma", at("game.exe\",") + 10, 3},
      {"before the closing brace", whole.size() - 1, 5},
      {"empty file", 0, 0},
  };
  enum class Road { kStartCheck, kPlainWrite };
  for (const Case& c : cases) {
    for (Road road : {Road::kStartCheck, Road::kPlainWrite}) {
      SCOPED_TRACE(std::string(c.name) + (road == Road::kStartCheck ? ", start check" : ", plain write"));
      fs::remove(Settings().string() + ".bad");
      const std::string damaged = whole.substr(0, c.cut);
      Store(damaged);
      if (road == Road::kStartCheck) {
        std::u16string copy = u"stale";
        EXPECT_EQ(CacheFile::CheckSettingsFile(&copy), CacheFile::SettingsFileCheck::kReset);
        // An empty file has no .bad copy made, so the copy path comes back empty.
        EXPECT_EQ(Utf16ToUtf8(copy), c.cut == 0 ? "" : Settings().string() + ".bad");
        EXPECT_EQ(CacheFile::CheckSettingsFile(&copy), CacheFile::SettingsFileCheck::kWhole) << "reset once";
      } else {
        // Any write reaches the same repair. The member WriteSelfStarting stores is not among the
        // five checked below.
        CacheFile::WriteSelfStarting(u"1");
      }
      EXPECT_EQ(fs::exists(Settings().string() + ".bad"), c.cut != 0);
      if (c.cut != 0) {
        EXPECT_EQ(ReadFile(Settings().string() + ".bad"), damaged);
      }
      Json::Value stored;
      std::string errors;
      ASSERT_TRUE(ParseJsonText(Stored(), &stored, &errors)) << Stored();
      for (const std::string& name : stored.getMemberNames())
        EXPECT_TRUE(stored[name].isString()) << name << " written as " << stored[name].toStyledString();
      // Members before the cut read back with their values. Those from the cut on are absent and
      // leave the caller's value as it was.
      for (size_t i = 0; i < std::size(members); ++i) {
        std::u16string value = u"absent";
        EXPECT_EQ(CacheFile::ReadJsonValue(members[i].first, value), i < c.kept) << Utf16ToUtf8(members[i].first);
        EXPECT_EQ(value, i < c.kept ? members[i].second : u"absent");
      }
    }
  }
  // The file ends whole. Once it is removed, the check reports kMissing and creates nothing.
  std::u16string copy;
  EXPECT_EQ(CacheFile::CheckSettingsFile(&copy), CacheFile::SettingsFileCheck::kWhole);
  fs::remove(Settings());
  EXPECT_EQ(CacheFile::CheckSettingsFile(&copy), CacheFile::SettingsFileCheck::kMissing);
  EXPECT_FALSE(fs::exists(Settings())) << "a first start has nothing to reset";
}

// A change that cannot be saved is logged, and told to whoever listens, every time it happens.
TEST_F(CacheFileTest, UnwritableFileIsLoggedAndTold) {
  // Records each path the listener is told, under a mutex, since the listener is not assumed to
  // run on this thread.
  std::mutex told_mutex;
  std::vector<std::u16string> told;  // guarded by told_mutex
  CacheFile::SetUnsavedChangeListener([&](const std::u16string& path) {
    std::lock_guard<std::mutex> lock(told_mutex);
    told.push_back(path);
  });
  ASSERT_TRUE(CacheFile::WriteJsonValue(u"k", u"v"));

  // With the data folder gone the next write fails rather than recreating it. The failure is
  // logged under both the write's message and the caller's, and is told to the listener.
  fs::remove_all(data_);  // the data folder is gone: nothing may be created
  CacheFile::WriteDownloadStatus(2);
  EXPECT_TRUE(Logged("WriteJsonValue open fail"));
  EXPECT_TRUE(Logged("write download status error"));
  EXPECT_FALSE(fs::exists(data_));
  EXPECT_FALSE(CacheFile::WriteJsonValue(u"k", u"v"));
  // With the listener cleared the write still fails but is told to no one, so exactly two
  // notifications are expected, both with the settings path.
  CacheFile::SetUnsavedChangeListener({});
  EXPECT_FALSE(CacheFile::WriteJsonValue(u"k", u"v"));
  std::lock_guard<std::mutex> lock(told_mutex);
  EXPECT_EQ(told, (std::vector<std::u16string>{CacheFile::CacheFilePath(), CacheFile::CacheFilePath()}));
}

// A registry value that cannot be saved is told like a setting that cannot be, with the store's path; one
// that can be saved again (the store a file once more) is not.
TEST_F(CacheFileTest, RegistryValueThatCannotBeSavedIsTold) {
  std::mutex told_mutex;
  std::vector<std::u16string> told;  // guarded by told_mutex
  CacheFile::SetUnsavedChangeListener([&](const std::u16string& path) {
    std::lock_guard<std::mutex> lock(told_mutex);
    told.push_back(path);
  });
  // The registry store is a file. A plain file put where its folder belongs makes both of the next
  // writes fail, and each is told with the store's path.
  const std::string store = platform::RegistryStore::CurrentUser().file_path();
  const fs::path folder = fs::path(store).parent_path();
  fs::remove_all(folder);
  WriteFile(folder, "a file where the store's folder belongs");
  CacheFile::WriteRegisteredGamePath(u"/games/Ostralin");
  CacheFile::WriteRegistryString(u"dx", u"d3d11");
  // Once the blocking file is gone the write succeeds and is not told, so there are two
  // notifications in all.
  fs::remove(folder);
  CacheFile::WriteRegisteredGamePath(u"/games/Ostralin");
  CacheFile::SetUnsavedChangeListener({});
  EXPECT_EQ(CacheFile::ReadRegisteredGamePath(), u"/games/Ostralin");
  std::lock_guard<std::mutex> lock(told_mutex);
  EXPECT_EQ(told, (std::vector<std::u16string>{Utf8ToUtf16(store), Utf8ToUtf16(store)}));
}

TEST_F(CacheFileTest, ReadersWithoutAFileGiveTheirDefaultsAndLog) {
  struct Case {
    std::function<std::string()> read;
    std::string expected;
    const char* log;
  };
  // text and number wrap readers of either return type into a function returning a string, so one
  // table holds both kinds.
  auto text = [](std::u16string (*reader)()) { return [reader] { return Utf16ToUtf8(reader()); }; };
  auto number = [](auto reader) { return [reader] { return std::to_string(reader()); }; };
  const Case cases[] = {
      {text(&CacheFile::ReadGamePath), Utf16ToUtf8(GetDefaultGamePath()), "read game path error"},
      {number(&CacheFile::ReadDownloadStatus), "1", "read download status error"},
      {number(&CacheFile::ReadCheckStatus), "0", "read check status error"},
      {text(&CacheFile::ReadDownloadVersion), "", "read download version error"},
      {text(&CacheFile::ReadCurrentVersion), "", "read current version error"},
      {number(&CacheFile::ReadSpeedLimit), "0", "read speed limit error"},
      {number(&CacheFile::ReadSpeedLimitSize), "0", "read speed limit size error"},
      {text(&CacheFile::ReadGameInstallTime), "", "read game install time error"},
      {text(&CacheFile::ReadGameInstallVer), "00.00.001", "read game install ver error"},
      {text(&CacheFile::ReadGameInstallName), "", "read game install name error"},
      {number(&CacheFile::ReadGameSize), "0", "read game size error"},
      {text(&CacheFile::ReadTurnOffPreferences), "", "read turn off preferences error"},
      {text(&CacheFile::ReadSelfStarting), "0", "read self starting preferences error"},
      {number(&CacheFile::ReadPreDownloadInstallation), "0", "read pre download install error"},
      {text(&CacheFile::ReadPreDownloadVer), "", "read pre download ver error"},
  };
  // With no settings file, each reader returns its own default and logs its own error line.
  for (const Case& c : cases) {
    EXPECT_EQ(c.read(), c.expected) << c.log;
    EXPECT_TRUE(Logged(c.log)) << c.log;
  }
  // ReadCrashFilePath returns an empty string and adds no bytes to the log.
  const size_t before = Log().size();
  EXPECT_EQ(CacheFile::ReadCrashFilePath(), u"");
  EXPECT_EQ(Log().size(), before);  // the crash-file reader logs nothing
}

TEST_F(CacheFileTest, WritersStoreTheirKeysAndNumbersAsDecimalText) {
  // 5 GiB is above 32 bits and is stored in full as "5368709120".
  CacheFile::WriteSpeedLimitSize(5LL * 1024 * 1024 * 1024);
  CacheFile::WriteDownloadStatus(-1);
  CacheFile::WriteGameSize(0);
  CacheFile::WritePreDownloadStatus(2);
  CacheFile::WriteGamePath(u"");
  CacheFile::WritePreDownloadVer(u"1.2.0");
  CacheFile::WriteGameInstallTime(u"2024-05-06");
  // A pace is kept in thousandths of a unit per second, a whole number as every other.
  CacheFile::WritePhasePace(CacheFile::PhasePace::kUpdateFiles, 2.5);
  CacheFile::WriteCheckedFiles(100001);
  EXPECT_EQ(Stored(),
            "{\n  \"check_files\" : \"100001\",\n  \"download_status\" : \"-1\",\n"
            "  \"game_install_time\" : \"2024-05-06\",\n"
            "  \"game_path\" : \"\",\n  \"game_size\" : \"0\",\n  \"pace_update_files\" : \"2500\",\n"
            "  \"pre_download_status\" : \"2\",\n"
            "  \"pre_download_ver\" : \"1.2.0\",\n  \"speed_limit_size\" : \"5368709120\"\n}");
  EXPECT_EQ(CacheFile::ReadSpeedLimitSize(), 5368709120LL);
  EXPECT_EQ(CacheFile::ReadPhasePace(CacheFile::PhasePace::kUpdateFiles), 2.5);
  EXPECT_EQ(CacheFile::ReadCheckedFiles(), 100001u);
  EXPECT_EQ(CacheFile::ReadGamePath(), u"");  // present wins over the default, even empty
  EXPECT_EQ(CacheFile::ReadPreDownloadVer(), u"1.2.0");
}

TEST_F(CacheFileTest, NumericReadersTakeTheLeadingNumber) {
  struct Case {
    std::string stored;
    int expected;
    bool logged;
  };
  // Leading whitespace and a sign are taken, and trailing text is ignored. No number at all, or
  // 2147483648, one past the int range, gives the default 1 and logs, while INT32_MIN itself fits.
  const Case cases[] = {
      {" 12", 12, false},       {"12abc", 12, false},      {"-7", -7, false},   {"+3", 3, false},
      {"abc", 1, true},         {"", 1, true},             {"2147483648", 1, true},
      {"-2147483648", INT32_MIN, false},
  };
  for (const Case& c : cases) {
    Store("{\"download_status\": \"" + c.stored + "\"}");
    const size_t before = Log().size();
    EXPECT_EQ(CacheFile::ReadDownloadStatus(), c.expected) << c.stored;
    EXPECT_EQ(Log().size() > before, c.logged) << c.stored;
  }
  // The 64-bit readers follow the same rule: INT64_MAX is read as it is, and one more overflows to
  // the default 0.
  Store("{\"game_size\": \"9223372036854775807\", \"speed_limit_size\": \"9223372036854775808\"}");
  EXPECT_EQ(CacheFile::ReadGameSize(), INT64_MAX);
  EXPECT_EQ(CacheFile::ReadSpeedLimitSize(), 0);
}

TEST_F(CacheFileTest, LanguageIsReducedToTheEightCodes) {
  // A stored code is lowercased and kept if it is one the reader accepts. Anything else, empty
  // included, becomes en-us.
  const std::pair<std::string, std::u16string> stored[] = {
      {"ZH-TW", u"zh-tw"}, {"fr-fr", u"en-us"}, {"", u"en-us"}, {"pt-br", u"en-us"}, {"id-ID", u"id-id"}};
  for (const auto& [language, expected] : stored) {
    Store("{\"language\": \"" + language + "\"}");
    EXPECT_EQ(CacheFile::ReadLanguageCache(), expected) << language;
  }
  EXPECT_FALSE(Logged("get dystem language"));

  // With no settings file, the language comes from LANG, after LC_ALL and LC_MESSAGES are cleared.
  // zh_CN.UTF-8 maps to zh-cn, and an unaccepted or unset locale maps to en-us. Only this path
  // logs the system-language line.
  fs::remove(Settings());
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  const std::pair<const char*, std::u16string> locales[] = {
      {"pt_BR.UTF-8", u"en-us"}, {"zh_CN.UTF-8", u"zh-cn"}, {"ru_RU", u"ru-ru"}, {nullptr, u"en-us"}};
  for (const auto& [lang, expected] : locales) {
    if (lang != nullptr) setenv("LANG", lang, 1);
    else unsetenv("LANG");
    EXPECT_EQ(CacheFile::ReadLanguageCache(), expected) << (lang ? lang : "unset");
  }
  EXPECT_TRUE(Logged("get dystem language"));

  // The read still lowercases the stored code to th-th.
  CacheFile::WriteLanguageCache(u"TH-th");  // stored as given
  EXPECT_NE(Stored().find("\"TH-th\""), std::string::npos);
  EXPECT_EQ(CacheFile::ReadLanguageCache(), u"th-th");
}

// Only game keys go, here game_size, download_status and total_pro_download_install_size.
// game_path, language and online_time stay, and the rewrite sorts them by key.
TEST_F(CacheFileTest, RemoveGameInfoCacheForgetsOnlyTheGameKeys) {
  Store("{\"language\": \"zh-cn\", \"game_path\": \"/g\", \"game_size\": \"5\", \"download_status\": \"2\","
        " \"total_pro_download_install_size\": \"9\", \"online_time\": \"60\"}");
  ASSERT_TRUE(CacheFile::RemoveGameInfoCache());
  EXPECT_EQ(Stored(), "{\n  \"game_path\" : \"/g\",\n  \"language\" : \"zh-cn\",\n  \"online_time\" : \"60\"\n}");
  ASSERT_TRUE(CacheFile::RemoveGameInfoCache());  // none present: still rewritten, true

  // A file that does not parse is left byte for byte, with false and two log lines. A missing file
  // also gives false and is not created.
  Store("{\"game_size\": ");
  EXPECT_FALSE(CacheFile::RemoveGameInfoCache());
  EXPECT_EQ(Stored(), "{\"game_size\": ");
  EXPECT_TRUE(Logged("JSON Analysis failed:" + Settings().string()));
  EXPECT_TRUE(Logged("remove game info cache error"));

  fs::remove(Settings());
  EXPECT_FALSE(CacheFile::RemoveGameInfoCache());
  EXPECT_TRUE(Logged("could not open file:" + Settings().string()));
  EXPECT_FALSE(fs::exists(Settings()));
}

// A data folder whose path holds non-ASCII characters and a space must still be written to and
// read from.
TEST_F(CacheFileTest, DataFolderWithNonAsciiCharacters) {
  const fs::path data = home_.dir().path() / "用户 数据";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  fs::create_directories(Utf16ToUtf8(GetAppDataFolder()));
  CacheFile::WriteGameInstallVer(u"01.02.003");
  EXPECT_EQ(CacheFile::ReadGameInstallVer(), u"01.02.003");
  EXPECT_TRUE(fs::exists(data / "quorZivazed" / "Ostralin" / "OstralinCache.quor"));
}

// Eight threads each write their own key 20 times while reading key_0. Afterwards each key holds
// its last round, 19, no parse error is logged, and only the settings file remains in the folder.
TEST_F(CacheFileTest, ConcurrentWritersLoseNoKeys) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::u16string key = u"key_" + Utf8ToUtf16(std::to_string(t));
      for (int round = 0; round < kRounds; ++round) {
        CacheFile::WriteJsonValue(key, Utf8ToUtf16(std::to_string(round)));
        std::u16string value;
        CacheFile::ReadJsonValue(u"key_0", value);  // readers never see a torn file
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    std::u16string value;
    ASSERT_TRUE(CacheFile::ReadJsonValue(u"key_" + Utf8ToUtf16(std::to_string(t)), value)) << t;
    EXPECT_EQ(value, Utf8ToUtf16(std::to_string(kRounds - 1)));
  }
  EXPECT_EQ(Log().find("Parse error:"), std::string::npos);
  for (const auto& entry : fs::directory_iterator(data_)) {
    EXPECT_EQ(entry.path().filename(), "OstralinCache.quor");  // no temporary file left behind
  }
}

// A thread that queues its writes (the window's, which answers the page) goes on while the file is being
// replaced; its writes still land in the order they were made, before a later write of the same key by any
// thread, and a read after them, on any thread, waits for them and sees them.
TEST_F(CacheFileTest, QueuedWritesReturnAtOnceAndLandBeforeEveryLaterReadAndWrite) {
  // While held lives, writes do not reach the file, as the check that the file does not yet exist
  // confirms.
  testsupport::SettingsWritesHeld held;
  std::promise<void> queued;
  std::thread window([&queued] {
    // Marks this thread's writes as queued, so they return without waiting for the file.
    CacheFile::SetThisThreadsWrites(CacheFile::ThreadWrites::kQueued);
    CacheFile::WriteCheckStatus(1);
    CacheFile::WriteSpeedLimit(1);
    queued.set_value();
  });
  const bool returned = testsupport::Arrives(queued.get_future());
  EXPECT_TRUE(returned) << "a queued write waited for the file";
  EXPECT_FALSE(fs::exists(Settings())) << "the held writes landed";
  // A plain write of the same key and a read, both on other threads, must wait behind the queued
  // writes.
  std::future<void> later = std::async(std::launch::async, [] { CacheFile::WriteCheckStatus(0); });
  std::future<int> read = std::async(std::launch::async, [] { return CacheFile::ReadSpeedLimit(); });
  EXPECT_EQ(read.wait_for(100ms), std::future_status::timeout) << "a read went ahead of the write before it";
  EXPECT_EQ(later.wait_for(0ms), std::future_status::timeout) << "a waiting write returned before it landed";

  held.Release();
  window.join();
  ASSERT_TRUE(testsupport::Arrives(read)) << "the read never ended";
  EXPECT_EQ(read.get(), 1);
  ASSERT_TRUE(testsupport::Arrives(later)) << "the later write never ended";
  later.get();
  // After the release, the queued check_status 1 lands first and the later 0 lands over it, and
  // the read sees speed limit 1.
  EXPECT_EQ(CacheFile::ReadCheckStatus(), 0) << "the queued write landed over the later one";
  EXPECT_EQ(Stored(), "{\n  \"check_status\" : \"0\",\n  \"speed_limit\" : \"1\"\n}");
}

// Every change replaces the file through a new one renamed over it, never rewriting it in place: a hard link
// to the old file keeps the old text whole, so a crash mid-write can only leave the old or the new file.
TEST_F(CacheFileTest, ChangesReplaceTheFileInsteadOfRewritingIt) {
  struct Case {
    const char* name;
    std::function<bool()> change;
  };
  const Case cases[] = {
      {"WriteJsonValue", [] { return CacheFile::WriteJsonValue(u"language", u"en-us"); }},
      {"RemoveGameInfoCache", [] { return CacheFile::RemoveGameInfoCache(); }},
  };
  // before is stored by hand. The hard link keeps that file's data, whose text must stay
  // unchanged.
  const std::string before = "{\"game_size\": \"5\", \"language\": \"zh-cn\"}";
  const fs::path old_file = home_.dir().path() / "old-settings";
  for (const Case& c : cases) {
    Store(before);
    fs::remove(old_file);
    fs::create_hard_link(Settings(), old_file);
    ASSERT_TRUE(c.change()) << c.name;
    EXPECT_EQ(ReadFile(old_file), before) << c.name;
    EXPECT_NE(Stored(), before) << c.name;
    // A link count of 1 on the settings path shows a new file renamed into place, not the linked
    // one rewritten.
    EXPECT_EQ(fs::hard_link_count(Settings()), 1u) << c.name;
  }
}

// A run's end stores values that mostly stand as they are; only a change replaces the file.
TEST_F(CacheFileTest, AValueAsStoredLeavesTheFileAsItIs) {
  struct Case {
    const char* name;
    std::string before;
    bool replaced;
  };
  const Case cases[] = {
      {"the same text", "{\"game_size\" :  \"5\", \"language\": \"zh-cn\"}", false},
      {"another text", "{\"game_size\": \"5\", \"language\": \"en-us\"}", true},
      {"no such member", "{\"game_size\": \"5\"}", true},
      {"the same number, not as text", "{\"game_size\": \"5\", \"language\": 7, \"x\": \"zh-cn\"}", true},
      {"cut", "{\"game_size\": \"5\", \"language\": \"zh-cn\"", true},
  };
  const fs::path old_file = home_.dir().path() / "old-settings";
  for (const Case& c : cases) {
    Store(c.before);
    fs::remove(old_file);
    fs::create_hard_link(Settings(), old_file);
    ASSERT_TRUE(CacheFile::WriteJsonValue(u"language", u"zh-cn")) << c.name;
    // A value already stored as the same text leaves the old file in place, with link count 2,
    // even with different spacing. A number, a missing member or a cut file each lead to a
    // replacement.
    EXPECT_EQ(fs::hard_link_count(old_file), c.replaced ? 1u : 2u) << c.name;
    EXPECT_EQ(Stored() == c.before, !c.replaced) << c.name;
    EXPECT_EQ(CacheFile::ReadLanguageCache(), u"zh-cn") << c.name;
  }
}

TEST_F(CacheFileTest, RegistryValuesLiveUnderSubKeyZero) {
  // With nothing stored, ReadDxVersion gives d3d12 while the raw read gives empty text.
  EXPECT_EQ(CacheFile::ReadDxVersion(), u"d3d12");
  EXPECT_EQ(CacheFile::ReadRegistryString(u"dx"), u"");
  CacheFile::WriteRegistryString(u"dx", u"d3d11");
  EXPECT_EQ(CacheFile::ReadDxVersion(), u"d3d11");

  platform::RegistryStore store = platform::RegistryStore::CurrentUser();
  std::u16string value;
  // The value lies under the sub-key ending in \0, not under its parent.
  EXPECT_EQ(store.GetString(u"Software\\QuorLauncher\\Ostralin\\0", u"dx", &value),
            platform::RegistryStore::Status::kOk);
  EXPECT_EQ(store.GetString(u"Software\\QuorLauncher\\Ostralin", u"dx", &value),
            platform::RegistryStore::Status::kValueMissing);

  const std::u16string long_value(300, u'x');  // longer than the 255 characters the original read
  CacheFile::WriteRegistryString(u"long", long_value);
  EXPECT_EQ(CacheFile::ReadRegistryString(u"long"), long_value);

  // An empty stored value reads as the d3d12 default again.
  CacheFile::WriteRegistryString(u"dx", u"");
  EXPECT_EQ(CacheFile::ReadDxVersion(), u"d3d12");
  // A DWORD stored under the same name is not taken as a string and reads as empty text.
  store.SetDword(kLauncherRegistrySubKey, u"dx", 11);  // another type reads as empty
  EXPECT_EQ(CacheFile::ReadRegistryString(u"dx"), u"");
}

}  // namespace
