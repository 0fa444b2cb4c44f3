// Starting, finding and ending processes, the command text of a program, the one-line file beside the
// executable and three small text helpers. No state; any thread may call them. Failures are reported by
// the result only.
#pragma once

#include <string>
#include <vector>

// Starts the program of a command text (split as the Windows loader splits it) in its own process group,
// without waiting. The working folder is the command text up to its last '\' or '/', arguments included,
// so an argument holding a separator moves it. On failure errno holds the reason.
bool LaunchProcess(std::u16string command);

// Whether one of the current user's processes has this executable file name (its program file or its
// argv[0]), compared without regard to ASCII case. An empty name matches nothing.
bool IsProcessRunning(const std::u16string& name);

// Ends the first (lowest pid) of the current user's processes with this executable file name; false when
// none matched or it could not be ended.
bool KillProcessByName(const std::u16string& name);

// The remedy for a file that another process keeps from being replaced. On Linux no open file does, so it
// ends no process: 0, or the errno value when the process list cannot be read.
int TerminateFileLockers(const std::u16string& path);

// The program in double quotes, then each argument after one blank, quoted when it holds a blank or a
// quote (inner quotes are not escaped).
std::u16string BuildCommandLine(const std::u16string& program, const std::vector<std::u16string>& args);

// The first line of file_name in the executable's folder, CR and LF removed and trimmed; empty when it
// cannot be read.
std::string ReadFirstLineBesideExe(const std::string& file_name);

// Removes leading and trailing ASCII white space (blank, \t, \n, \v, \f, \r).
void TrimStringSpaces(std::string& text);

// The user's locale name such as "zh-CN" (case as the system gives it); "unknown" when there is none.
std::u16string GetUserLocaleName();

// Each byte as two upper-case hexadecimal digits.
std::string BytesToHexUpper(const std::string& bytes);
