// The cache-version file's writer on real files: what an interrupted run recorded survives every reopening,
// and lines of concurrent callers stay whole.
#include "resources/cache_version_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "resources/resource_serializer.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

DownloadTaskInfo Finished(const std::string& key, const std::string& md5, int64_t size) {
  DownloadTaskInfo task;
  task.taskKey = Utf8ToUtf16(key);
  task.md5 = Utf8ToUtf16(md5);
  task.fileSize = size;
  return task;
}

// A digest of the game's shape made of one hexadecimal digit.
std::string Md5(char digit) { return std::string(32, digit); }

// The writer's path source for a fixed file.
std::function<std::optional<CString>()> At(const fs::path& file) {
  return [file] { return std::optional<CString>(Utf8ToUtf16(file.string())); };
}

TEST(CacheVersionWriter, AppendsToWhatIsThereAfterEveryOpeningAndEmptiesADamagedFileOnce) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "root" / "cacheversion.txt";
  {
    resources::CacheVersionWriter writer(At(file));
    writer.Append(Finished("a.pak", Md5('A'), 1));  // the folder is created
    writer.Close();
    writer.Append(Finished("sub/b.pak", Md5('B'), 22));
  }
  const std::string two = "a.pak=" + Md5('A') + "=1\r\nsub/b.pak=" + Md5('B') + "=22\r\n";
  EXPECT_EQ(ReadFile(file), two) << "the destructor closes; nothing is lost";

  // The next run of an interrupted one goes on with the same file.
  {
    resources::CacheVersionWriter writer(At(file));
    writer.Append(Finished("c.pak", Md5('C'), 3));
  }
  EXPECT_EQ(ReadFile(file), two + "c.pak=" + Md5('C') + "=3\r\n");

  WriteFile(file, "a.pak=" + Md5('A') + std::string("=1\r\nbroken\0line", 15));
  resources::CacheVersionWriter writer(At(file));
  writer.RestartOnNextOpen(true);
  writer.Append(Finished("d.pak", Md5('D'), 4));
  writer.Close();
  writer.Append(Finished("e.pak", Md5('E'), 5));
  writer.Close();
  EXPECT_EQ(ReadFile(file), "d.pak=" + Md5('D') + "=4\r\ne.pak=" + Md5('E') + "=5\r\n");
}

// A run stopped while it wrote a line leaves that line cut short; the next run's first line must not complete
// it into a whole line that names another file or size, in the file's first line as in a later one.
TEST(CacheVersionWriter, ALineCutShortIsDroppedBeforeTheNextLine) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "cacheversion.txt";
  // A first line cut short is the launcher's as it names a file of the game.
  WriteFile(dir.path() / "game" / "b.pak", "b");
  const std::string first = "a.pak=" + Md5('A') + "=1\r\n";
  // The record of a large game's resumed run, past the blocks the writer reads back from its end.
  std::string large;
  for (int i = 0; large.size() < 200000; ++i) large += "f" + std::to_string(i) + ".pak=" + Md5('F') + "=1\r\n";
  const struct {
    const char* name;
    std::string left;  // what the stopped run left
    std::string kept;  // its whole lines
  } rows[] = {
      {"cut in the size of a later line", first + "b.pak=" + Md5('B') + "=20", first},
      {"cut in the digest of its first line", "b.pak=" + Md5('B').substr(0, 9), ""},
      {"cut in the name of a later line", first + "b.p", first},
      {"cut in the size of a later line of a record of many blocks", large + "b.pak=" + Md5('B') + "=20", large},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(file, row.left);
    resources::CacheVersionWriter writer(At(file));
    writer.Append(Finished("c.pak", Md5('C'), 3));
    writer.Close();
    const std::string expected = row.kept + "c.pak=" + Md5('C') + "=3\r\n";
    const std::string kept = ReadFile(file);
    // Told by its size and its end: a large record's text would flood the output.
    EXPECT_EQ(kept.size(), expected.size());
    EXPECT_TRUE(kept == expected) << "ends in: " << kept.substr(kept.size() - std::min<std::size_t>(kept.size(), 160));
  }
}

// A note of the user's at the file's name is no record of finished files: nothing is written into it, and
// every opening looks again, so a run goes on recording once the note has been moved.
TEST(CacheVersionWriter, AUsersNoteInTheFilesPlaceIsLeftAsItIs) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "cacheversion.txt";
  const std::string note = "my cache notes = keep\r\n";
  WriteFile(file, note);
  resources::CacheVersionWriter writer(At(file));
  writer.RestartOnNextOpen(true);
  writer.Append(Finished("a.pak", Md5('A'), 1));
  writer.Close();
  writer.Append(Finished("b.pak", Md5('B'), 2));
  EXPECT_EQ(ReadFile(file), note);
  writer.Close();
  fs::remove(file);
  writer.Append(Finished("c.pak", Md5('C'), 3));
  EXPECT_EQ(ReadFile(file), "c.pak=" + Md5('C') + "=3\r\n");
}

TEST(CacheVersionWriter, ALinkInTheFilesPlaceIsReplacedNeverWrittenThrough) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "root" / "cacheversion.txt";
  const fs::path outside = dir.path() / "outside.txt";
  WriteFile(outside, "outside");
  fs::create_directories(file.parent_path());
  fs::create_symlink(outside, file);
  resources::CacheVersionWriter writer(At(file));
  writer.Append(Finished("a.pak", Md5('A'), 1));
  writer.Close();
  EXPECT_EQ(ReadFile(outside), "outside");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(ReadFile(file), "a.pak=" + Md5('A') + "=1\r\n");
}

TEST(CacheVersionWriter, ConcurrentAppendsKeepEveryLineWhole) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "cacheversion.txt";
  resources::CacheVersionWriter writer(At(file));
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kLines; ++i) {
        const std::string key = "t" + std::to_string(t) + "/file" + std::to_string(i) + ".pak";
        writer.Append(Finished(key, "0123456789ABCDEF0123456789ABCDEF", 1000 + i));
        if (i % 50 == 49) writer.Close();  // a pause while other threads still finish files
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  writer.Close();

  std::vector<ResoureConfigInfo> entries;
  ASSERT_TRUE(ResourceSerializer::ReadResourceConfigFile(Utf8ToUtf16(file.string()), &entries))
      << "a torn line would make the file unreadable";
  std::set<CString> keys;
  for (const ResoureConfigInfo& entry : entries) keys.insert(entry.path);
  EXPECT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
