/*
 * Tests the process helpers by running copies of a helper program under chosen names and folders:
 * command-line quoting, launching from a command string, finding and ending processes by name, the
 * file-locker check, reading a first line beside the executable, and the trim, hex and locale text
 * helpers. Children run asynchronously, so results are polled with WaitUntil. Processes started
 * directly with platform::SpawnProcess are ended and reaped before each test returns.
 */
#include "core/process_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/text.h"
#include "core/folders.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::u16string W(const std::string& text) { return Utf8ToUtf16(text); }

// Tries up to 1000 times at 10 ms intervals, about ten seconds, and returns as soon as the
// condition holds.
bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A missing file gives an empty list, which the polling treats as not ready yet.
std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A copy of the helper program under another name, so tests can look for it by that name.
fs::path CopyChild(const fs::path& folder, const std::string& name) {
  // copy_file with default options throws if the target exists, so each name is copied only once
  // into each temporary folder.
  fs::create_directories(folder);
  fs::copy_file(QUOR_TEST_CHILD, folder / name);
  return folder / name;
}

TEST(BuildCommandLine, QuotesTheProgramAndArgumentsWithBlanksOrQuotes) {
  // The program is always quoted, an argument only when it holds a blank, and an empty argument
  // adds nothing after its separating blank.
  EXPECT_EQ(BuildCommandLine(u"C:\\a b\\p.exe", {u"x", u"y z", u""}), u"\"C:\\a b\\p.exe\" x \"y z\" ");
  // "a\"b" is wrapped in quotes with its inner quote kept as is.
  EXPECT_EQ(BuildCommandLine(u"/opt/hpatchz", {u"-s-8m", u"a\"b", u"/g/old file"}),
            u"\"/opt/hpatchz\" -s-8m \"a\"b\" \"/g/old file\"");
  // Without arguments the result is just the quoted program.
  EXPECT_EQ(BuildCommandLine(u"p", {}), u"\"p\"");
}

TEST(LaunchProcess, RunsInTheFolderOfTheCommandText) {
  testsupport::TempDir dir;
  // The folder name holds a blank.
  const fs::path child = CopyChild(dir.path() / "game dir", "Client.exe");
  const fs::path out = child.parent_path() / "report.txt";

  // Unquoted program with a blank in its folder, as the game start builds it; the working folder is the
  // command text up to its last separator, here the program's folder.
  ASSERT_TRUE(LaunchProcess(W(child.string() + " report report.txt -dx \"two words\"")));
  ASSERT_TRUE(WaitUntil([&] { return ReadLines(out).size() == 3; }));
  // The first line shows the working folder was the program's folder, so the relative report.txt
  // landed there; "two words" arrives as one argument without its quotes.
  EXPECT_EQ(ReadLines(out), (std::vector<std::string>{child.parent_path().string(), "-dx", "two words"}));
}

TEST(LaunchProcess, FailsForMissingProgramsAndFolders) {
  testsupport::TempDir dir;
  const fs::path child = CopyChild(dir.path(), "child");
  errno = 0;
  // A missing program fails and leaves errno set.
  EXPECT_FALSE(LaunchProcess(W((dir.path() / "missing").string())));
  EXPECT_NE(errno, 0);
  // An argument holding a slash makes the text before it the working folder, which does not exist.
  EXPECT_FALSE(LaunchProcess(W(child.string() + " sleep https://example.invalid/x")));
  EXPECT_FALSE(LaunchProcess(W(child.string() + " sleep " + dir.str() + "/")));
  EXPECT_FALSE(LaunchProcess(u""));
}

TEST(ProcessByName, FindsAndEndsARealChildWithALongName) {
  testsupport::TempDir dir;
  // The kernel keeps only 15 characters of a process name; the long one must still be found.
  for (const std::string name : {"QuorTestGameClient-Win64-Shipping.exe", "qgame"}) {
    const fs::path child = CopyChild(dir.path(), name);
    std::u16string upper = W(name);
    // Uppercases ASCII letters only, for the case-insensitive lookup below.
    for (char16_t& c : upper) c = (c >= u'a' && c <= u'z') ? c - u'a' + u'A' : c;

    // Before the launch the name is neither found nor ended.
    EXPECT_FALSE(IsProcessRunning(W(name)));
    EXPECT_FALSE(KillProcessByName(W(name)));
    ASSERT_TRUE(LaunchProcess(W(child.string() + " sleep")));
    ASSERT_TRUE(WaitUntil([&] { return IsProcessRunning(upper); })) << name;  // case does not matter
    EXPECT_TRUE(KillProcessByName(W(name)));
    EXPECT_TRUE(WaitUntil([&] { return !IsProcessRunning(W(name)); })) << name;
  }
  // An empty name matches nothing.
  EXPECT_FALSE(IsProcessRunning(u""));
  EXPECT_FALSE(KillProcessByName(u""));
}

