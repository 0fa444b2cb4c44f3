#include "platform/drives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "temp_dir.h"

namespace {

TEST(ParseMountRoots, KeepsBlockDevicesOnceWithEscapesDecoded) {
  const std::string mounts =
      "proc /proc proc rw 0 0\n"
      "/dev/vda / ext4 rw 0 0\n"
      "tmpfs /tmp tmpfs rw 0 0\n"
      "/dev/sdb1 /media/Game\\040Disk ext4 rw 0 0\n"
      "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
      "/dev/vda /var/bind ext4 rw 0 0\n"
      "/dev/sdb1 /media/Game\\040Disk ext4 rw 0 0\n"
      "overlay /merged overlay rw 0 0\n"
      "broken-line\n";
  const std::vector<std::string> expected = {"/", "/media/Game Disk/", "/var/bind/"};
  EXPECT_EQ(platform::ParseMountRoots(mounts), expected);
  EXPECT_TRUE(platform::ParseMountRoots("").empty());
}

TEST(Drives, MachineTableListsRootsWithFreeSpace) {
  std::vector<std::string> roots;
  ASSERT_TRUE(platform::Drives().ListRoots(&roots));
  for (const std::string& root : roots) EXPECT_EQ(root.back(), '/');
  uint64_t free_bytes = 0;
  EXPECT_TRUE(platform::Drives().FreeBytes("/", &free_bytes));
  EXPECT_FALSE(platform::Drives().FreeBytes("/no/such/folder", &free_bytes));
}

// What df reports as available to the user on the file system holding folder; none when it cannot run.
std::optional<uint64_t> DfAvailable(const std::string& folder) {
  const std::string command = "df --output=avail -B1 '" + folder + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return std::nullopt;
  char header[64] = {};
  unsigned long long bytes = 0;
  if (fscanf(pipe.get(), "%63s %llu", header, &bytes) != 2) return std::nullopt;
  return bytes;
}

// The free space the install dialog shows is what the user may write: without the blocks reserved for the
// system, which the user cannot fill. A live disk moves meanwhile, so the launcher's figure is taken between
// two of df's and may stray from them by 1% or 16 MiB.
TEST(Drives, FreeSpaceOfARealFolderIsWhatDfReportsAvailable) {
  testsupport::TempDir temp;
  struct Case {
    const char* name;
    std::string folder;
  };
  const Case cases[] = {{"FilesystemRoot", "/"}, {"TemporaryFolder", temp.path().string()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<uint64_t> before = DfAvailable(c.folder);
    if (!before) GTEST_SKIP() << "df cannot be run here";
    uint64_t launcher = 0;
    ASSERT_TRUE(platform::Drives().FreeBytes(c.folder, &launcher));
    const std::optional<uint64_t> after = DfAvailable(c.folder);
    ASSERT_TRUE(after);
    const uint64_t low = std::min(*before, *after), high = std::max(*before, *after);
    const uint64_t slack = std::max<uint64_t>(high / 100, uint64_t{16} << 20);
    EXPECT_GE(launcher + slack, low) << "df says " << low << " to " << high << " bytes";
    EXPECT_LE(launcher, high + slack) << "df says " << low << " to " << high << " bytes";
  }
}

}  // namespace
