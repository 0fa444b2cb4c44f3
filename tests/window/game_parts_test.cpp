// The pure parts of game start, self-update and the crash-dump hand-off: the game command, the plain
// file-name rule, the updater replacement, the crash object key, which recorded dumps may be sent and the
// offline game state the probe reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/text.h"
#include "mainwnd/crash_dump_upload.h"
#include "mainwnd/game_command.h"
#include "mainwnd/updater_files.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Converts between UTF-8 and UTF-16, so expectations can be written as narrow literals and
// std::filesystem paths can be handed to functions that take std::u16string.
std::u16string U(const std::string& text) { return Utf8ToUtf16(text); }
std::string S(const std::u16string& text) { return Utf16ToUtf8(text); }

// Each row goes through BuildGameCommand, and the test checks both the joined text and the
// argument count. The count is what shows that "a b;rm -rf ~" stays one argument even though its
// text contains blanks. From the rows: the program is root + "/game/" + name, and a root ending in
// a separator gets no double slash. Each parameter gains a leading hyphen, so "-x" becomes "--x".
// Only the exact dx value "d3d11" adds "-d3d11"; "d3d12", "D3D11" and empty add nothing. A
// non-empty click id adds "-ClickedId=<id>". With the last flag false, only the program remains.
TEST(GameCommandTest, Table) {
  struct Row {
    const char* name;
    mainwnd::GameCommandInput input;
    const char* text;
    size_t args;
  };
  const Row rows[] = {
      {"example of the command line",
       {u"/d/G", u"G.exe", {u"a", u"b=1"}, u"d3d11", u"0", true},
       "/d/G/game/G.exe -a -b=1 -d3d11 -ClickedId=0", 4},
      {"d3d12 adds nothing", {u"/g", u"g", {}, u"d3d12", u"", true}, "/g/game/g", 0},
      {"d3d11 in other letter case adds nothing", {u"/g", u"g", {}, u"D3D11", u"", true}, "/g/game/g", 0},
      {"missing key gives click id 0", {u"/g", u"g", {}, u"d3d12", u"0", true}, "/g/game/g -ClickedId=0", 1},
      {"no parameters: dx directly after the name", {u"/g", u"g", {}, u"d3d11", u"", true}, "/g/game/g -d3d11", 1},
      {"a hyphen parameter gets a second hyphen", {u"/g", u"g", {u"-x"}, u"d3d12", u"", true}, "/g/game/g --x", 1},
      {"start without the check: the program alone",
       {u"/g", u"g", {u"a"}, u"d3d11", u"7", false}, "/g/game/g", 0},
      {"root with a trailing separator", {u"/g/", u"g", {}, u"", u"", true}, "/g/game/g", 0},
      {"a parameter with blanks and shell text stays one argument",
       {u"/g", u"g", {u"a b;rm -rf ~"}, u"", u"", true}, "/g/game/g -a b;rm -rf ~", 1},
  };
  for (const Row& row : rows) {
    const mainwnd::GameCommand command = mainwnd::BuildGameCommand(row.input);
    // The program itself is not counted: the first row has four words after the path ("-a",
    // "-b=1", "-d3d11", "-ClickedId=0") and expects args.size() to be 4.
    EXPECT_EQ(S(command.Text()), row.text) << row.name;
    EXPECT_EQ(command.args.size(), row.args) << row.name;
  }
}

// The rows accept a name only if it is non-empty, is not "." or "..", and contains no '/', no '\\'
// and no NUL. "..." still passes, so a name made only of dots is not refused for that reason.
TEST(GameCommandTest, PlainFileNames) {
  struct Row {
    std::u16string name;
    bool plain;
  };
  // The three-argument constructor keeps the NUL inside the string; a bare literal would end the
  // string at 'a'.
  const Row rows[] = {{u"game.bin", true}, {u"G.exe", true},    {u"", false},          {u".", false},
                      {u"..", false},      {u"a/b", false},     {u"..\\x", false},      {u"/bin/sh", false},
                      {std::u16string(u"a\0b", 3), false},     {u"...", true}};
  for (const Row& row : rows) EXPECT_EQ(mainwnd::IsPlainFileName(row.name), row.plain) << S(row.name);
}

