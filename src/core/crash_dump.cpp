/*
 * Installs a handler for five fatal signals that writes a text crash dump into the data folder's
 * "dump" folder, records the dump's path under "crash_file_path" in the settings file, and then
 * ends the process with the signal's default action. InstallCrashHandler does every allocation and
 * path build ahead of time into g_prepared, warms up backtrace and gives the calling thread an
 * alternate stack. This lets the handler use only fixed buffers, system calls and the
 * allocation-free text helpers. The settings file is edited without a parser: JsonScanner walks
 * the object and SetCrashPathInSettings splices in the one member, keeping every other byte.
 * g_crashing lets only the first faulting thread write.
 */
#include "core/crash_dump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/file_helpers.h"
#include "core/folders.h"
#include "core/log.h"

namespace {

// These signals are also added to the handler's sa_mask, so while a dump is being written, none of
// them is delivered to that thread.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr char kCrashKey[] = "crash_file_path";
// A settings file of this size or more is not read, and then no crash path is recorded in it.
constexpr size_t kSettingsCapacity = 256 * 1024;
// The value's escaped form may be six times the path; the rest is the key and punctuation.
constexpr size_t kSettingsOutCapacity = kSettingsCapacity + 7 * PATH_MAX;
// The handler runs on this stack, and RecordCrashPath alone puts an escaped buffer of 6 * PATH_MAX
// bytes on it.
constexpr size_t kAltStackSize = 256 * 1024;

// Everything the handler needs, prepared by InstallCrashHandler. Written only there, read in the handler.
struct Prepared {
  // Built as the data folder's path followed by "dump"; WriteCrash adds "/" and the file name.
  char dump_folder[PATH_MAX];
  char version[64];
  char settings_path[PATH_MAX];
  // The settings path plus ".crash"; the new settings text is written here and renamed over the
  // settings file.
  char settings_tmp[PATH_MAX];
  char settings_bad[PATH_MAX];
  long utc_offset = 0;  // seconds east of UTC at installation
  // Both buffers come from mmap in InstallCrashHandler, sized kSettingsCapacity and
  // kSettingsOutCapacity, and are kept for the process's life.
  char* settings_in = nullptr;
  char* settings_out = nullptr;
  // Cleared while InstallCrashHandler rewrites the paths and set only when all of them fit; while
  // it is false, the handler writes nothing and only re-raises.
  bool ready = false;
};

Prepared g_prepared;
// Set by the first thread to enter the handler; any later thread finds it already true.
std::atomic<bool> g_crashing{false};

// ---- Text without allocation -------------------------------------------------------------------------

// Appends text to out[0..*length), keeping a terminating NUL and never passing capacity.
void Append(char* out, size_t capacity, size_t* length, const char* text, size_t count) {
  // Stops one byte short of capacity to keep room for the NUL, and cuts text without notice. For
  // example, capacity 4, *length 2 and text "abc" copy only 'a', leaving length 3 and out[3] =
  // NUL.
  for (size_t i = 0; i < count && *length + 1 < capacity; ++i) out[(*length)++] = text[i];
  if (capacity > 0) out[*length < capacity ? *length : capacity - 1] = '\0';
}

void Append(char* out, size_t capacity, size_t* length, const char* text) {
  Append(out, capacity, length, text, strlen(text));
}

// Decimal text of value, at least width digits (zero-padded).
void AppendNumber(char* out, size_t capacity, size_t* length, long long value, int width = 1) {
  char digits[24];
  int n = 0;
  bool negative = value < 0;
  // Negating in unsigned arithmetic keeps LLONG_MIN from overflowing, as a signed negation would.
  unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  while (n < width) digits[n++] = '0';
  if (negative) Append(out, capacity, length, "-");
  while (n > 0) Append(out, capacity, length, &digits[--n], 1);
}

// Always prints 16 digits: 0x1f gives "0x000000000000001f".
void AppendHex(char* out, size_t capacity, size_t* length, unsigned long long value) {
  char digits[16];
  for (int i = 15; i >= 0; --i) {
    digits[i] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  }
  Append(out, capacity, length, "0x");
  Append(out, capacity, length, digits, 16);
}

// Retries after EINTR and after short writes; false on any other error or on a write that reports
// 0 bytes.
bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// One line of the dump file at a time, from a fixed buffer.
class LineWriter {
 public:
  // Does not own fd. A line is cut at 511 bytes, and End ignores whether the write succeeded, so
  // one failed line does not stop the lines after it.
  explicit LineWriter(int fd) : fd_(fd) {}
  LineWriter& Text(const char* text) {
    Append(line_, sizeof line_, &length_, text);
    return *this;
  }
  LineWriter& Number(long long value) {
    AppendNumber(line_, sizeof line_, &length_, value);
    return *this;
  }
  LineWriter& Hex(unsigned long long value) {
    AppendHex(line_, sizeof line_, &length_, value);
    return *this;
  }
  void End() {
    Append(line_, sizeof line_, &length_, "\n");
    WriteAll(fd_, line_, length_);
    length_ = 0;
  }

