// Where things are on this machine: the per-user data and configuration folders (standing in for the
// local and roaming application-data folders) and the running program's own file. All texts are UTF-8
// paths without a trailing separator; empty when the answer cannot be found.
#pragma once

#include <string>

namespace platform {

// $XDG_DATA_HOME, else $HOME/.local/share. Relative values are ignored, as the XDG rules require.
std::string LocalAppDataFolder();

// $XDG_CONFIG_HOME, else $HOME/.config.
std::string RoamingAppDataFolder();

// The running executable, from /proc/self/exe.
std::string ExecutablePath();

// The file of the executable or shared library that holds address; the executable for nullptr.
std::string ModulePath(const void* address);

}  // namespace platform
