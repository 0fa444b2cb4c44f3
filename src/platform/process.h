// Child processes and the current user's process list. Programs start from an argument vector through
// posix_spawn, never through a shell. Texts are UTF-8.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Splits a command text the way the Windows loader does: the program is the first word, or the text
// between the first pair of quotes; arguments follow the usual quoting rules (quotes group, backslashes
// escape only quotes). An unquoted program path with blanks in it is resolved as that loader would:
// the shortest leading run of words that names an existing file wins.
std::vector<std::string> SplitCommandLine(const std::string& command);

struct SpawnOptions {
  std::string working_folder;  // empty: the caller's
  bool new_process_group = false;
};

// Starts argv[0] (searched on PATH when it has no '/') with argv, the caller's environment, no inherited
// descriptors beyond 0-2 and default signal handling. False with *error (errno value) when it could not
// be started, a missing working folder included.
bool SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t* pid, int* error);

enum class WaitResult { kExited, kTimedOut, kFailed };
// Waits up to timeout_ms (negative: without limit) for the child to end. kExited sets *exit_code (128 +
// signal number when a signal ended it).
WaitResult WaitForProcess(pid_t pid, int timeout_ms, int* exit_code);

// Collects the child's exit status on a background thread, for children nobody waits for.
void ReapInBackground(pid_t pid);

struct ProcessInfo {
  pid_t pid = 0;
  std::string exe_name;    // file name of /proc/<pid>/exe
  std::string argv0_name;  // file name ('/' or '\' separated) of argv[0]
};

// The current user's processes in ascending pid order; false when /proc cannot be read.
bool ListUserProcesses(std::vector<ProcessInfo>* processes);

// Ends the process at once (SIGKILL); false when it cannot be signalled.
bool EndProcess(pid_t pid);

// The current user's processes other than this one that hold path open; false with *error when /proc
// cannot be read.
bool FindFileHolders(const std::string& path, std::vector<pid_t>* holders, int* error);

}  // namespace platform