TEST(ProcessByName, EndsOnlyTheFirstOfTwo) {
  testsupport::TempDir dir;
  const fs::path child = CopyChild(dir.path(), "quor-twin-process");
  pid_t first = 0, second = 0;
  int error = 0, code = 0;
  ASSERT_TRUE(platform::SpawnProcess({child.string(), "sleep"}, {}, &first, &error));
  ASSERT_TRUE(platform::SpawnProcess({child.string(), "sleep"}, {}, &second, &error));
  // Only the process with the lower id is expected to exit; the higher one outlasts a short wait
  // and is still found by name.
  const pid_t lower = std::min(first, second), higher = std::max(first, second);
  ASSERT_TRUE(WaitUntil([&] { return IsProcessRunning(u"quor-twin-process"); }));
  EXPECT_TRUE(KillProcessByName(u"quor-twin-process"));
  EXPECT_EQ(platform::WaitForProcess(lower, 10000, &code), platform::WaitResult::kExited);
  EXPECT_EQ(platform::WaitForProcess(higher, 100, &code), platform::WaitResult::kTimedOut);
  EXPECT_TRUE(IsProcessRunning(u"quor-twin-process"));
  // Ends and reaps the remaining child, with -1 as an unbounded wait.
  platform::EndProcess(higher);
  platform::WaitForProcess(higher, -1, &code);
}

// No process is ended for a file it holds open: on Linux that never blocks replacing the file.
TEST(TerminateFileLockers, EndsNoProcessThatHoldsTheFile) {
  testsupport::TempDir dir;
  const fs::path child = CopyChild(dir.path(), "holder");
  const fs::path held = dir.path() / "locked.bin", free_file = dir.path() / "free.bin";
  std::ofstream(held) << "x";
  std::ofstream(free_file) << "y";
  pid_t holder = 0;
  int error = 0, code = 0;
  ASSERT_TRUE(platform::SpawnProcess({child.string(), "hold", held.string()}, {}, &holder, &error));
  std::vector<pid_t> holders;
  // Waits until the holder really has the file open, so the checks below run while the file is
  // held.
  ASSERT_TRUE(WaitUntil([&] {
    holders.clear();
    return platform::FindFileHolders(held.string(), &holders, &error) && !holders.empty();
  }));

  // Both calls return 0, and the holder still running afterwards shows that it was not ended.
  EXPECT_EQ(TerminateFileLockers(W(free_file.string())), 0);
  EXPECT_EQ(TerminateFileLockers(W(held.string())), 0);
  EXPECT_EQ(platform::WaitForProcess(holder, 300, &code), platform::WaitResult::kTimedOut);
  platform::EndProcess(holder);
  platform::WaitForProcess(holder, -1, &code);
}

TEST(ReadFirstLineBesideExe, ReadsTheTrimmedFirstLine) {
  // The pid in the name keeps runs that share the same executable folder from using one file.
  const std::string name = "quor-first-line-" + std::to_string(getpid()) + ".txt";
  const fs::path file = fs::path(Utf16ToUtf8(GetExeDirectory())) / name;
  // Only the first line is kept, trimmed of blanks and tabs; a lone '\r' inside it is dropped, so
  // "one\rtwo" gives "onetwo".
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:8080\r\nsecond line\r\n", "http://127.0.0.1:8080"},
      {" \t host.example \t\n", "host.example"},
      {" \t \r\nnext", ""},
      {"", ""},
      {"one\rtwo", "onetwo"},
  };
  for (const auto& [content, expected] : cases) {
    // Binary mode keeps "\r\n" exactly as written.
    std::ofstream(file, std::ios::binary) << content;
    EXPECT_EQ(ReadFirstLineBesideExe(name), expected);
  }
  fs::remove(file);
  // A missing file gives an empty string.
  EXPECT_EQ(ReadFirstLineBesideExe(name), "");
}

TEST(TextHelpers, TrimHexAndLocale) {
  const std::pair<std::string, std::string> trims[] = {
      {" \t\n\v\f\rabc \r\n", "abc"}, {"a b", "a b"}, {"   ", ""}, {"", ""}, {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}};
  for (auto [text, expected] : trims) {
    TrimStringSpaces(text);
    EXPECT_EQ(text, expected);
  }
  // Each byte becomes two uppercase hex digits; the explicit length 4 keeps the leading NUL.
  EXPECT_EQ(BytesToHexUpper(std::string("\x00\x1f\xab\xff", 4)), "001FABFF");
  EXPECT_EQ(BytesToHexUpper(""), "");

  const char* saved = getenv("LANG");
  const std::string saved_lang = saved ? saved : "";
  // With LC_ALL and LC_MESSAGES unset, LANG decides: "zh_CN.UTF-8" loses its encoding and its '_'
  // becomes '-', and with no LANG the result is "unknown".
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "zh_CN.UTF-8", 1);
  EXPECT_EQ(GetUserLocaleName(), u"zh-CN");
  unsetenv("LANG");
  EXPECT_EQ(GetUserLocaleName(), u"unknown");
  if (saved) setenv("LANG", saved_lang.c_str(), 1);
}

}  // namespace
