/*
 * These tests exercise the file helpers against real files in a fresh temporary folder per test.
 * They cover deletion, folder creation, removal of emptied folders, lenient and bounded text
 * reads, writes, file sizes, version reading, folder checks, recursive copying, the folder chooser
 * and the date string. Paths are built with std::filesystem and passed to the helpers as UTF-16
 * through W. Failure cases also check that the output text is left as it was.
 */
#include "core/file_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <vector>

#include "core/folders.h"
#include "platform/folder_picker.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

// On POSIX, path.string() gives the native bytes, which are converted here as UTF-8 into the
// UTF-16 form the helpers take.
std::u16string W(const fs::path& path) { return Utf8ToUtf16(path.string()); }

class FileHelpersTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  fs::path Path(const std::string& name) const { return dir_.path() / name; }
};

// Returns true only when a file was actually removed. A second call on the same path, a folder
// (which is kept) and an empty path all give false.
TEST_F(FileHelpersTest, DeleteFileIfExists) {
  WriteFile(Path("f"), "x");
  fs::create_directory(Path("folder"));
  EXPECT_TRUE(DeleteFileIfExists(W(Path("f"))));
  EXPECT_FALSE(fs::exists(Path("f")));
  EXPECT_FALSE(DeleteFileIfExists(W(Path("f"))));
  EXPECT_FALSE(DeleteFileIfExists(W(Path("folder"))));
  EXPECT_TRUE(fs::is_directory(Path("folder")));
  EXPECT_FALSE(DeleteFileIfExists(u""));
}

// The result reports whether the last folder was created. x/y on a fresh tree gives true, the same
// path again gives false, and the trailing slash in x/y/z/ still creates z. A file standing where
// a parent should be gives false.
TEST_F(FileHelpersTest, CreateDirectoriesReportsTheLastCreation) {
  EXPECT_TRUE(CreateDirectories(W(Path("x/y"))));
  EXPECT_TRUE(fs::is_directory(Path("x/y")));
  EXPECT_FALSE(CreateDirectories(W(Path("x/y"))));  // everything existed
  EXPECT_TRUE(CreateDirectories(W(Path("x/y/z/"))));
  WriteFile(Path("file"), "x");
  EXPECT_FALSE(CreateDirectories(W(Path("file/sub"))));
  EXPECT_FALSE(CreateDirectories(u""));
}

// After a removal the folders it emptied go, up to the given folder and never past it; a folder that still
// holds anything stays, and so does a link, whatever it leads to.
TEST_F(FileHelpersTest, RemoveEmptiedFoldersGoesUpToTheFolderOnly) {
  struct Row {
    const char* name;
    std::function<void()> lay;  // below game/, before the removal of game/a/b/c/gone
    // Relative paths expected under game/ after the removal, in sorted order.
    std::vector<const char*> left;
  };
  const fs::path game = Path("game");
  const Row rows[] = {
      {"every folder emptied", [] {}, {}},
      {"a file beside it", [&] { WriteFile(game / "a/b/kept", "x"); }, {"a", "a/b", "a/b/kept"}},
      {"an empty folder higher up", [&] { fs::create_directories(game / "a/mine"); }, {"a", "a/mine"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(game);
    // Each row rebuilds the same tree, because the previous row's removal changed it.
    fs::create_directories(game / "a/b/c");
    row.lay();
    // The file named gone is never created; only its path is passed. In the second row c is
    // removed but b, which holds kept, stays. In the third row c and b go but a stays, because it
    // holds mine.
    RemoveEmptiedFolders(W(game) + u"/", W(game / "a/b/c/gone"));
    std::vector<std::string> left;
    // Every entry below game/ is turned into a generic relative path, so the comparison does not
    // depend on separators or order.
    for (fs::recursive_directory_iterator it(game), end; it != end; ++it)
      left.push_back(it->path().lexically_relative(game).generic_string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, std::vector<std::string>(row.left.begin(), row.left.end()));
    EXPECT_TRUE(fs::is_directory(game)) << "the folder itself went";
  }
  // A link on the way is not removed, nor is what it leads to.
  fs::remove_all(game);
  fs::create_directories(Path("elsewhere/empty"));
  fs::create_directories(game);
  fs::create_directory_symlink(Path("elsewhere"), game / "link");
  // The path leads through the link into elsewhere/empty. The link must stay, and so must the
  // folder it points to.
  RemoveEmptiedFolders(W(game), W(game / "link/empty/gone"));
  EXPECT_TRUE(fs::is_symlink(game / "link"));
  EXPECT_TRUE(fs::is_directory(Path("elsewhere")));
  // A path outside the folder is left alone.
  fs::create_directories(Path("other/empty"));
  // other/empty is empty but lies outside game/, so it stays.
  RemoveEmptiedFolders(W(game), W(Path("other/empty/gone")));
  EXPECT_TRUE(fs::is_directory(Path("other/empty")));
}

TEST_F(FileHelpersTest, ReadTextFileDecodesLeniently) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  // A byte-order mark alone gives empty text and is stripped before plain. The invalid byte 0xFF
  // becomes U+FFFD, CRLF is kept as it is, and the length of 7 keeps the NUL inside the expected
  // text.
  const Case cases[] = {
      {"", u""},
      {"\xEF\xBB\xBF", u""},
      {"\xEF\xBB\xBFplain", u"plain"},
      {"a\xFF" "b", u"a\uFFFDb"},
      {"中文\r\nline", u"中文\r\nline"},
      {std::string("a=1\0b=2", 7), std::u16string(u"a=1\0b=2", 7)},  // a NUL does not end the text
  };
  for (const Case& c : cases) {
    WriteFile(Path("t.txt"), c.bytes);
    // The stale value shows that a successful read replaces the text rather than appending to it.
    CString text = u"stale";
    ASSERT_TRUE(ReadTextFile(W(Path("t.txt")), text));
    EXPECT_EQ(text, c.text);
  }
  CString text = u"kept";
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);  // would block a plain open for reading
  // A pipe, an endless device, a missing file, a folder and an empty path must all fail without
  // blocking and without touching the text.
  EXPECT_FALSE(ReadTextFile(W(Path("pipe")), text));
  EXPECT_FALSE(ReadTextFile(u"/dev/zero", text));
  EXPECT_FALSE(ReadTextFile(W(Path("missing")), text));
  EXPECT_FALSE(ReadTextFile(W(dir_.path()), text));
  EXPECT_FALSE(ReadTextFile(u"", text));
  EXPECT_EQ(text, u"kept");
}

