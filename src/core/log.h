// The launcher's log: one easylogging++ logger "default" writing to the data folder and to stdout.
// Include this header (not easylogging++.h) so wide text can be streamed into log lines as UTF-8:
//   LOG(INFO) << "path: " << some_u16string << u" literal";
#pragma once

#include <easylogging++.h>

#include <string>

// File name of the log inside the data folder.
inline constexpr char kLogFileName[] = "OstralinZivazed.log";

// Logs above this size are emptied when a process starts.
inline constexpr unsigned long long kLogTruncateSize = 104857600ULL;

// Empties the file at path (UTF-8) when it exists and is larger than kLogTruncateSize. True only when it
// was emptied; false for every other outcome, errors included.
bool TruncateLogIfTooLarge(const std::string& path);

// Creates the folder chain and an empty log file folder + "//" + file_name when missing, then configures
// the logger "default" on that file (and on stdout) whatever those steps gave. Both texts are UTF-8.
// Call once per process before other threads log; calling it again reconfigures the same way.
void InitEasyLog(std::string folder, std::string file_name);

// True when the folder exists afterwards; missing parents are created first.
bool EnsureLogDirectory(const std::u16string& path);

// True when the file exists afterwards; a new file is created empty, without a byte-order mark.
bool CreateLogFileIfMissing(const std::u16string& path);

// Writes text + CR LF to standard output (no log-file line); every character, '%' included, unchanged.
void DebugLog(const std::u16string& text);
// The line DebugLog(prefix + text) writes, without joining the two first: for a whole file's text.
void DebugLog(const std::u16string& prefix, const std::u16string& text);

namespace el::base {

// Wide text in a log line: UTF-8, "nullptr" for a null pointer, a fixed marker when the text cannot be
// converted.
MessageBuilder& LogWideTextUtf8(MessageBuilder& builder, const char16_t* text);

inline MessageBuilder& operator<<(MessageBuilder& builder, const char16_t* text) {
  return LogWideTextUtf8(builder, text);
}
inline MessageBuilder& operator<<(MessageBuilder& builder, const std::u16string& text) {
  return LogWideTextUtf8(builder, text.c_str());
}

}  // namespace el::base
