#include "resources/cache_version_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "core/file_helpers.h"
#include "core/log.h"
#include "resources/resource_file_helpers.h"

namespace resources {

using detail::U8;
using detail::W;

CacheVersionWriter::CacheVersionWriter(std::function<std::optional<CString>()> path) : m_path(std::move(path)) {}

CacheVersionWriter::~CacheVersionWriter() { Close(); }

void CacheVersionWriter::Append(const DownloadTaskInfo& task) {
  const CString wide = task.taskKey + u"=" + task.md5 + u"=" + W(std::to_string(task.fileSize)) + u"\r\n";
  std::string line;
  Utf16ToUtf8CString(wide.c_str(), &line);
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_fd < 0) _openLocked();
  if (m_fd < 0) {
    LOG(WARNING) << "cache version file not writable, line not recorded file=" << task.taskKey;
    return;
  }
  ::lseek(m_fd, 0, SEEK_END);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      LOG(WARNING) << "cache version line not written file=" << task.taskKey << " errno=" << errno;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void CacheVersionWriter::Close() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

void CacheVersionWriter::RestartOnNextOpen(bool damaged) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_restart = damaged;
}

void CacheVersionWriter::_openLocked() {
  const std::optional<CString> file = m_path();
  if (!file) return;
  const CString& path = *file;
  const std::size_t slash = path.find_last_of(u'/');
  if (slash != CString::npos && slash > 0) {
    const CString folder = path.substr(0, slash);
    std::error_code ec;
    if (!std::filesystem::is_directory(U8(folder), ec)) CreateDirectories(folder);
  }
  const int restart = m_restart ? O_TRUNC : 0;
  m_fd = ::open(U8(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | restart, 0644);
  if (m_fd >= 0) m_restart = false;
}

}  // namespace resources
