/*
 * Builds a launcher installation for one test in a temporary folder and starts launcher processes
 * from it, with HOME, data, config and runtime folders inside that folder. The constructor copies
 * the binary, the patch tool and the engine folders, then writes the deployment file and a
 * placeholder page. A test may replace files in exe_dir() and add environment entries before
 * Start, which records each pid. WaitExit and Running reap through waitpid. The destructor kills
 * any recorded pid still alive, then waits for every process carrying the folder's HOME entry to
 * end before the folder is removed.
 */
#include "launcher_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process_tree.h"
#include "test_files.h"
#include "tray_host.h"

// Start copies the inherited environment from here, minus the entries it replaces.
extern char** environ;

namespace apptest {

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;

// The deployment file with every endpoint on the development server's loopback listener; the
// connectivity probe reaches it too, so the launcher counts as online.
std::string DeploymentJson(const testsupport::DevServer& server) {
  const std::string url = server.Url();
  // The probe and the obs endpoint take host:port without a scheme; the other endpoints take the
  // full URL.
  const std::string host_port = "127.0.0.1:" + std::to_string(server.Port());
  std::ostringstream json;
  json << "{\n"
       << "  \"request_sign_key\": \"k1k9t8h4d6b6q7v5n7e5\",\n"
       << "  \"request_swap_pairs\": [[2, 45], [7, 30], [12, 51], [19, 40]],\n"
       << "  \"config_default_base\": \"" << url << "/hu\",\n"
       << "  \"config_fallback_base\": \"" << url << "/fb\",\n"
       << "  \"server_list_primary\": \"" << url << "/l1/server.txt\",\n"
       << "  \"server_list_backup\": \"" << url << "/l2/server.txt\",\n"
       << "  \"server_list_key\": \"l1k2j3h4g5f6d7s8a9p0\",\n"
       << "  \"page_host\": \"127.0.0.1/hu\",\n"
       << "  \"connectivity_probe_host\": \"" << host_port << "\",\n"
       << "  \"tracker_endpoint\": \"" << url << "\",\n"
       << "  \"tracker_key\": \"T3stTrackerKey16\",\n"
       << "  \"tracking_app_key\": \"0123456789abcdef0123456789abcdef\",\n"
       << "  \"log_endpoint\": \"" << url << "\",\n"
       << "  \"log_project\": \"quor-test\",\n"
       << "  \"log_logstore\": \"events\",\n"
       << "  \"log_access_key_id\": \"LOGKEYID0123456789ABCDEF\",\n"
       << "  \"log_access_key_secret\": \"logsecret0123456789abcdefghijk\",\n"
       << "  \"obs_endpoint\": \"" << host_port << "\",\n"
       << "  \"obs_bucket\": \"quor-dumps\",\n"
       << "  \"obs_access_key_id\": \"OBSKEYID0123456789ABCDEF\",\n"
       << "  \"obs_secret_key\": \"obssecret0123456789abcdefghijk\",\n"
       << "  \"obs_region\": \"test-region-1\",\n"
       << "  \"obs_protocol\": \"http\"\n"
       << "}\n";
  return json.str();
}

}  // namespace

LauncherFolder::LauncherFolder(const testsupport::DevServer& server) {
  // QUOR_BINARY_DIR is a string literal joined at compile time with "/bin".
  const fs::path bin = QUOR_BINARY_DIR "/bin";
  exe_dir_ = root_.path() / "exe";
  fs::create_directories(exe_dir_ / "dist");
  fs::copy_file(bin / "quorlauncher", exe_dir_ / "quorlauncher");
  // The patch tool lies beside the launcher, as installed: without it every update fetches whole files.
  if (fs::exists(bin / "hpatchz")) fs::copy_file(bin / "hpatchz", exe_dir_ / "hpatchz");
  // Copies, not links: the browser's sandbox binds the engine folder by its path.
  for (const char* folder : {"cef_x64", "vqk", "obs"})
    if (fs::exists(bin / folder)) fs::copy(bin / folder, exe_dir_ / folder, fs::copy_options::recursive);
  // Written before any start, so every launcher started from this folder reads these endpoints.
  std::ofstream(exe_dir_ / "deployment.json") << DeploymentJson(server);
  std::ofstream(exe_dir_ / "dist" / "index.html")
      << "<!doctype html><html><head><meta charset=\"utf-8\"><title>fixture</title></head>"
         "<body style=\"background:#234\">launcher test page</body></html>\n";
  // The data and config folders are the XDG_DATA_HOME and XDG_CONFIG_HOME that Start sets.
  for (const char* folder : {"home", "home/data", "home/config", "run"}) fs::create_directories(root_.path() / folder);
  // Mode 0700, replacing the default, as the XDG base directory rules ask of a runtime folder.
  fs::permissions(runtime_folder(), fs::perms::owner_all, fs::perm_options::replace);
}

