#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "temp_dir.h"

namespace {

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile) {
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "f.json").string();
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
  EXPECT_FALSE(platform::WriteFileAtomically((dir.path() / "missing" / "f").string(), "x", &error));
  EXPECT_EQ(error, ENOENT);

  // A folder in the way of the rename: the write fails and the temporary file is removed.
  std::filesystem::create_directories(dir.path() / "target" / "inner");
  EXPECT_FALSE(platform::WriteFileAtomically((dir.path() / "target").string(), "x", &error));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "target" / "inner"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

  std::string data = "kept";
  EXPECT_FALSE(platform::ReadWholeFile((dir.path() / "none").string(), &data, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(data, "kept");
}

}  // namespace
