#include "platform/drives.h"

#include <gtest/gtest.h>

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

}  // namespace