// Each row sets up "Updater" (the old one) and "new_updater" (the new one), each either missing, a
// regular file or a folder. Only when both are regular files must ReplaceUpdater report kReplaced.
// In that case the target holds "new" and the source is gone, so the new file was moved into place
// rather than copied. Every other combination must leave both paths as they were made, and an old
// file keeps its "old" bytes.
TEST(UpdaterFilesTest, ReplacementTable) {
  enum Kind { kMissing, kFile, kFolder };
  struct Row {
    const char* name;
    Kind target;
    Kind source;
    mainwnd::UpdaterReplacement result;
  };
  const Row rows[] = {
      {"both present: the new one takes the old one's place", kFile, kFile, mainwnd::UpdaterReplacement::kReplaced},
      {"only the new one: stays where it is", kMissing, kFile, mainwnd::UpdaterReplacement::kNothingToDo},
      {"only the old one", kFile, kMissing, mainwnd::UpdaterReplacement::kNothingToDo},
      {"neither", kMissing, kMissing, mainwnd::UpdaterReplacement::kNothingToDo},
      {"the new one is a folder", kFile, kFolder, mainwnd::UpdaterReplacement::kNothingToDo},
      {"the old one is a folder", kFolder, kFile, mainwnd::UpdaterReplacement::kNothingToDo},
  };
  for (const Row& row : rows) {
    // A fresh temporary folder for each row, so files left by one row cannot change the next row's
    // outcome.
    testsupport::TempDir dir;
    const fs::path target = dir.path() / "Updater", source = dir.path() / "new_updater";
    // kMissing creates nothing, so that path does not exist when ReplaceUpdater runs.
    auto make = [](const fs::path& path, Kind kind, const std::string& bytes) {
      if (kind == kFile) WriteFile(path, bytes);
      if (kind == kFolder) fs::create_directories(path);
    };
    make(target, row.target, "old");
    make(source, row.source, "new");
    int error = 0;
    EXPECT_EQ(mainwnd::ReplaceUpdater(U(target.string()), U(source.string()), &error), row.result) << row.name;
    if (row.result == mainwnd::UpdaterReplacement::kReplaced) {
      EXPECT_EQ(ReadFile(target), "new") << row.name;
      EXPECT_FALSE(fs::exists(source)) << row.name;
    } else {
      // Paths that existed must still exist, and a missing path must not have been created by the
      // call.
      EXPECT_EQ(fs::exists(target), row.target != kMissing) << row.name;
      EXPECT_EQ(fs::exists(source), row.source != kMissing) << row.name;
      if (row.target == kFile) {
        EXPECT_EQ(ReadFile(target), "old") << row.name;
      }
    }
  }
}

// The expected key is "crash/" + the given version + "/" + the last path component of the dump.
// The folders above the file are dropped. A file name that contains its own version-like text is
// kept whole, and a non-ASCII UTF-16 name comes back as UTF-8 in the narrow result.
TEST(CrashDumpTest, ObjectKeys) {
  EXPECT_EQ(mainwnd::CrashObjectKey("1.0.0.5", u"/d/dump/x.dmp"), "crash/1.0.0.5/x.dmp");
  EXPECT_EQ(mainwnd::CrashObjectKey("1.1.0.5", u"/data/dump/1.1.5.0-20261212-221500-42-42.dmp"),
            "crash/1.1.0.5/1.1.5.0-20261212-221500-42-42.dmp");
  EXPECT_EQ(mainwnd::CrashObjectKey("0.0.0.0", u"/d/dump/名前.dmp"), "crash/0.0.0.0/名前.dmp");
}

// IsInDumpFolder is given the data folder with a trailing "/". It must accept only an existing
// regular file lying directly in its "dump" subfolder. A path with ".." that leads back into dump
// is accepted. Refused are: a ".." that ends in the data folder, a file in a subfolder of dump, a
// link in dump, a missing file, the dump folder itself, a relative path and an unrelated absolute
// path.
TEST(CrashDumpTest, OnlyFilesOfTheDumpFolderAreSent) {
  testsupport::TempDir dir;
  const fs::path data = dir.path() / "data";
  const std::u16string dataFolder = U(data.string() + "/");
  WriteFile(data / "dump" / "a.dmp", "dump");
  WriteFile(data / "secret.txt", "s");
  WriteFile(data / "dump" / "sub" / "b.dmp", "dump");
  // The link has a .dmp name and sits directly in dump but points at data/secret.txt, so a check
  // on the path text alone would accept it; the row expects false.
  fs::create_symlink(data / "secret.txt", data / "dump" / "link.dmp");
  struct Row {
    std::string path;
    bool sent;
  };
  const Row rows[] = {
      {(data / "dump" / "a.dmp").string(), true},
      {(data / "dump" / ".." / "dump" / "a.dmp").string(), true},
      {(data / "secret.txt").string(), false},
      {(data / "dump" / ".." / "secret.txt").string(), false},
      {(data / "dump" / "sub" / "b.dmp").string(), false},
      {(data / "dump" / "link.dmp").string(), false},
      {(data / "dump" / "missing.dmp").string(), false},
      {(data / "dump").string(), false},
      {"dump/a.dmp", false},
      {"/etc/passwd", false},
  };
  for (const Row& row : rows) EXPECT_EQ(mainwnd::IsInDumpFolder(U(row.path), dataFolder), row.sent) << row.path;
}

// OfflineGameState is given the root and a game file name. The rows expect 7 only when
// root/game/<name> is an existing regular file. A missing name, an empty name, a folder with a
// file-like name, and a name containing ".." that reaches the same file all give 8.
TEST(ConnectivityProbeTest, OfflineStateWithAndWithoutTheGameExecutable) {
  testsupport::TempDir dir;
  const fs::path root = dir.path() / "root";
  WriteFile(root / "game" / "game.bin", "x");
  // A folder named like a game file, to show that a path merely existing is not enough.
  fs::create_directories(root / "game" / "folder.bin");
  struct Row {
    std::u16string name;
    int state;
  };
  const Row rows[] = {{u"game.bin", 7}, {u"other.bin", 8}, {u"", 8}, {u"folder.bin", 8}, {u"../game/game.bin", 8}};
  for (const Row& row : rows)
    EXPECT_EQ(mainwnd::OfflineGameState(U(root.string()), row.name), row.state) << S(row.name);
}

}  // namespace
