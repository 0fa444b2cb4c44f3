// A launcher installation for one test: a copy of bin/quorlauncher with the folders it expects beside it,
// a deployment file pointed at the development server, a small page as "dist" and an isolated home, runtime
// folder and data folder. Launcher processes started from it share that home, as two starts by one user do.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "devserver.h"
#include "temp_dir.h"

namespace apptest {

class LauncherFolder {
 public:
  explicit LauncherFolder(const testsupport::DevServer& server);
  // Ends the launchers and everything they started before the folder is removed.
  ~LauncherFolder();

  // Starts the launcher; its standard output and error go to <name>.out in the folder.
  pid_t Start(const std::string& name);
  // The exit code, or -1 (and the process killed) when it has not ended within the timeout.
  int WaitExit(pid_t pid, std::chrono::milliseconds timeout);
  bool Running(pid_t pid);

  std::string Log() const;       // the launcher's log file in the data folder
  std::string Settings() const;  // the settings file
  std::string Output(const std::string& name) const;
  std::filesystem::path data_folder() const;
  // Where the registry store and the launcher's other configuration live (XDG_CONFIG_HOME).
  std::filesystem::path config_home() const { return root_.path() / "home/config"; }
  std::filesystem::path runtime_folder() const { return root_.path() / "run"; }
  // The executable's folder: "dist", "deployment.json" and "host.ha" may be replaced before a start.
  const std::filesystem::path& exe_dir() const { return exe_dir_; }
  // The environment entry every process started from here inherits (its HOME).
  std::string HomeEntry() const;
  // A "NAME=value" entry added to the environment of later starts.
  void AddEnvironment(std::string entry) { extra_env_.push_back(std::move(entry)); }

 private:
  testsupport::TempDir root_;
  std::filesystem::path exe_dir_;
  std::vector<pid_t> started_;
  std::vector<std::string> extra_env_;
};

// Polls until the launcher's window "Ostralin" is mapped; false after the timeout.
bool WaitForVisibleWindow(std::chrono::milliseconds timeout);

}  // namespace apptest
