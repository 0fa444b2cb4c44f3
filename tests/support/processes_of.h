// The processes running a given program, found the way the launcher finds a game client: by /proc/PID/exe.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace testsupport {

// The parent of a process, 0 when it cannot be read.
inline pid_t ParentOf(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  std::getline(stat, line);
  // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses, so read after the last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// The processes whose program is the file at path (those of this user that /proc lets us read). A child
// that the program forks on its way to starting another one still shows the program for a moment; it is
// no second start, so a process whose parent runs the same program is left out.
inline std::vector<pid_t> ProcessesOf(const std::filesystem::path& path) {
  std::vector<std::pair<pid_t, pid_t>> running;  // pid, parent
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    if (std::filesystem::read_symlink(it->path() / "exe", linkError) == path)
      running.emplace_back(std::stoi(name), ParentOf(name));
  }
  std::vector<pid_t> found;
  for (const auto& process : running) {
    const pid_t parent = process.second;
    const bool forkOfAnother = std::any_of(running.begin(), running.end(),
                                           [parent](const auto& other) { return other.first == parent; });
    if (!forkOfAnother) found.push_back(process.first);
  }
  return found;
}

}  // namespace testsupport
