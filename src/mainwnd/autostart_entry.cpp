/*
 * Builds, writes and deletes the launcher's autostart entry for the desktop session.
 * BuildAutostartEntry turns the executable path into the entry text, escaping it twice through
 * QuoteExecArgument. WriteAutostartEntry writes that text whole at AutostartEntryPath, and
 * RemoveAutostartEntry unlinks the entry.
 */
#include "mainwnd/autostart_entry.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace mainwnd {
namespace {

constexpr char kEntryName[] = "OstralinZivazed.desktop";

// The path as one quoted argument of an Exec line: inside the quotes '"', '`', '$' and '\' take a
// backslash; then the value's own escaping doubles every backslash, and '%' becomes "%%".
std::string QuoteExecArgument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // Second pass, worked: the path /a$b is first quoted to "/a\$b", then its backslash is doubled,
  // so the Exec value holds "/a\\$b".
  std::string value;
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value += c;
    }
  }
  return value;
}

}  // namespace

std::string AutostartEntryPath() {
  const std::string config = platform::RoamingAppDataFolder();
  if (config.empty()) return {};
  return config + "/autostart/" + kEntryName;
}

std::string BuildAutostartEntry(const std::string& executable) {
  // A relative path or one holding CR or LF yields an empty text, which WriteAutostartEntry takes
  // as failure.
  if (executable.empty() || executable[0] != '/' || executable.find_first_of("\r\n") != std::string::npos)
    return {};
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Ostralin\n"
         "Exec=" +
         QuoteExecArgument(executable) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool WriteAutostartEntry(const std::string& executable) {
  const std::string path = AutostartEntryPath();
  const std::string text = BuildAutostartEntry(executable);
  if (path.empty() || text.empty()) return false;
  std::error_code error;
  // The error here is not checked: only the write's result decides the return value.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  return platform::WriteFileAtomically(path, text);
}

bool RemoveAutostartEntry() {
  const std::string path = AutostartEntryPath();
  if (path.empty()) return false;
  // errno is read only when unlink failed; ENOENT counts as success, so removing an absent entry
  // returns true.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace mainwnd
