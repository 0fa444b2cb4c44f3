// Stand-in updater. Started by the launcher as "<folder>/Updater <update location>": appends "updater" and
// its arguments (tab separated) as one line to the file QUOR_STANDIN_RECORD names (else "updater.txt"
// beside itself), waits up to 30 s until no process of this user runs the launcher program "quorlauncher"
// from its folder, then starts that launcher again (unless QUOR_STANDIN_NO_RESTART is set) and ends.
#include <dirent.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

std::string ReadLink(const std::string& path) {
  char buffer[PATH_MAX] = {};
  const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer - 1);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// Whether a process other than this one runs the program at path.
bool ProgramRunning(const std::string& path) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  const std::string self = std::to_string(getpid());
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name == self) continue;
    std::string exe = ReadLink("/proc/" + name + "/exe");
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    if (exe == path) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = ReadLink("/proc/self/exe");
  const std::string folder = program.substr(0, program.find_last_of('/'));
  const char* record = std::getenv("QUOR_STANDIN_RECORD");
  {
    std::ofstream out(record ? std::string(record) : folder + "/updater.txt", std::ios::app);
    out << "updater";
    for (int i = 1; i < argc; ++i) out << '\t' << argv[i];
    out << '\n';
  }
  const std::string launcher = folder + "/quorlauncher";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ProgramRunning(launcher)) {
    if (std::chrono::steady_clock::now() > deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  {
    std::ofstream out(record ? std::string(record) : folder + "/updater.txt", std::ios::app);
    out << "launcher-ended\n";
  }
  if (std::getenv("QUOR_STANDIN_NO_RESTART")) return 0;
  char* const child[] = {const_cast<char*>(launcher.c_str()), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, launcher.c_str(), nullptr, nullptr, child, environ) == 0 ? 0 : 1;
}