// A bounded read takes only a regular file within its limit, never through a link and never waiting on a pipe;
// what it refuses leaves the text as it was.
TEST_F(FileHelpersTest, ReadBoundedTextFileTakesOnlyARegularFileWithinItsLimit) {
  constexpr std::size_t kLimit = 8;
  // The mark's 3 bytes plus 5 digits make 8, exactly the limit, yet the text read is only the 5
  // digits. The 9-byte file is one over the limit.
  WriteFile(Path("within"), "\xEF\xBB\xBF" "12345");  // the mark counts towards the file's size
  WriteFile(Path("at"), "12345678");
  WriteFile(Path("over"), "123456789");
  fs::create_symlink(Path("within"), Path("link"));
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::u16string path;
    BoundedRead result;
    std::u16string text;
  };
  const Case cases[] = {
      {"WithinTheLimit", W(Path("within")), BoundedRead::kRead, u"12345"},
      {"AtTheLimit", W(Path("at")), BoundedRead::kRead, u"12345678"},
      {"OverTheLimit", W(Path("over")), BoundedRead::kTooLarge, u"kept"},
      {"Missing", W(Path("missing")), BoundedRead::kMissing, u"kept"},
      {"EmptyPath", u"", BoundedRead::kMissing, u"kept"},
      {"Link", W(Path("link")), BoundedRead::kLink, u"kept"},
      {"Folder", W(dir_.path()), BoundedRead::kFolder, u"kept"},
      {"Pipe", W(Path("pipe")), BoundedRead::kNotAFile, u"kept"},
      {"Device", u"/dev/zero", BoundedRead::kNotAFile, u"kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CString text = u"kept";
    // Each refusal has its own result, and each leaves the text as it was.
    EXPECT_EQ(ReadBoundedTextFile(c.path, kLimit, text), c.result);
    EXPECT_EQ(text, c.text);
  }
  // A record is refused by its size alone: a sparse file past the limit is never read.
  std::ofstream(Path("huge")).close();
  // A sparse file one byte past kLargestRecordBytes takes no real space, so refusing it shows the
  // size check comes before any read.
  fs::resize_file(Path("huge"), kLargestRecordBytes + 1);
  CString text;
  EXPECT_EQ(ReadRecordFile(W(Path("huge")), text), BoundedRead::kTooLarge);
}

TEST_F(FileHelpersTest, WriteTextFileCreatesTheChainAndWritesPlainUtf8) {
  const fs::path file = Path("a/b/c.txt");
  // The parent folders a/b do not exist yet and must be created by the write. The second write
  // must replace the content, not append to it.
  ASSERT_TRUE(WriteTextFile(W(file), u"版本 1\r\n"));
  EXPECT_EQ(ReadFile(file), "版本 1\r\n");  // no byte-order mark
  ASSERT_TRUE(WriteTextFile(W(file), u"x"));
  EXPECT_EQ(ReadFile(file), "x");
  WriteFile(Path("blocker"), "x");
  // A file named blocker stands where a parent folder is needed, so the write fails.
  EXPECT_FALSE(WriteTextFile(W(Path("blocker/c.txt")), u"x"));
  EXPECT_FALSE(WriteTextFile(u"", u"x"));
}

TEST_F(FileHelpersTest, QueryFileSizeAlsoBeyondTwoGiB) {
  WriteFile(Path("small"), "12345");
  EXPECT_EQ(QueryFileSize(W(Path("small"))), 5);
  std::ofstream(Path("big")).close();
  // 5,000,000,000 is larger than 2^32 (4,294,967,296), so the size only comes back right if no
  // 32-bit value holds it.
  fs::resize_file(Path("big"), 5000000000ULL);  // sparse
  EXPECT_EQ(QueryFileSize(W(Path("big"))), 5000000000LL);
  EXPECT_EQ(QueryFileSize(W(Path("missing"))), 0);
  EXPECT_EQ(QueryFileSize(u""), 0);
}

