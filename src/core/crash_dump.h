// Crash dumps: when the launcher process dies of a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT), CrashDumpFilter writes a dump file into the data folder's "dump" folder, named
//   <version>-<YYYYMMDD>-<hhmmss>-<pid>-<tid>.dmp    (local time; version as major.minor.revision.build)
// with the signal, the registers, a backtrace and the memory map, and records its full path in the
// settings file under "crash_file_path" before writing it, so the next start can upload it. The process
// then ends with the same signal.
//
// The handler is async-signal-safe: everything it needs (folders, version text, time-zone offset, buffers,
// an alternate signal stack for the installing thread) is prepared by InstallCrashHandler, and at crash time
// it only uses system calls. Only the browser process installs it, once it holds the single-instance lock.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

// Prepares everything and installs the handler for the five fatal signals; the alternate stack is set up
// for the calling thread. Call again after the data folder changed. False when nothing was installed.
bool InstallCrashHandler();

// The signal handler itself (installed with SA_SIGINFO | SA_ONSTACK).
void CrashDumpFilter(int signal_number, siginfo_t* info, void* context);

// Pieces of the handler, exposed for tests. None of them allocates.
namespace crashdump {

// "major.minor.revision.build" (a file version 1.1.0.5 gives "1.1.5.0").
std::string VersionText(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision);

struct CivilTime {
  int year, month, day, hour, minute, second;
};
// Seconds since 1970 (already shifted to local time) as a calendar date and time.
CivilTime ToCivilTime(int64_t seconds);

// Writes "<version>-<YYYYMMDD>-<hhmmss>-<pid>-<tid>.dmp" into out (NUL-terminated, cut to fit); returns its
// length.
size_t FormatDumpFileName(char* out, size_t capacity, const char* version, const CivilTime& time, long pid,
                          long tid);

// Sets the top-level member "crash_file_path" of the JSON object text in[0..length) to the string whose
// JSON-escaped contents are escaped_value, keeping everything else byte for byte (a missing member is
// added first). An empty or blank text gives an object with that one member. Writes the result to out and
// returns its length; 0 when the text is not a JSON object or out is too small.
size_t SetCrashPathInSettings(const char* in, size_t length, const char* escaped_value, char* out, size_t capacity);

}  // namespace crashdump
