#include "core/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/text.h"

namespace {

constexpr char kLogFormat[] = "%datetime [%level] [PID: %pid] [TID: %thread] %msg";
constexpr char kPidSpecifier[] = "%pid";

// Every line names the process: asked of the system once, and again in a forked child.
std::string& PidText() {
  static std::string* text = [] {
    pthread_atfork(nullptr, nullptr, [] { PidText() = std::to_string(getpid()); });
    return new std::string(std::to_string(getpid()));
  }();
  return *text;
}

std::string PidSpecifier(const el::LogMessage*) { return PidText(); }

bool PathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

}  // namespace

bool TruncateLogIfTooLarge(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<unsigned long long>(st.st_size) <= kLogTruncateSize) return false;
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool EnsureLogDirectory(const std::u16string& path) {
  const std::string narrow = Utf16ToUtf8(path);
  if (narrow.empty()) return false;
  if (PathExists(narrow)) return true;
  const auto sep = path.find_last_of(u'/');
  // A separator at the start leaves the root, which always exists.
  if (sep != std::u16string::npos && sep > 0 && !EnsureLogDirectory(path.substr(0, sep))) return false;
  return mkdir(narrow.c_str(), 0755) == 0 || errno == EEXIST;
}

bool CreateLogFileIfMissing(const std::u16string& path) {
  const std::string narrow = Utf16ToUtf8(path);
  if (narrow.empty()) return false;
  if (PathExists(narrow)) return true;
  int fd = open(narrow.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void InitEasyLog(std::string folder, std::string file_name) {
  const std::string file_path = folder + "//" + file_name;
  if (EnsureLogDirectory(Utf8ToUtf16(folder))) CreateLogFileIfMissing(Utf8ToUtf16(file_path));

  el::Configurations conf;
  conf.setToDefault();
  conf.setGlobally(el::ConfigurationType::Filename, file_path);
  conf.setGlobally(el::ConfigurationType::Format, kLogFormat);
  conf.setGlobally(el::ConfigurationType::ToFile, "true");
  conf.setGlobally(el::ConfigurationType::ToStandardOutput, "true");
  el::Loggers::addFlag(el::LoggingFlag::HierarchicalLogging);
  // The logger leaves its hierarchy threshold uninitialised; once the flag above is on, whatever that
  // memory holds would decide which lines are dropped. The lowest threshold lets every level through.
  el::Loggers::setLoggingLevel(el::Level::Global);
  if (!el::Helpers::hasCustomFormatSpecifier(kPidSpecifier)) {
    el::Helpers::installCustomFormatSpecifier(el::CustomFormatSpecifier(kPidSpecifier, PidSpecifier));
  }
  el::Loggers::reconfigureLogger(el::Loggers::getLogger("default"), conf);
}

void DebugLog(const std::u16string& text) {
  std::string line;
  Utf16ToUtf8CString(text.c_str(), &line);
  line += "\r\n";
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

void DebugLog(const std::u16string& prefix, const std::u16string& text) {
  std::string part;
  Utf16ToUtf8CString(prefix.c_str(), &part);
  fwrite(part.data(), 1, part.size(), stdout);
  // As the joined line: up to the first NUL, converted in pieces that never part a surrogate pair.
  const std::size_t end = prefix.find(u'\0') != std::u16string::npos ? 0 : std::min(text.find(u'\0'), text.size());
  constexpr std::size_t kPiece = 32 * 1024;
  for (std::size_t at = 0; at < end;) {
    std::size_t next = std::min(at + kPiece, end);
    if (next < end && text[next - 1] >= 0xD800 && text[next - 1] <= 0xDBFF) --next;
    Utf16ToUtf8CString(text.substr(at, next - at).c_str(), &part);
    fwrite(part.data(), 1, part.size(), stdout);
    at = next;
  }
  fwrite("\r\n", 1, 2, stdout);
  fflush(stdout);
}

namespace el::base {

MessageBuilder& LogWideTextUtf8(MessageBuilder& builder, const char16_t* text) {
  if (text == nullptr) return builder << "nullptr";
  const std::u16string_view wide(text);
  const std::string narrow = Utf16ToUtf8(wide);
  if (narrow.empty() && !wide.empty()) return builder << "[wide string UTF-8 conversion failed]";
  // The builder's own narrow-text output adds the automatic space when that flag is on.
  return builder << narrow;
}

}  // namespace el::base
