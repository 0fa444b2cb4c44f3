/*
 * Splits Windows-style command texts into argument vectors, starts them with posix_spawnp, waits
 * for or reaps children, and inspects the current user's processes by scanning /proc. UserPids
 * feeds both the process list and the search for file holders, keeping only /proc entries owned by
 * the effective uid. WaitForProcess and ReapInBackground both collect a child through waitpid;
 * once one has collected a pid, a later waitpid on it fails.
 */
#include "platform/process.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/atomic_file.h"

extern char** environ;

namespace platform {
namespace {

// Only space and tab separate words; a newline stays inside a word.
bool IsBlankChar(char c) { return c == ' ' || c == '\t'; }

// stat follows links, so a link to a regular file counts; folders and missing paths do not.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The program part of a command text; *rest is set to the index just after it.
std::string SplitProgram(const std::string& command, size_t start, size_t* rest) {
  // A quoted program ends at the next quote, with no escapes; without a closing quote it runs to
  // the end of the text.
  if (start < command.size() && command[start] == '"') {
    const size_t close = command.find('"', start + 1);
    *rest = close == std::string::npos ? command.size() : close + 1;
    return command.substr(start + 1, (close == std::string::npos ? command.size() : close) - start - 1);
  }
  size_t end = start;
  while (end < command.size() && !IsBlankChar(command[end])) ++end;
  // For "/opt/my app/run -x", "/opt/my" is tried first, then "/opt/my app/run", which ends the
  // program word if that file exists.
  const size_t first_end = end;
  // Try ever longer runs of words, as the Windows loader does for an unquoted path with blanks.
  while (end < command.size() && !IsRegularFile(command.substr(start, end - start))) {
    while (end < command.size() && IsBlankChar(command[end])) ++end;
    while (end < command.size() && !IsBlankChar(command[end])) ++end;
  }
  // When no run of words names a regular file, the program is the first word alone.
  if (!IsRegularFile(command.substr(start, end - start))) end = first_end;
  *rest = end;
  return command.substr(start, end - start);
}

// Both separators count: "C:\tools\x.exe" gives "x.exe".
std::string BaseName(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// A process that ended meanwhile fails stat and is left out.
bool OwnedByUser(const std::string& proc_dir) {
  struct stat st;
  return stat(proc_dir.c_str(), &st) == 0 && st.st_uid == geteuid();
}

// Numeric entries of /proc owned by the current user, ascending; false when /proc cannot be read.
bool UserPids(std::vector<pid_t>* pids, int* error) {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) {
    if (error != nullptr) *error = errno;
    return false;
  }
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long pid = strtol(entry->d_name, &end, 10);
    // Entries such as "self" fail here: a leftover character or a value of zero or less skips
    // them.
    if (pid <= 0 || *end != '\0') continue;
    if (OwnedByUser(std::string("/proc/") + entry->d_name)) pids->push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  // readdir gives no order; sorting yields the ascending pid order the callers promise.
  std::sort(pids->begin(), pids->end());
  return true;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& command) {
  std::vector<std::string> argv;
  size_t i = 0;
  while (i < command.size() && IsBlankChar(command[i])) ++i;
  // An empty or all-blank text yields an empty vector, which SpawnProcess rejects with ENOENT.
  if (i == command.size()) return argv;
  // The program word follows its own rules, without backslash escapes; i resumes just after it.
  argv.push_back(SplitProgram(command, i, &i));

  bool in_quotes = false;
  bool have_arg = false;
  std::string arg;
  while (i < command.size()) {
    const char c = command[i];
    // Blanks outside quotes end an argument; have_arg lets "" yield an empty argument while runs
    // of blanks yield none.
    if (IsBlankChar(c) && !in_quotes) {
      if (have_arg) argv.push_back(arg);
      arg.clear();
      have_arg = false;
      ++i;
    } else if (c == '\\') {
      size_t count = 0;
      while (i < command.size() && command[i] == '\\') ++count, ++i;
      // Backslashes escape only before a quote: 2n give n and the quote then toggles quoting, 2n+1
      // give n plus a literal quote, so \\\" gives \"; elsewhere they stay as written.
      if (i < command.size() && command[i] == '"') {
        arg.append(count / 2, '\\');
        if (count % 2 == 1) {
          arg += '"';
          ++i;
        }
      } else {
        arg.append(count, '\\');
      }
      have_arg = true;
    } else if (c == '"') {
      // Inside quotes a doubled quote is one literal quote and quoting goes on: "a""b" gives a"b.
      if (in_quotes && i + 1 < command.size() && command[i + 1] == '"') {
        arg += '"';
        i += 2;
      } else {
        in_quotes = !in_quotes;
        ++i;
      }
      have_arg = true;
    } else {
      arg += c;
      have_arg = true;
      ++i;
    }
  }
  if (have_arg) argv.push_back(arg);
  return argv;
}

bool SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t* pid, int* error) {
  if (argv.empty() || argv[0].empty()) {
    *error = ENOENT;
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (!options.working_folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
  }
  // The child keeps only descriptors 0-2; everything from 3 up is closed before exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child starts with no blocked signals and every signal back at its default action, whatever
  // the caller set; SIGKILL and SIGSTOP are left out of the set.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child lead a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // exec needs the argument list ended by a null pointer.
  args.push_back(nullptr);
  // posix_spawnp returns the error number rather than setting errno, so rc goes to *error.
  const int rc = posix_spawnp(pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *error = rc;
    return false;
  }
  return true;
}

WaitResult WaitForProcess(pid_t pid, int timeout_ms, int* exit_code) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    // A negative timeout blocks in waitpid; otherwise WNOHANG polls every 5 ms until the deadline,
    // about 20 polls for 100 ms.
    const pid_t done = waitpid(pid, &status, timeout_ms < 0 ? 0 : WNOHANG);
    if (done == pid) {
      *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return WaitResult::kExited;
    }
    // EINTR just repeats the loop; any other error, ECHILD for a pid already collected, for one,
    // is kFailed.
    if (done < 0 && errno != EINTR) return WaitResult::kFailed;
    if (done == 0) {
      // The deadline is checked after a poll, so a timeout of 0 still polls once.
      if (std::chrono::steady_clock::now() >= deadline) return WaitResult::kTimedOut;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

void ReapInBackground(pid_t pid) {
  try {
    // The thread captures only pid by value and may outlive the caller; the loop repeats waitpid
    // when a signal interrupts it.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until this process ends, which harms nothing else.
  }
}

bool ListUserProcesses(std::vector<ProcessInfo>* processes) {
  std::vector<pid_t> pids;
  if (!UserPids(&pids, nullptr)) return false;
  for (pid_t pid : pids) {
    const std::string dir = "/proc/" + std::to_string(pid);
    ProcessInfo info;
    info.pid = pid;
    char target[4096];
    // When the exe link cannot be read, exe_name stays empty.
    const ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
      std::string exe(target, static_cast<size_t>(n));
      // The kernel appends " (deleted)" to the exe link of a removed file; "/usr/bin/app
      // (deleted)" gives "app".
      constexpr char kDeleted[] = " (deleted)";
      if (exe.size() > sizeof kDeleted - 1 && exe.compare(exe.size() - (sizeof kDeleted - 1), std::string::npos, kDeleted) == 0) {
        exe.resize(exe.size() - (sizeof kDeleted - 1));
      }
      info.exe_name = BaseName(exe);
    }
    std::string cmdline;
    // cmdline holds NUL-separated arguments, so the text before the first NUL is argv[0].
    if (ReadWholeFile(dir + "/cmdline", &cmdline)) info.argv0_name = BaseName(cmdline.substr(0, cmdline.find('\0')));
    // A process with neither name, such as one gone since the listing, is left out.
    if (!info.exe_name.empty() || !info.argv0_name.empty()) processes->push_back(std::move(info));
  }
  return true;
}

// The pid > 0 test matters: kill with 0 or a negative pid signals a whole process group, or every
// process for -1.
bool EndProcess(pid_t pid) { return pid > 0 && kill(pid, SIGKILL) == 0; }

bool FindFileHolders(const std::string& path, std::vector<pid_t>* holders, int* error) {
  struct stat file;
  if (stat(path.c_str(), &file) != 0) return true;  // nobody holds a file that does not exist
  std::vector<pid_t> pids;
  if (!UserPids(&pids, error)) return false;
  const pid_t self = getpid();
  for (pid_t pid : pids) {
    // Descriptors of this process are not counted.
    if (pid == self) continue;
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fd_dir.c_str());
    if (dir == nullptr) continue;  // gone meanwhile, or not inspectable
    while (const dirent* entry = readdir(dir)) {
      // Skips "." and "..".
      if (entry->d_name[0] == '.') continue;
      struct stat open_file;
      // stat on /proc/<pid>/fd/<n> reaches the open file itself, so device plus inode match it
      // under any name or hard link.
      if (stat((fd_dir + "/" + entry->d_name).c_str(), &open_file) == 0 && open_file.st_dev == file.st_dev &&
          open_file.st_ino == file.st_ino) {
        holders->push_back(pid);
        // One match is enough, so each pid is added at most once.
        break;
      }
    }
    closedir(dir);
  }
  return true;
}

}  // namespace platform
