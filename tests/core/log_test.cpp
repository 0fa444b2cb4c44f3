/*
 * Tests the logging set-up and its helpers: InitEasyLog creating the folder chain and an empty log
 * file, the line format with timestamp, level, process id and thread id, UTF-16 text written as
 * UTF-8, repeated set-up, size-based truncation, and DebugLog writing straight to standard output.
 * Log lines are read back from the file after el::Loggers::flushAll. ELPP, the easylogging++
 * global storage, is inspected to count the registered "%pid" specifier.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/text.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;

// getline drops each '\n', so a final newline adds no empty entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The tests expect exactly one "%pid" specifier, so repeating the set-up must not register it a
// second time.
int PidSpecifiers() {
  int count = 0;
  for (const auto& specifier : *ELPP->customFormatSpecifiers()) {
    if (std::string(specifier.formatSpecifier()) == "%pid") ++count;
  }
  return count;
}

TEST(Log, InitCreatesTheFolderChainAndWritesFormattedUtf8Lines) {
  testsupport::TempDir dir;
  // The non-ASCII folder name checks that UTF-8 paths reach the file system unchanged, and all
  // three missing levels must be created.
  const std::string folder = (dir.path() / "用户" / "quorZivazed" / "Ostralin").string() + "/";
  InitEasyLog(folder, kLogFileName);
  const fs::path file = folder + "//" + kLogFileName;
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(fs::file_size(file), 0u);  // created empty, no byte-order mark

  // A null char16_t pointer is written as "nullptr", and a UTF-16 literal comes out the same way a
  // std::u16string does.
  LOG(INFO) << "wide " << std::u16string(u"中文路径") << " " << static_cast<const char16_t*>(nullptr) << " "
            << u"literal";
  LOG(WARNING) << "half " << std::u16string(u"x\xD800");  // ends in a high surrogate: cannot convert
  InitEasyLog(folder, kLogFileName);                       // a second set-up changes nothing visible
  LOG(INFO) << "after second init";
  el::Loggers::flushAll();

  EXPECT_EQ(PidSpecifiers(), 1);
  const std::vector<std::string> lines = Lines(ReadFile(file));
  // One line for each LOG call shows that the second InitEasyLog neither wrote a line nor erased
  // the earlier ones.
  ASSERT_EQ(lines.size(), 3u);
  // head matches the date and the time with milliseconds up to the level's bracket; ids requires
  // this process's pid and accepts any thread id.
  const std::string head = R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[)";
  const std::string ids = R"(\] \[PID: )" + std::to_string(getpid()) + R"(\] \[TID: [^\]]+\] )";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(head + "INFO" + ids + "wide 中文路径 nullptr literal$")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(head + "WARNING" + ids +
                                                    R"(half \[wide string UTF-8 conversion failed\]$)")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(head + "INFO" + ids + "after second init$"))) << lines[2];
}

TEST(Log, UnusableFolderStillConfiguresTheLogger) {
  testsupport::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  const std::string folder = (dir.path() / "file" / "sub").string();
  // Fails because a regular file sits where a folder is needed.
  EXPECT_FALSE(EnsureLogDirectory(Utf8ToUtf16(folder)));
  InitEasyLog(folder, kLogFileName);
  LOG(INFO) << "still logging";  // goes to standard output only; must not crash
  // The folder stays absent, yet the %pid specifier is still registered exactly once.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(PidSpecifiers(), 1);
}

TEST(Log, CreateLogFileKeepsAnExistingFile) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "x.log";
  std::ofstream(file) << "earlier lines\n";
  // Returns true when the file exists afterwards, and an existing file keeps its contents; a
  // missing parent folder gives false and is not created.
  EXPECT_TRUE(CreateLogFileIfMissing(Utf8ToUtf16(file.string())));
  EXPECT_EQ(ReadFile(file), "earlier lines\n");
  EXPECT_FALSE(CreateLogFileIfMissing(Utf8ToUtf16((dir.path() / "no" / "x.log").string())));
}

TEST(Log, TruncatesOnlyLogsAboveTheLimit) {
  testsupport::TempDir dir;
  struct Case {
    long long size;
    bool emptied;
  };
  // The limit is 104857600 bytes: a file of exactly that size is kept, and one byte more empties
  // it.
  for (const Case& c : {Case{0, false}, Case{104857600, false}, Case{104857601, true}, Case{200000000, true}}) {
    const std::string path = (dir.path() / "big.log").string();
    fs::remove(path);
    std::ofstream(path).close();
    fs::resize_file(path, static_cast<uintmax_t>(c.size));  // sparse: no real disk use
    EXPECT_EQ(TruncateLogIfTooLarge(path), c.emptied) << c.size;
    EXPECT_EQ(fs::file_size(path), c.emptied ? 0u : static_cast<uintmax_t>(c.size));
  }
  // A missing file, a directory and an empty path all return false.
  EXPECT_FALSE(TruncateLogIfTooLarge((dir.path() / "missing.log").string()));
  EXPECT_FALSE(TruncateLogIfTooLarge(dir.str()));
  EXPECT_FALSE(TruncateLogIfTooLarge(""));
}

TEST(DebugLog, WritesTheTextUnchangedWithCrLf) {
  testing::internal::CaptureStdout();
  // The text is written as is rather than used as a format, so "%" and "%s" survive, and the line
  // ends in "\r\n".
  DebugLog(u"100% done %s 中");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "100% done %s 中\r\n");
}

// A whole file's text after a prefix writes the line the joined text writes: pairs kept across the pieces it
// is converted in, a lone surrogate replaced, and nothing after a NUL.
TEST(DebugLog, APrefixAndALongTextWriteTheJoinedLine) {
  // One character outside the Basic Multilingual Plane, stored as two UTF-16 units.
  const std::u16string pair = u"\U0001F600";
  struct Case {
    const char* name;
    std::u16string text;
  };
  // The long cases exceed 32 * 1024 units, so the text is converted in several pieces; 32 * 1024 -
  // 1 letters put the pair's first unit last in the first piece.
  const Case cases[] = {
      {"empty", u""},
      {"short", u"a=1\r\nb=2"},
      {"a pair across the first piece's end", std::u16string(32 * 1024 - 1, u'x') + pair + u"tail"},
      {"pairs throughout", [&] { std::u16string t; for (int i = 0; i < 40000; ++i) t += pair; return t; }()},
      {"a lone high surrogate at the end", std::u16string(70000, u'y') + char16_t(0xD800)},
      {"a NUL in the second piece", std::u16string(40000, u'z') + u'\0' + u"hidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    DebugLog(u"内容:\r\n" + c.text);
    const std::string joined = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    // The two-argument form must produce output byte for byte identical to the single joined
    // string.
    DebugLog(u"内容:\r\n", c.text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), joined);
  }
}

}  // namespace
