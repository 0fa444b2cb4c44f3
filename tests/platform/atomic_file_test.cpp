/*
 * Tests for the platform file helpers. WriteFileAtomically must either replace a file's whole
 * content or leave the target untouched, must leave no temporary file beside it, and must report
 * the errno of a failure. ReadWholeFile and ReadRegularFile must leave the caller's output string
 * as it was whenever they do not read. Each test works in its own TempDir, so a count of directory
 * entries shows whether a temporary file was left behind.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "temp_dir.h"

namespace {

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile) {
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "f.json").string();
  // The old content is longer than the new, so a write that only overwrote in place would leave a
  // tail behind; reading back exactly "new" shows the file was replaced whole.
  std::ofstream(path) << "old content that is longer";
  ASSERT_TRUE(platform::WriteFileAtomically(path, "new"));
  std::string data;
  ASSERT_TRUE(platform::ReadWholeFile(path, &data));
  EXPECT_EQ(data, "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(AtomicFile, FailureLeavesTargetAndReportsErrno) {
  testsupport::TempDir dir;
  int error = 0;
  // The parent folder does not exist, so not even the temporary file can be created; the errno
  // comes back through the optional out-parameter.
  EXPECT_FALSE(platform::WriteFileAtomically((dir.path() / "missing" / "f").string(), "x", &error));
  EXPECT_EQ(error, ENOENT);

  // A folder in the way of the rename: the write fails and the temporary file is removed.
  std::filesystem::create_directories(dir.path() / "target" / "inner");
  EXPECT_FALSE(platform::WriteFileAtomically((dir.path() / "target").string(), "x", &error));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "target" / "inner"));
  // One entry means only "target" remains: the temporary file of the failed rename was removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

  std::string data = "kept";
  EXPECT_FALSE(platform::ReadWholeFile((dir.path() / "none").string(), &data, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(data, "kept");
}

// Only a regular file at the path itself is read; whatever else stands there is told apart without being
// followed or waited on (a pipe without a writer would block an ordinary open for ever).
TEST(AtomicFile, ReadRegularFileReadsOnlyARegularFileItself) {
  namespace fs = std::filesystem;
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "file";
  std::ofstream(file) << "content";
  struct Row {
    const char* name;
    fs::path path;
    platform::RegularFileRead expected;
  };
  fs::create_symlink(file, dir.path() / "link");
  fs::create_symlink(dir.path() / "none", dir.path() / "dangling");
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  // Links, whether dangling or not, count as not-a-file and are never followed; a path below a
  // regular file is kFailed rather than kMissing.
  const Row rows[] = {
      {"a regular file", file, platform::RegularFileRead::kRead},
      {"nothing", dir.path() / "none", platform::RegularFileRead::kMissing},
      {"a link to a file", dir.path() / "link", platform::RegularFileRead::kNotAFile},
      {"a dangling link", dir.path() / "dangling", platform::RegularFileRead::kNotAFile},
      {"a folder", dir.path() / "folder", platform::RegularFileRead::kNotAFile},
      {"a pipe", dir.path() / "pipe", platform::RegularFileRead::kNotAFile},
      {"below a file", file / "x", platform::RegularFileRead::kFailed},
  };
  for (const Row& row : rows) {
    std::string data = "kept";
    EXPECT_EQ(platform::ReadRegularFile(row.path.string(), &data), row.expected) << row.name;
    // The output is written only on kRead; every other result must leave the sentinel "kept".
    EXPECT_EQ(data, row.expected == platform::RegularFileRead::kRead ? "content" : "kept") << row.name;
  }
}

}  // namespace
