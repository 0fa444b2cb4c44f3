// The processes running a given program, found the way the launcher finds a game client: by /proc/PID/exe.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

// The processes whose program is the file at path (those of this user that /proc lets us read).
inline std::vector<pid_t> ProcessesOf(const std::filesystem::path& path) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    if (std::filesystem::read_symlink(it->path() / "exe", linkError) == path) found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace testsupport
