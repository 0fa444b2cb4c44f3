/*
 * These are thin wrappers over the platform layer. Processes are found by listing the user's
 * processes and matching names, and started by a spawn whose child is passed on for background
 * reaping. UTF-16 text is converted to UTF-8 before any platform call, and no function keeps state
 * between calls.
 */
#include "core/process_utils.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "base/text.h"
#include "platform/ascii.h"
#include "platform/locale.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

// The lowest pid of the current user's processes named name; 0 when none.
pid_t FindProcessByName(const std::u16string& name) {
  const std::string wanted = Utf16ToUtf8(name);
  std::vector<platform::ProcessInfo> processes;
  // An empty converted name, or a listing that fails, gives 0, the same as no match.
  if (wanted.empty() || !platform::ListUserProcesses(&processes)) return 0;
  for (const platform::ProcessInfo& process : processes) {
    // The first entry in the list that matches either its program file name or its argv[0] name
    // wins.
    if (platform::EqualsIgnoreAsciiCase(process.exe_name, wanted) ||
        platform::EqualsIgnoreAsciiCase(process.argv0_name, wanted)) {
      return process.pid;
    }
  }
  return 0;
}

}  // namespace

bool LaunchProcess(std::u16string command) {
  const std::string text = Utf16ToUtf8(command);
  const std::vector<std::string> argv = platform::SplitCommandLine(text);
  if (argv.empty()) {
    // There is no program to run, so errno is set to ENOENT because nothing else set it.
    errno = ENOENT;
    return false;
  }
  platform::SpawnOptions options;
  options.new_process_group = true;
  size_t sep = text.find_last_of("\\/");
  if (sep != std::string::npos) {
    while (sep > 0 && (text[sep - 1] == '\\' || text[sep - 1] == '/')) --sep;
    options.working_folder = sep == 0 ? "/" : text.substr(0, sep);
  }
  pid_t pid = 0;
  int error = 0;
  if (!platform::SpawnProcess(argv, options, &pid, &error)) {
    errno = error;
    return false;
  }
  // Success is reported once the spawn succeeded. The child is handed to ReapInBackground rather
  // than waited for here.
  platform::ReapInBackground(pid);
  return true;
}

bool IsProcessRunning(const std::u16string& name) { return FindProcessByName(name) != 0; }

bool KillProcessByName(const std::u16string& name) {
  // Only the one process that FindProcessByName picks is ended, even when several share the name.
  const pid_t pid = FindProcessByName(name);
  return pid != 0 && platform::EndProcess(pid);
}

int TerminateFileLockers(const std::u16string& path) {
  std::vector<pid_t> holders;
  int error = 0;
  if (!platform::FindFileHolders(Utf16ToUtf8(path), &holders, &error)) return error;
  // On Windows a holder's sharing lock can keep the file from being replaced. Here an open file never
  // stands in the way of writing beside it and renaming over it, so no holder caused the failure, and
  // ending one (the running game, say) would only lose the user's work. Nobody is ended.
  return 0;
}

std::u16string BuildCommandLine(const std::u16string& program, const std::vector<std::u16string>& args) {
  // Example: program "a b" with args {"x", "two words"} gives "a b" x "two words". An empty
  // argument adds only the blank.
  std::u16string command = u"\"" + program + u"\"";
  for (const std::u16string& arg : args) {
    command += u' ';
    if (arg.find_first_of(u" \"") != std::u16string::npos) {
      command += u"\"" + arg + u"\"";
    } else {
      command += arg;
    }
  }
  return command;
}

std::string ReadFirstLineBesideExe(const std::string& file_name) {
  const std::string exe = platform::ExecutablePath();
  const size_t sep = exe.find_last_of("\\/");
  if (sep == std::string::npos) return {};
  // The folder part keeps its trailing separator (sep + 1), so file_name is appended to it
  // directly.
  std::ifstream file(exe.substr(0, sep + 1) + file_name, std::ios::binary);
  std::string line;
  // getline drops the '\n', and the loop below drops every '\r' in the line, such as the one left
  // by CRLF endings.
  if (!file || !std::getline(file, line)) return {};
  std::string cleaned;
  for (char c : line) {
    if (c != '\r' && c != '\n') cleaned += c;
  }
  TrimStringSpaces(cleaned);
  return cleaned;
}

void TrimStringSpaces(std::string& text) {
  constexpr char kSpaces[] = " \t\n\v\f\r";
  const size_t begin = text.find_first_not_of(kSpaces);
  if (begin == std::string::npos) {
    text.clear();
    return;
  }
  // Example: "  ab \t" gives begin 2 and last non-space 3, so the length is 2 and the result is
  // "ab".
  text = text.substr(begin, text.find_last_not_of(kSpaces) - begin + 1);
}

std::u16string GetUserLocaleName() {
  const std::u16string name = Utf8ToUtf16(platform::UserLocaleName());
  return name.empty() ? u"unknown" : name;
}

std::string BytesToHexUpper(const std::string& bytes) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // Reading bytes as unsigned char keeps values above 0x7F non-negative, so both indices stay in
    // 0..15. For example, 0xA7 gives "A7".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}
