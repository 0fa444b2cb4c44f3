/*
 * Finds the per-user folders from the XDG variables with a $HOME fallback, and the file of the
 * executable or of the library behind an address through /proc/self/exe and dladdr.
 */
#include "platform/paths.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace {

std::string AbsoluteEnv(const char* name) {
  const char* value = getenv(name);
  // A value not starting with '/' counts as unset, so a relative XDG variable falls through to
  // $HOME.
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

std::string XdgFolder(const char* variable, const char* home_relative) {
  std::string folder = AbsoluteEnv(variable);
  if (folder.empty()) {
    const std::string home = AbsoluteEnv("HOME");
    if (home.empty()) return {};
    folder = home + "/" + home_relative;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string LocalAppDataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

std::string RoamingAppDataFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string ExecutablePath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    // readlink neither terminates nor reports truncation, so a result filling the buffer may be
    // cut short; the buffer doubles until the length falls below its size.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string ModulePath(const void* address) {
  if (address == nullptr) return ExecutablePath();
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  const std::string name = info.dli_fname;
  // The main program reports itself by the name it was started under, which may be relative.
  if (name.empty() || name[0] != '/') return ExecutablePath();
  return name;
}

}  // namespace platform
