// The skin package: a zip archive held in memory (linked into the executable) from which the toolkit reads
// its resources. One package is open per process at a time; any thread may read from it.
//
//   toolkit::SkinPackage::OpenFromMemory(bytes, size, "");
//   std::string ini;
//   toolkit::SkinPackage::ReadFile("resources_ostralin/lang/gdstrings.ini", &ini);
#pragma once

#include <cstddef>
#include <string>

namespace toolkit {

class SkinPackage {
 public:
  // Opens the archive over the bytes (not copied: they must outlive the package) and makes it the process's
  // skin package, closing the one open before. An empty password means none. False, and no package open,
  // when the bytes are not a readable zip archive.
  static bool OpenFromMemory(const void* bytes, size_t size, const std::string& password);
  static void Close();
  static bool IsOpen();
  // The whole entry at path ('/' separated, as stored). False when no package is open, the entry is
  // missing or cannot be read, or it is larger than the package allows.
  static bool ReadFile(const std::string& path, std::string* content);
};

}  // namespace toolkit
