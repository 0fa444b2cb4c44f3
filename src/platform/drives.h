// The machine's fixed drives: mounted block devices and their free space. Tests install their own table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class DriveTable {
 public:
  virtual ~DriveTable() = default;
  // Appends the mount point of every fixed drive, in the system's order, each ending with '/'.
  // False when the list cannot be read.
  virtual bool ListRoots(std::vector<std::string>* roots) = 0;
  // Bytes available to the current user on the file system holding path; false when it cannot be read.
  virtual bool FreeBytes(const std::string& path, uint64_t* free_bytes) = 0;
};

// The table in use: the machine's (/proc/self/mounts and statvfs) unless a test installed another.
DriveTable& Drives();

// Installs table (not owned) for the calling test; nullptr restores the machine's table.
void SetDrivesForTesting(DriveTable* table);

// The fixed-drive mount points in the text of a mounts file (/proc/self/mounts format): block devices
// under /dev/ except loop devices, each mount point once, octal escapes decoded, '/' appended.
std::vector<std::string> ParseMountRoots(const std::string& mounts_text);

}  // namespace platform
