#include "mainwnd/shell_open.h"

#include <sys/stat.h>

#include "core/log.h"
#include "platform/ascii.h"
#include "platform/process.h"

namespace mainwnd {

bool IsWebAddress(const std::string& url) {
  size_t rest = 0;
  auto starts = [&](const char* scheme) {
    const std::string prefix(scheme);
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (platform::AsciiLower(url[i]) != prefix[i]) return false;
    }
    rest = prefix.size();
    return true;
  };
  if (!starts("https://") && !starts("http://")) return false;
  if (rest >= url.size() || url[rest] == '/') return false;  // no host
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool IsExistingFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool OpenWithDesktop(const std::string& target) {
  pid_t pid = 0;
  int error = 0;
  if (!platform::SpawnProcess({"xdg-open", target}, {}, &pid, &error)) {
    LOG(WARNING) << "xdg-open could not be started, errno " << error;
    return false;
  }
  platform::ReapInBackground(pid);
  return true;
}

}  // namespace mainwnd