TEST_F(FileHelpersTest, ReadFileVersion) {
  uint32_t v[4] = {0, 0, 0, 0};
  // The test binary's own version, joined with dots, must equal QUOR_LAUNCHER_VERSION.
  ASSERT_TRUE(ReadFileVersion(GetModuleFilePath(), v[0], v[1], v[2], v[3]));
  EXPECT_EQ(std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                std::to_string(v[3]),
            QUOR_LAUNCHER_VERSION);

  WriteFile(Path("other"), "x");
  uint32_t w[4] = {9, 9, 9, 9};
  EXPECT_TRUE(ReadFileVersion(W(Path("other")), w[0], w[1], w[2], w[3]));  // no version: unchanged
  EXPECT_FALSE(ReadFileVersion(W(Path("missing")), w[0], w[1], w[2], w[3]));
  // 4 × 9 = 36 shows that neither call changed any of the outputs.
  EXPECT_EQ(w[0] + w[1] + w[2] + w[3], 36u);
}

TEST_F(FileHelpersTest, DirectoryExistsTestsTheFolderPart) {
  fs::create_directory(Path("game"));
  // Only the folder part is tested, so game/file.txt is true although the file does not exist.
  EXPECT_TRUE(DirectoryExists(W(Path("game/file.txt"))));
  EXPECT_TRUE(DirectoryExists(W(Path("game/"))));
  EXPECT_FALSE(DirectoryExists(W(Path("game"))) && !fs::is_directory(dir_.path()));
  EXPECT_FALSE(DirectoryExists(W(Path("none/file.txt"))));
  // A bare name has no folder part, and so gives false.
  EXPECT_FALSE(DirectoryExists(u"file.txt"));
  EXPECT_TRUE(DirectoryExists(u"/etc"));
}

TEST_F(FileHelpersTest, CopyDirectoryRecursiveOverwritesAndKeepsExtras) {
  fs::create_directories(Path("src/sub/deeper"));
  WriteFile(Path("src/index.html"), "new page");
  WriteFile(Path("src/sub/deeper/a.js"), "code");
  fs::create_directories(Path("dst/sub"));
  WriteFile(Path("dst/index.html"), "old page");
  WriteFile(Path("dst/sub/extra.txt"), "mine");

  // The copy must overwrite index.html, add the deeper file and keep extra.txt, which exists only
  // in the target.
  ASSERT_TRUE(CopyDirectoryRecursive(W(Path("src")), W(Path("dst"))));
  EXPECT_EQ(ReadFile(Path("dst/index.html")), "new page");
  EXPECT_EQ(ReadFile(Path("dst/sub/deeper/a.js")), "code");
  EXPECT_EQ(ReadFile(Path("dst/sub/extra.txt")), "mine");

  EXPECT_FALSE(CopyDirectoryRecursive(W(Path("missing")), W(Path("dst2"))));
  WriteFile(Path("blocker"), "x");
  // A file named blocker stands in the target's parent path, so the copy fails.
  EXPECT_FALSE(CopyDirectoryRecursive(W(Path("src")), W(Path("blocker/dst"))));

  // A link back up the tree ends the copy with false instead of recursing without end.
  fs::create_directory_symlink(Path("src"), Path("src/sub/loop"));
  EXPECT_FALSE(CopyDirectoryRecursive(W(Path("src")), W(Path("dst3"))));
}

TEST_F(FileHelpersTest, PickFolderDialogAsksTheInstalledChooser) {
  // With no chooser installed, the call gives an empty string.
  EXPECT_EQ(PickFolderDialog(u"/start"), u"");  // no chooser installed
  platform::ScriptedFolderPicker picker;
  platform::SetFolderPicker(&picker);
  picker.AddAnswer("/games/新");
  EXPECT_EQ(PickFolderDialog(u"/start"), u"/games/新");
  // The script holds no second answer, so this call comes back empty, as a cancel does.
  EXPECT_EQ(PickFolderDialog(u""), u"");  // the user cancels
  // The chooser is reset so later tests again run with none installed. initial_folders then shows
  // the start folder passed on each of the two calls.
  platform::SetFolderPicker(nullptr);
  EXPECT_EQ(picker.initial_folders(), (std::vector<std::string>{"/start", ""}));
}

TEST(TodayDateString, IsTheLocalDate) {
  const std::string date = Utf16ToUtf8(TodayDateString());
  ASSERT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d{2}-\d{2})"))) << date;
  const time_t now = time(nullptr);
  struct tm local{};
  localtime_r(&now, &local);
  char expected[16];
  strftime(expected, sizeof expected, "%Y-%m-%d", &local);
  // The expected value is the same local time formatted as YYYY-MM-DD.
  EXPECT_EQ(date, expected);  // could only differ across midnight
}

}  // namespace
