// Processes a test started, directly or through the programs it ran, found through /proc: a test waits for
// them to end before it removes the folders they write into.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "processes_of.h"
#include "wait_until.h"

namespace testsupport {

// The processes of this user that /proc lets us read, each with its parent.
inline std::map<pid_t, pid_t> RunningProcesses() {
  std::map<pid_t, pid_t> parents;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    parents[std::stoi(name)] = ParentOf(name);
  }
  return parents;
}

// The processes below ancestor, of every generation.
inline std::vector<pid_t> DescendantsOf(pid_t ancestor) {
  const std::map<pid_t, pid_t> parents = RunningProcesses();
  std::vector<pid_t> found;
  for (const auto& [pid, parent] : parents) {
    pid_t up = parent;
    // A chain of parents ends at 0; the bound keeps a table read while processes came and went from looping.
    for (size_t hops = 0; up > 0 && up != ancestor && hops < parents.size(); ++hops) {
      auto it = parents.find(up);
      up = it == parents.end() ? 0 : it->second;
    }
    if (up == ancestor) found.push_back(pid);
  }
  return found;
}

// The short name of a process ("comm", at most 15 characters); empty once it has gone.
inline std::string CommandNameOf(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Whether the process has ended: gone from /proc, or a zombie, which runs nothing any more.
inline bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // "PID (NAME) STATE ...": the name may hold spaces and parentheses.
  const size_t state = line.find_first_not_of(' ', line.rfind(')') + 1);
  return state == std::string::npos || line[state] == 'Z';
}

// The running processes whose environment holds entry ("NAME=value"): a program started with it and
// everything that program started in turn, also once that program has ended and its children went to
// another parent.
inline std::vector<pid_t> ProcessesWithEnvironment(const std::string& entry) {
  std::vector<pid_t> found;
  for (const auto& process : RunningProcesses()) {
    const pid_t pid = process.first;
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string block((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (size_t start = 0; start < block.size();) {
      size_t end = block.find('\0', start);
      if (end == std::string::npos) end = block.size();
      if (block.compare(start, end - start, entry) == 0) {
        if (!Ended(pid)) found.push_back(pid);
        break;
      }
      start = end + 1;
    }
  }
  return found;
}

// Waits until each process has ended; those left after limit get SIGKILL. Whether all ended.
inline bool WaitUntilEnded(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
  auto all_ended = [&pids] { return std::all_of(pids.begin(), pids.end(), Ended); };
  if (WaitUntil(all_ended, limit)) return true;
  for (pid_t pid : pids)
    if (!Ended(pid)) kill(pid, SIGKILL);
  return WaitUntil(all_ended, limit);
}

// Ends every process whose environment holds entry, also one that another of them starts meanwhile: SIGTERM,
// then SIGKILL to those left after limit. Whether none is left.
inline bool EndProcessesWithEnvironment(const std::string& entry, std::chrono::milliseconds limit) {
  auto none_left_after = [&entry, limit](int signal) {
    return WaitUntil(
        [&entry, signal] {
          const std::vector<pid_t> running = ProcessesWithEnvironment(entry);
          for (pid_t pid : running) kill(pid, signal);
          return running.empty();
        },
        limit);
  };
  return none_left_after(SIGTERM) || none_left_after(SIGKILL);
}

}  // namespace testsupport
