/*
 * Tests crash-dump support in two layers. The first covers the pure helpers: building the dump's
 * version text and file name, turning epoch seconds into calendar time, and splicing the dump path
 * into the settings text with no parser. The second spawns a real child that installs the handler
 * and dies in a chosen way. Each child runs under an isolated home, so its dump folder and
 * settings file start fresh. Afterwards the test checks the single dump's name, the path recorded
 * in settings, the settings members that must survive, and the sections written into the dump.
 */
#include "core/crash_dump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/folders.h"
#include "temp_dir.h"
#include "test_files.h"

// Passed unchanged to posix_spawn, so the child runs with the same environment as the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Parses with jsoncpp's default reader. A parse failure is a non-fatal expectation that prints the
// text and the errors, and the test goes on with whatever value was filled in.
Json::Value ParseObject(const std::string& text) {
  Json::Value value;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text << errors;
  return value;
}

// Runs the splice into a fixed buffer and keeps only the n bytes it reports writing. A refusal
// reports 0, so it comes back as an empty string. The default 4096 bytes fits every case; the
// refusal test shrinks it to 20.
std::string SetPath(const std::string& settings, const std::string& escaped, size_t capacity = 4096) {
  std::vector<char> out(capacity);
  size_t n = crashdump::SetCrashPathInSettings(settings.data(), settings.size(), escaped.c_str(), out.data(), capacity);
  return std::string(out.data(), n);
}

TEST(CrashDumpNameTest, VersionOrderAndNameFollowTheDumpPattern) {
  EXPECT_EQ(crashdump::VersionText(1, 1, 0, 5), "1.1.5.0");
  EXPECT_EQ(crashdump::VersionText(0, 0, 0, 0), "0.0.0.0");
  char name[128];
  crashdump::FormatDumpFileName(name, sizeof name, crashdump::VersionText(2, 0, 3, 7).c_str(),
                                {2024, 5, 6, 7, 8, 9}, 1234, 5678);
  EXPECT_STREQ(name, "2.0.7.3-20240506-070809-1234-5678.dmp");
  // A 12-byte buffer holds 11 characters and the terminator. The return is those 11 written, not
  // the length the full name would need.
  char small[12];
  EXPECT_EQ(crashdump::FormatDumpFileName(small, sizeof small, "2.0.7.3", {2024, 5, 6, 7, 8, 9}, 1, 2), 11u);
  EXPECT_STREQ(small, "2.0.7.3-202") << "cut to fit";
}

// The cases cover the epoch, the leap day of 2000, the last second of 28 February 2100 (not a leap
// year, so March follows), and -1. That last one must fall back to the previous day, not round
// toward zero.
TEST(CrashDumpNameTest, CivilTimeFromSeconds) {
  struct Case {
    int64_t seconds;
    crashdump::CivilTime expected;
  } cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {1714979289, {2024, 5, 6, 7, 8, 9}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
      {4107542399, {2100, 2, 28, 23, 59, 59}},
      {-1, {1969, 12, 31, 23, 59, 59}},
  };
  for (const auto& c : cases) {
    auto t = crashdump::ToCivilTime(c.seconds);
    // Comparing two vectors of six fields shows every field of both sides in one failure message.
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second}),
              std::vector<int>({c.expected.year, c.expected.month, c.expected.day, c.expected.hour,
                                c.expected.minute, c.expected.second}))
        << c.seconds;
  }
}

