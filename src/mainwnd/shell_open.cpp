/*
 * Checks targets before they reach xdg-open, which is started with an argument vector and no
 * shell. OpenWithDesktop leaves the child to be reaped in the background. OpenFolderWithDesktop
 * watches the child on a detached thread for the verdict time and reports through done whether the
 * folder counts as opened.
 */
#include "mainwnd/shell_open.h"

#include <sys/stat.h>

#include <system_error>
#include <thread>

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
    // The bytes are unsigned, so UTF-8 bytes above 0x7f pass, while a blank, a control byte or DEL
    // rejects the address.
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool IsExistingFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

bool StartOpener(const std::string& target, pid_t* pid) {
  int error = 0;
  if (platform::SpawnProcess({"xdg-open", target}, {}, pid, &error)) return true;
  LOG(WARNING) << "xdg-open could not be started, errno " << error;
  return false;
}

}  // namespace

bool OpenWithDesktop(const std::string& target) {
  pid_t pid = 0;
  if (!StartOpener(target, &pid)) return false;
  platform::ReapInBackground(pid);
  return true;
}

void OpenFolderWithDesktop(const std::string& folder, std::chrono::milliseconds verdict,
                           const std::function<void(bool opened)>& done) {
  pid_t pid = 0;
  if (!StartOpener(folder, &pid)) {
    done(false);
    return;
  }
  try {
    std::thread([pid, verdict, done] {
      int code = 0;
      const platform::WaitResult result = platform::WaitForProcess(pid, static_cast<int>(verdict.count()), &code);
      // Only an exit within the verdict time with a non-zero code counts as a failure. A timeout,
      // or a wait that fails, reports true.
      if (result == platform::WaitResult::kExited && code != 0) {
        LOG(WARNING) << "xdg-open ended with exit code " << code << ", the folder was not opened";
        done(false);
        return;
      }
      done(true);
      // For an opener still running after the verdict, the thread goes on waiting without a limit
      // (-1) once done has been called.
      if (result == platform::WaitResult::kTimedOut) platform::WaitForProcess(pid, -1, &code);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to watch it with: it started, which is all that can be known.
    platform::ReapInBackground(pid);
    done(true);
  }
}

}  // namespace mainwnd
