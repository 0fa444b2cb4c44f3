/*
 * Lists mounted block devices from /proc/self/mounts and reads free space with statvfs.
 * ParseMountRoots filters and decodes the mount lines for MachineDrives. Drives returns the
 * machine table unless SetDrivesForTesting has stored another pointer in the atomic, which every
 * later call then sees.
 */
#include "platform/drives.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <sstream>

#include "platform/atomic_file.h"

namespace platform {
namespace {

// Mount points escape blanks, tabs, newlines and backslashes as three octal digits.
std::string DecodeMountField(const std::string& field) {
  auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // i + 3 < size makes sure all three digits exist. A short or non-octal sequence after a
    // backslash is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      // The three octal digits make one byte: \040 is 0*64 + 4*8 + 0 = 32, a space.
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

class MachineDrives : public DriveTable {
 public:
  bool ListRoots(std::vector<std::string>* roots) override {
    std::string text;
    if (!ReadWholeFile("/proc/self/mounts", &text)) return false;
    for (std::string& root : ParseMountRoots(text)) roots->push_back(std::move(root));
    return true;
  }

  bool FreeBytes(const std::string& path, uint64_t* free_bytes) override {
    struct statvfs st;
    if (statvfs(path.c_str(), &st) != 0) return false;
    *free_bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
  }
};

std::atomic<DriveTable*> g_test_table{nullptr};

}  // namespace

std::vector<std::string> ParseMountRoots(const std::string& mounts_text) {
  std::vector<std::string> roots;
  std::istringstream lines(mounts_text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, mount_point;
    if (!(fields >> device >> mount_point)) continue;
    // Lines with fewer than two fields are skipped. Loop devices are dropped even though they live
    // under /dev/.
    if (device.rfind("/dev/", 0) != 0 || device.rfind("/dev/loop", 0) == 0) continue;
    std::string root = DecodeMountField(mount_point);
    if (root.empty() || root[0] != '/') continue;
    if (root.back() != '/') root += '/';
    // A point mounted more than once keeps only its first position.
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(std::move(root));
  }
  return roots;
}

DriveTable& Drives() {
  static MachineDrives machine;
  DriveTable* test = g_test_table.load();
  return test != nullptr ? *test : machine;
}

void SetDrivesForTesting(DriveTable* table) { g_test_table.store(table); }

}  // namespace platform