 private:
  int fd_;
  char line_[512];
  size_t length_ = 0;
};

// ---- The settings file's JSON, scanned without a parser ----------------------------------------------

class JsonScanner {
 public:
  // Holds a pointer into text without copying it. Peek gives NUL past the end, so callers can test
  // characters without checking bounds.
  JsonScanner(const char* text, size_t length) : s_(text), n_(length) {}
  size_t pos() const { return i_; }
  bool AtEnd() const { return i_ >= n_; }
  char Peek() const { return i_ < n_ ? s_[i_] : '\0'; }
  void Advance() { ++i_; }

  // White space and the comments the settings reader accepts.
  void SkipSpace() {
    while (i_ < n_) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i_;
      } else if (c == '/' && i_ + 1 < n_ && s_[i_ + 1] == '/') {
        while (i_ < n_ && s_[i_] != '\n') ++i_;
      } else if (c == '/' && i_ + 1 < n_ && s_[i_ + 1] == '*') {
        size_t end = i_ + 2;
        while (end + 1 < n_ && !(s_[end] == '*' && s_[end + 1] == '/')) ++end;
        i_ = end + 1 < n_ ? end + 2 : n_;
      } else {
        return;
      }
    }
  }

  // A backslash skips the next character without checking it. False when the string has no closing
  // quote, and the caller then gives up on the whole file.
  bool SkipString() {
    if (Peek() != '"') return false;
    for (++i_; i_ < n_; ++i_) {
      if (s_[i_] == '\\') {
        ++i_;
      } else if (s_[i_] == '"') {
        ++i_;
        return true;
      }
    }
    return false;
  }

  // Objects and arrays are skipped by counting depth, with any opener against any closer. Numbers,
  // true, false and null are skipped as bare text up to a delimiter, without checking them.
  bool SkipValue() {
    char c = Peek();
    if (c == '"') return SkipString();
    if (c == '{' || c == '[') {
      int depth = 0;
      while (i_ < n_) {
        c = s_[i_];
        if (c == '"') {
          if (!SkipString()) return false;
          continue;
        }
        // A '/' inside a value that does not begin a comment leaves SkipSpace where it was;
        // returning false here keeps the loop from spinning on it.
        if (c == '/') {
          size_t before = i_;
          SkipSpace();
          if (i_ == before) return false;
          continue;
        }
        ++i_;
        if (c == '{' || c == '[') ++depth;
        // depth starts at 0 and the first character seen is the opener, so this returns just after
        // the closer that brings depth back to 0.
        if ((c == '}' || c == ']') && --depth == 0) return true;
      }
      return false;
    }
    size_t start = i_;
    while (i_ < n_ && !strchr(",}] \t\r\n/", s_[i_])) ++i_;
    // An empty bare value, as in "key": , fails the scan.
    return i_ > start;
  }

 private:
  const char* s_;
  size_t n_;
  size_t i_ = 0;
};

// Writes text into out with JSON escapes for the characters a path may hold that JSON does not take as is;
// returns the length written.
size_t EscapeJson(const char* text, char* out, size_t capacity) {
  size_t length = 0;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      char pair[2] = {'\\', static_cast<char>(c)};
      Append(out, capacity, &length, pair, 2);
    } else if (c < 0x20) {
      Append(out, capacity, &length, "\\u00");
      char hex[2] = {"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 0xF]};
      Append(out, capacity, &length, hex, 2);
    } else {
      Append(out, capacity, &length, p, 1);
    }
  }
  return length;
}