LauncherFolder::~LauncherFolder() {
  // kill with signal 0 only tests whether the pid exists. The waitpid after SIGKILL reaps the
  // process so it does not stay a zombie.
  for (pid_t pid : started_) {
    if (kill(pid, 0) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // What the launchers started outlives them: the engine's processes write its storage into the data folder
  // until they notice their launcher has gone, and a game left running writes where it likes. The folder
  // goes once none of them is left.
  if (!testsupport::EndProcessesWithEnvironment(HomeEntry(), testsupport::kWaitLimit))
    ADD_FAILURE() << "processes started from " << root_.str() << " did not end";
}

// Matched exactly by EndProcessesWithEnvironment, so it must stay the same string that Start puts
// into the environment.
std::string LauncherFolder::HomeEntry() const { return "HOME=" + (root_.path() / "home").string(); }

// Lies under XDG_DATA_HOME, and holds the log and the settings file that Log() and Settings()
// read.
fs::path LauncherFolder::data_folder() const { return root_.path() / "home/data/quorZivazed/Ostralin"; }

pid_t LauncherFolder::Start(const std::string& name) {
  std::vector<std::string> env;
  // An added entry replaces the inherited one of its name: the first of two is the one a program reads.
  auto replaced = [this](const std::string& entry) {
    // These are set by Start itself. DBUS_SESSION_BUS_ADDRESS is dropped and never added back.
    for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS="})
      if (entry.rfind(name, 0) == 0) return true;
    for (const std::string& extra : extra_env_)
      if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) return true;
    return false;
  };
  // No session bus: the tray takes the X display's tray, which the tests provide.
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!replaced(*entry)) env.push_back(*entry);
  env.push_back(HomeEntry());
  env.push_back("XDG_DATA_HOME=" + (root_.path() / "home/data").string());
  env.push_back("XDG_CONFIG_HOME=" + (root_.path() / "home/config").string());
  env.push_back("XDG_RUNTIME_DIR=" + runtime_folder().string());
  // Extra entries come last; the filter has already removed any inherited entry of the same name.
  env.insert(env.end(), extra_env_.begin(), extra_env_.end());
  std::vector<char*> envp;
  // The pointers refer to the strings in env, which must outlive posix_spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string exe = (exe_dir_ / "quorlauncher").string();
  const std::string out = (root_.path() / (name + ".out")).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Truncated, so a later start under the same name overwrites the earlier output.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Standard error shares the file opened as descriptor 1.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn is not recorded, so the destructor never touches it.
  if (rc != 0) return -1;
  started_.push_back(pid);
  return pid;
}

int LauncherFolder::WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child still runs; the loop polls every 50 ms.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A process ended by a signal reports 128 plus the signal number, for example SIGKILL (9) gives
  // 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool LauncherFolder::Running(pid_t pid) {
  int status = 0;
  // Reaps the process if it has ended, so it answers false for an ended child as well as for one
  // that waitpid cannot wait for.
  return waitpid(pid, &status, WNOHANG) == 0;
}

std::string LauncherFolder::Log() const { return ReadFile(data_folder() / "OstralinZivazed.log"); }
std::string LauncherFolder::Settings() const { return ReadFile(data_folder() / "OstralinCache.quor"); }
// The file that Start wrote the launcher's standard output and error to under that name.
std::string LauncherFolder::Output(const std::string& name) const { return ReadFile(root_.path() / (name + ".out")); }

bool WaitForVisibleWindow(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The anchored pattern matches only a visible window whose title is exactly Ostralin.
    if (!Xdotool("search --onlyvisible --name ^Ostralin$", false).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

}  // namespace apptest