// The settings text is edited in the handler without a parser: every other member must survive exactly.
TEST(CrashDumpSettingsTest, SetsTheMemberAndKeepsTheRest) {
  const std::string path = "/home/u/.local/share/quorZivazed/Ostralin/dump/1.1.5.0-x.dmp";
  struct Case {
    std::string name, settings;
    std::vector<std::pair<std::string, std::string>> kept;
  } cases[] = {
      {"blank", "  \n", {}},
      {"empty object", "{}", {}},
      {"settings writer style", "{\n  \"game_path\" : \"/g\",\n  \"language\" : \"en-us\"\n}\n",
       {{"game_path", "/g"}, {"language", "en-us"}}},
      {"replaces an old path", "{\"crash_file_path\":\"/old.dmp\",\"a\":\"1\"}", {{"a", "1"}}},
      {"replaces a non-text value", "{\"a\":\"1\",\"crash_file_path\":[1,{\"x\":2}]}", {{"a", "1"}}},
      {"nested member of that name is not it", "{\"o\":{\"crash_file_path\":\"keep\"},\"a\":\"1\"}", {{"a", "1"}}},
      {"punctuation inside strings", "{\"a\":\"x\\\"}{,:[\",\"b\":\"\\\\\"}", {{"a", "x\"}{,:["}, {"b", "\\"}}},
      {"comments and trailing comma", "// note\n{ /* c */ \"a\" : \"1\", }", {{"a", "1"}}},
      {"duplicate: the last one counts", "{\"crash_file_path\":\"1\",\"crash_file_path\":\"2\",\"a\":\"1\"}", {{"a", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value root = ParseObject(SetPath(c.settings, path));
    EXPECT_EQ(root["crash_file_path"].asString(), path);
    for (const auto& [key, value] : c.kept) EXPECT_EQ(root[key].asString(), value) << key;
    // The result holds the kept members plus crash_file_path. Only the case whose name starts with
    // "nested" also keeps its object "o" at the top level, so it expects one more.
    EXPECT_EQ(root.size(), c.kept.size() + (c.name.rfind("nested", 0) == 0 ? 2 : 1));
  }
  // A member of the same name inside a nested object is left alone; only the top-level member is
  // set.
  EXPECT_EQ(ParseObject(SetPath("{\"o\":{\"crash_file_path\":\"keep\"}}", path))["o"]["crash_file_path"].asString(), "keep");
  // The new member goes right after the opening brace, spaced like the existing member, and every
  // other byte is unchanged.
  EXPECT_EQ(SetPath("{\n  \"a\" : \"1\"\n}\n", path), "{\n  \"crash_file_path\" : \"" + path + "\",\n  \"a\" : \"1\"\n}\n")
      << "the rest stays byte for byte";
}

TEST(CrashDumpSettingsTest, RefusesWhatIsNotAnObjectOrDoesNotFit) {
  // An array, a cut-off object, a missing colon, non-JSON text, a missing comma and a bare string
  // each give empty output.
  for (std::string bad : {"[1,2]", "{\"a\":", "{\"a\" \"b\"}", "garbage", "{\"a\":\"1\" \"b\":\"2\"}", "\"text\""}) {
    EXPECT_EQ(SetPath(bad, "/p.dmp"), "") << bad;
  }
  // The object fits, but not with the path added. Nothing partial comes back; the result is empty.
  EXPECT_EQ(SetPath("{\"a\":\"1\"}", "/p.dmp", 20), "") << "output buffer too small";
}

// ---- A real process crashing -----------------------------------------------------------------------

struct ChildResult {
  // Stays -1 when the spawn fails, so the ASSERT_GT on pid catches it.
  pid_t pid = -1;
  int status = 0;
};

// The args strings own the bytes that argv points into, so they must outlive the spawn. The status
// from waitpid tells whether the child died by a signal and which one.
ChildResult RunCrashChild(const std::string& how) {
  std::vector<std::string> args = {CRASH_CHILD, how};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ChildResult result;
  // When the spawn fails, the child is not waited for, and pid stays -1.
  if (posix_spawn(&result.pid, CRASH_CHILD, nullptr, nullptr, argv.data(), environ) != 0) return result;
  waitpid(result.pid, &result.status, 0);
  return result;
}

using testsupport::ReadFile;

struct CrashCase {
  std::string how;
  int signal;
  const char* signal_text;
};

// Lets gtest print a case by its how word.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.how; }

class CrashChildTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashChildTest, LeavesADumpAndRecordsItsPath) {
  const CrashCase& c = GetParam();
  testsupport::IsolatedHome home;
  const fs::path data_folder = Utf16ToUtf8(GetAppDataFolder());
  fs::create_directories(data_folder);
  // Written before the crash so the test can later check that the handler kept this member while
  // adding its own.
  ASSERT_TRUE(CacheFile::WriteJsonValue(u"language", u"en-us"));

  ChildResult child = RunCrashChild(c.how);
  ASSERT_GT(child.pid, 0);
  // The child must die by a signal rather than exit. After writing the dump, the handler lets the
  // original signal end the process.
  ASSERT_TRUE(WIFSIGNALED(child.status)) << "exit status " << child.status;
  EXPECT_EQ(WTERMSIG(child.status), c.signal) << "ends with its own signal";

  std::vector<fs::path> dumps;
  // The isolated home starts with no dumps, so exactly one file means exactly one dump from this
  // crash.
  for (const auto& entry : fs::directory_iterator(data_folder / "dump")) dumps.push_back(entry.path());
  ASSERT_EQ(dumps.size(), 1u);
  const std::string name = dumps[0].filename().string();
  std::smatch match;
  // The two captured numbers are the process id and the crashing thread's id. On the main thread
  // these are equal, so only the "thread" case expects them to differ.
  ASSERT_TRUE(std::regex_match(name, match, std::regex(R"(1\.1\.5\.0-\d{8}-\d{6}-(\d+)-(\d+)\.dmp)"))) << name;
  EXPECT_EQ(match[1].str(), std::to_string(child.pid));
  if (c.how == "thread") EXPECT_NE(match[2].str(), std::to_string(child.pid)) << "the crashing thread's id";
  else EXPECT_EQ(match[2].str(), std::to_string(child.pid));

  // The path the handler wrote into the settings file must name the very file found in the folder.
  EXPECT_EQ(Utf16ToUtf8(CacheFile::ReadCrashFilePath()), dumps[0].string());
  std::u16string language;
  EXPECT_TRUE(CacheFile::ReadJsonValue(u"language", language));
  EXPECT_EQ(language, u"en-us") << "the settings file keeps its other members";

  // The dump is text with labelled sections. The backtrace must carry the child's own name, and
  // the memory map must list its stack.
  const std::string dump = ReadFile(dumps[0]);
  EXPECT_THAT(dump, HasSubstr(std::string("signal: ") + std::to_string(c.signal) + " (" + c.signal_text + ")"));
  EXPECT_THAT(dump, HasSubstr("registers:"));
  EXPECT_THAT(dump, HasSubstr("backtrace:"));
  EXPECT_THAT(dump, HasSubstr("crash_child")) << "backtrace names the program's frames";
  EXPECT_THAT(dump, HasSubstr("memory map:"));
  EXPECT_THAT(dump, HasSubstr("[stack]"));
}

// A stack overflow also ends in SIGSEGV, and a dump is still expected, so the handler has to run
// although the stack is used up. The last argument names each instance by its how word.
INSTANTIATE_TEST_SUITE_P(Signals, CrashChildTest,
                         ::testing::Values(CrashCase{"segv", SIGSEGV, "SIGSEGV"}, CrashCase{"abort", SIGABRT, "SIGABRT"},
                                           CrashCase{"fpe", SIGFPE, "SIGFPE"}, CrashCase{"bus", SIGBUS, "SIGBUS"},
                                           CrashCase{"ill", SIGILL, "SIGILL"},
                                           CrashCase{"overflow", SIGSEGV, "SIGSEGV"},
                                           CrashCase{"thread", SIGSEGV, "SIGSEGV"}),
                         [](const auto& info) { return info.param.how; });

// Both crashes use the same home, so the second one finds the settings file the first one left and
// then damaged by hand.
TEST(CrashChildSettingsTest, MissingOrDamagedSettingsFile) {
  testsupport::IsolatedHome home;
  const fs::path data_folder = Utf16ToUtf8(GetAppDataFolder());
  const fs::path settings = Utf16ToUtf8(CacheFile::CacheFilePath());

  // No settings file: it is created with the single member.
  ASSERT_TRUE(WIFSIGNALED(RunCrashChild("segv").status));
  Json::Value root = ParseObject(ReadFile(settings));
  EXPECT_EQ(root.getMemberNames(), std::vector<std::string>{"crash_file_path"});

  // A damaged one is kept aside, as the settings writer does, and a fresh one written.
  std::ofstream(settings) << "{\"language\": \"en-us\", oops";
  // The damaged text must reappear byte for byte beside the settings file with ".bad" appended,
  // and a fresh file must hold only the new member.
  ASSERT_TRUE(WIFSIGNALED(RunCrashChild("abort").status));
  EXPECT_EQ(ReadFile(settings.string() + ".bad"), "{\"language\": \"en-us\", oops");
  root = ParseObject(ReadFile(settings));
  EXPECT_EQ(root.getMemberNames(), std::vector<std::string>{"crash_file_path"});
  EXPECT_TRUE(fs::exists(Utf16ToUtf8(CacheFile::ReadCrashFilePath())));
  // Two dumps: the segv one and the abort one, each named distinctly, in the same folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_folder / "dump"), fs::directory_iterator()), 2);
}

}  // namespace