// ---- The handler's steps -----------------------------------------------------------------------------

// Reads the whole file into buffer; false when it is missing, unreadable or does not fit.
bool ReadSmallFile(const char* path, char* buffer, size_t capacity, size_t* length, bool* missing) {
  *length = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  *missing = fd < 0 && errno == ENOENT;
  if (fd < 0) return false;
  for (;;) {
    // Fullness is checked before the next read, so a file of exactly capacity bytes also fails:
    // once the buffer is full, end of file cannot be told apart from more data.
    if (*length == capacity) {
      close(fd);
      return false;
    }
    ssize_t got = read(fd, buffer + *length, capacity - *length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0) break;
    *length += static_cast<size_t>(got);
  }
  close(fd);
  return true;
}

// Sets "crash_file_path" in the settings file: the other members stay, the file is replaced through a
// temporary file and a rename. A file that is not a JSON object is kept aside as ".bad", as the settings
// writer does. The settings writers are stopped first, for a bounded time only: the crashing thread may be
// the one writing.
void RecordCrashPath(const char* dump_path) {
  Prepared& p = g_prepared;
  // Its result is not checked; after at most two seconds, the crash path is written either way.
  CacheFile::StopWritesForCrash();
  char escaped[6 * PATH_MAX];
  EscapeJson(dump_path, escaped, sizeof escaped);

  size_t length = 0;
  bool missing = false;
  // A missing file goes on with length 0 and gets a new object. Any other read failure leaves the
  // settings file untouched and records nothing.
  if (!ReadSmallFile(p.settings_path, p.settings_in, kSettingsCapacity, &length, &missing) && !missing) return;
  size_t out = crashdump::SetCrashPathInSettings(p.settings_in, length, escaped, p.settings_out, kSettingsOutCapacity);
  // 0 means the scanner rejected the text. The bytes are renamed to ".bad", replacing any earlier
  // one, and a fresh object holding only the crash member is built.
  if (out == 0) {
    rename(p.settings_path, p.settings_bad);
    out = crashdump::SetCrashPathInSettings("", 0, escaped, p.settings_out, kSettingsOutCapacity);
    if (out == 0) return;
  }
  // O_TRUNC reuses a ".crash" file left by an earlier crash. The fsync before the rename means the
  // rename never puts unsynced text at the settings path.
  int fd = open(p.settings_tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool written = WriteAll(fd, p.settings_out, out) && fsync(fd) == 0;
  close(fd);
  // On any failure, the temporary file is removed and the old settings file stays as it was.
  if (!written || rename(p.settings_tmp, p.settings_path) != 0) unlink(p.settings_tmp);
}

const char* SignalName(int signal_number) {
  switch (signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// context is the ucontext_t handed to a SA_SIGINFO handler. Each register gets its own line, as in
// "  rip 0x...".
void WriteRegisters(LineWriter& line, const void* context) {
  if (!context) {
    line.Text("registers: none").End();
    return;
  }
  const auto* uc = static_cast<const ucontext_t*>(context);
  line.Text("registers:").End();
#if defined(__x86_64__)
  static const struct {
    const char* name;
    int index;
  } kRegisters[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
                    {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
                    {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
                    {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}};
  for (const auto& reg : kRegisters) {
    line.Text("  ").Text(reg.name).Text(" ").Hex(static_cast<unsigned long long>(uc->uc_mcontext.gregs[reg.index])).End();
  }
#elif defined(__aarch64__)
  for (int i = 0; i < 31; ++i) line.Text("  x").Number(i).Text(" ").Hex(uc->uc_mcontext.regs[i]).End();
  line.Text("  sp ").Hex(uc->uc_mcontext.sp).End();
  line.Text("  pc ").Hex(uc->uc_mcontext.pc).End();
  line.Text("  pstate ").Hex(uc->uc_mcontext.pstate).End();
#else
  (void)uc;
  line.Text("  (not recorded on this architecture)").End();
#endif
}

// Copies in 4096-byte pieces and stops quietly at the first read or write error. If the file
// cannot be opened, its section stays empty.
void CopyFileInto(int fd, const char* path) {
  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !WriteAll(fd, buffer, static_cast<size_t>(got))) break;
  }
  close(in);
}

// Writes its sections in a fixed order: header, version, local time, process and thread, signal,
// registers, backtrace and memory map.
void WriteDump(int fd, int signal_number, const siginfo_t* info, const void* context, long pid, long tid,
               const crashdump::CivilTime& t) {
  LineWriter line(fd);
  line.Text("QuorLauncher crash dump").End();
  line.Text("version: ").Text(g_prepared.version).End();
  char when[32];
  size_t n = 0;
  AppendNumber(when, sizeof when, &n, t.year, 4);
  Append(when, sizeof when, &n, "-");
  AppendNumber(when, sizeof when, &n, t.month, 2);
  Append(when, sizeof when, &n, "-");
  AppendNumber(when, sizeof when, &n, t.day, 2);
  Append(when, sizeof when, &n, " ");
  AppendNumber(when, sizeof when, &n, t.hour, 2);
  Append(when, sizeof when, &n, ":");
  AppendNumber(when, sizeof when, &n, t.minute, 2);
  Append(when, sizeof when, &n, ":");
  AppendNumber(when, sizeof when, &n, t.second, 2);
  // Each field is zero-padded: hour 9 and minute 5 print as "09:05".
  line.Text("time: ").Text(when).Text(" local").End();
  line.Text("process: ").Number(pid).Text(" thread: ").Number(tid).End();
  line.Text("signal: ").Number(signal_number).Text(" (").Text(SignalName(signal_number)).Text(")");
  if (info) {
    line.Text(" code ").Number(info->si_code).Text(" address ").Hex(reinterpret_cast<uintptr_t>(info->si_addr));
  }
  line.End();
  WriteRegisters(line, context);
  line.Text("backtrace:").End();
  void* frames[64];
  int count = backtrace(frames, 64);
  // Writes the symbol lines straight to fd without malloc, so it bypasses LineWriter, whose line
  // is empty after each End.
  backtrace_symbols_fd(frames, count, fd);
  line.Text("memory map:").End();
  CopyFileInto(fd, "/proc/self/maps");
}

void WriteCrash(int signal_number, siginfo_t* info, void* context) {
  Prepared& p = g_prepared;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Local time is the UTC seconds plus the offset taken at installation, so a change of time zone
  // or daylight saving after that is not reflected.
  const crashdump::CivilTime t = crashdump::ToCivilTime(static_cast<int64_t>(now.tv_sec) + p.utc_offset);
  const long pid = static_cast<long>(getpid());
  const long tid = static_cast<long>(syscall(SYS_gettid));

  char path[PATH_MAX];
  size_t length = 0;
  Append(path, sizeof path, &length, p.dump_folder);
  Append(path, sizeof path, &length, "/");
  // The name is appended after "<dump_folder>/" and cut short if it does not fit in PATH_MAX.
  crashdump::FormatDumpFileName(path + length, sizeof path - length, p.version, t, pid, tid);

  mkdir(p.dump_folder, 0700);  // its parent, the data folder, exists; an existing folder is fine
  // The path is recorded before the dump is written, so the settings file already names the dump
  // even if writing it is cut short.
  RecordCrashPath(path);
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  WriteDump(fd, signal_number, info, context, pid, tid, t);
  fsync(fd);
  close(fd);
}

// False when the text and its NUL do not fit: a 64-character version fails against the 64-byte
// field.
bool CopyPath(char* out, size_t capacity, const std::string& text) {
  if (text.size() >= capacity) return false;
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

void* AllocateBuffer(size_t size) {
  // Anonymous mmap pages come zero-filled. mmap is used here instead of the heap.
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

// Gives the calling thread an alternate signal stack unless it has one, so a stack overflow still reaches
// the handler.
void EnsureAlternateStack() {
  stack_t current{};
  // A thread that already has an enabled alternate stack keeps it. Only the calling thread gets
  // one; any other thread runs the handler on its own stack.
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  void* memory = AllocateBuffer(kAltStackSize);
  if (!memory) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  if (sigaltstack(&stack, nullptr) != 0) munmap(memory, kAltStackSize);
}

}  // namespace

namespace crashdump {

std::string VersionText(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision) + "." +
         std::to_string(build);
}

CivilTime ToCivilTime(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Floors negative times: seconds -1 give days -1 and rest 86399, which is 23:59:59 of the
  // previous day.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days since 1970-01-01 to a proleptic Gregorian date.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  CivilTime t{};
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February (mp 10 and 11) belong to the year after the March-based one.
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest % 3600 / 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

size_t FormatDumpFileName(char* out, size_t capacity, const char* version, const CivilTime& t, long pid, long tid) {
  size_t length = 0;
  if (capacity == 0) return 0;
  out[0] = '\0';
  Append(out, capacity, &length, version);
  Append(out, capacity, &length, "-");
  AppendNumber(out, capacity, &length, t.year, 4);
  AppendNumber(out, capacity, &length, t.month, 2);
  AppendNumber(out, capacity, &length, t.day, 2);
  Append(out, capacity, &length, "-");
  AppendNumber(out, capacity, &length, t.hour, 2);
  AppendNumber(out, capacity, &length, t.minute, 2);
  AppendNumber(out, capacity, &length, t.second, 2);
  Append(out, capacity, &length, "-");
  AppendNumber(out, capacity, &length, pid);
  Append(out, capacity, &length, "-");
  AppendNumber(out, capacity, &length, tid);
  Append(out, capacity, &length, ".dmp");
  return length;
}

// Returns the number of bytes placed in out, with no NUL added; 0 when in is not a scannable
// object or out is too small.
size_t SetCrashPathInSettings(const char* in, size_t length, const char* escaped_value, char* out, size_t capacity) {
  const size_t value_length = strlen(escaped_value);
  size_t written = 0;
  auto put = [&](const char* text, size_t count) {
    if (written + count > capacity) return false;
    memcpy(out + written, text, count);
    written += count;
    return true;
  };
  auto put_member = [&](const char* before, const char* after) {
    return put(before, strlen(before)) && put("\"", 1) && put(kCrashKey, sizeof kCrashKey - 1) &&
           put("\" : \"", 5) && put(escaped_value, value_length) && put("\"", 1) && put(after, strlen(after));
  };

  JsonScanner scan(in, length);
  scan.SkipSpace();
  // Empty text, or text holding only white space and comments, becomes a fresh object with the one
  // member.
  if (scan.AtEnd()) return put_member("{\n  ", "\n}\n") ? written : 0;
  if (scan.Peek() != '{') return 0;
  const size_t open = scan.pos();
  scan.Advance();
  scan.SkipSpace();
  const bool empty_object = scan.Peek() == '}';
  size_t value_begin = 0, value_end = 0;
  bool found = false;
  while (!empty_object) {
    scan.SkipSpace();
    if (scan.Peek() == '}') break;  // after a trailing comma, which the settings reader accepts
    const size_t key_begin = scan.pos();
    if (!scan.SkipString()) return 0;
    const size_t key_end = scan.pos();
    scan.SkipSpace();
    if (scan.Peek() != ':') return 0;
    scan.Advance();
    scan.SkipSpace();
    const size_t begin = scan.pos();
    if (!scan.SkipValue()) return 0;
    // The span includes both quotes, so a match has length strlen + 2, that is sizeof kCrashKey +
    // 1: 16 + 1 = 17 bytes for the quoted key.
    if (key_end - key_begin == sizeof kCrashKey + 1 && memcmp(in + key_begin + 1, kCrashKey, sizeof kCrashKey - 1) == 0) {
      found = true;  // the last of duplicate members is the one a reader sees
      value_begin = begin;
      value_end = scan.pos();
    }
    scan.SkipSpace();
    if (scan.Peek() == ',') {
      scan.Advance();
      continue;
    }
    if (scan.Peek() == '}') break;
    return 0;
  }

  bool ok;
  // Only the old value's bytes are swapped for the new quoted string, whatever type the old value
  // had; everything else, including text after the closing brace, is copied as is.
  if (found) {
    ok = put(in, value_begin) && put("\"", 1) && put(escaped_value, value_length) && put("\"", 1) &&
         put(in + value_end, length - value_end);
  } else {
    // Inserts the member just after '{'. In a non-empty object it is followed by a comma so the
    // old members still follow; "{}" becomes "{\n  \"crash_file_path\" : \"v\"\n}".
    ok = put(in, open + 1) && put_member("\n  ", empty_object ? "\n" : ",") &&
         put(in + open + 1, length - open - 1);
  }
  return ok ? written : 0;
}

}  // namespace crashdump

void CrashDumpFilter(int signal_number, siginfo_t* info, void* context) {
  // The calls made while writing the dump can change errno, so the interrupted code's value is put
  // back at the end.
  const int saved_errno = errno;
  // Only the first thread writes. Any later one sleeps here until the first one's raise ends the
  // process.
  if (g_crashing.exchange(true)) {
    // Another thread is writing the dump; it ends the process when done.
    for (;;) {
      timespec second{1, 0};
      nanosleep(&second, nullptr);
    }
  }
  if (g_prepared.ready) WriteCrash(signal_number, info, context);

  // End as the signal would have ended the process: with the default action, on return from here (the
  // signal is blocked inside the handler, so raise() takes effect then; a fault re-occurs anyway).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

// Can be called again: the buffers are reused, and the paths are rebuilt under ready = false.
bool InstallCrashHandler() {
  Prepared& p = g_prepared;
  try {
    if (!p.settings_in) p.settings_in = static_cast<char*>(AllocateBuffer(kSettingsCapacity));
    if (!p.settings_out) p.settings_out = static_cast<char*>(AllocateBuffer(kSettingsOutCapacity));
    if (!p.settings_in || !p.settings_out) {
      LOG(WARNING) << "Crash handler: no memory for its buffers";
      return false;
    }

    const std::string data_folder = Utf16ToUtf8(GetAppDataFolder());
    const std::string settings = Utf16ToUtf8(CacheFile::CacheFilePath());
    std::error_code ec;
    // A failure here is ignored; a dump folder that cannot be made just means open fails in the
    // handler.
    std::filesystem::create_directories(data_folder, ec);

    uint32_t major = 0, minor = 0, build = 0, revision = 0;
    ReadFileVersion(GetModuleFilePath(), major, minor, build, revision);
    const std::string version = crashdump::VersionText(major, minor, build, revision);

    p.ready = false;
    if (!CopyPath(p.dump_folder, sizeof p.dump_folder, data_folder + "dump") ||
        !CopyPath(p.version, sizeof p.version, version) ||
        !CopyPath(p.settings_path, sizeof p.settings_path, settings) ||
        !CopyPath(p.settings_tmp, sizeof p.settings_tmp, settings + ".crash") ||
        !CopyPath(p.settings_bad, sizeof p.settings_bad, settings + ".bad")) {
      LOG(WARNING) << "Crash handler: data folder path too long";
      return false;
    }
    time_t now = time(nullptr);
    tm local{};
    // tm_gmtoff is in seconds east of UTC; 0 when localtime_r fails.
    p.utc_offset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;

    // backtrace() loads its unwinder on first use, which allocates: do that now, not in the handler.
    void* frames[4];
    backtrace(frames, 4);
    p.ready = true;
  } catch (const std::exception& e) {
    LOG(WARNING) << "Crash handler: " << e.what();
    return false;
  }

  // Only the installing thread gets an alternate stack here.
  EnsureAlternateStack();
  struct sigaction action {};
  action.sa_sigaction = CrashDumpFilter;
  // SA_SIGINFO passes the siginfo and ucontext that the dump prints; SA_ONSTACK runs the handler
  // on the alternate stack when the thread has one.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : kFatalSignals) sigaddset(&action.sa_mask, s);
  bool installed = true;
  // Every signal is tried even after one fails, so a false result may leave some of them
  // installed.
  for (int s : kFatalSignals) installed &= sigaction(s, &action, nullptr) == 0;
  if (!installed) LOG(WARNING) << "Crash handler: a signal handler could not be installed";
  return installed;
}
