#include "resources/cache_version_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "core/file_helpers.h"
#include "core/log.h"
#include "platform/atomic_file.h"
#include "resources/game_file_names.h"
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
  if (m_fd < 0 && !m_leftToUser) _openLocked();
  if (m_leftToUser) return;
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
  m_leftToUser = false;
}

void CacheVersionWriter::RestartOnNextOpen(bool damaged) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_restart = damaged;
}

void CacheVersionWriter::_openLocked() {
  const std::optional<CString> file = m_path();
  if (!file) return;
  const CString& path = *file;
  if (IsUsersFileAtRecord(path)) {
    LOG(WARNING) << "cache version file is the user's and is left as it is; the run's finished files are not recorded: "
                 << path;
    m_leftToUser = true;
    return;
  }
  const std::size_t slash = path.find_last_of(u'/');
  if (slash != CString::npos && slash > 0) {
    const CString folder = path.substr(0, slash);
    std::error_code ec;
    if (!std::filesystem::is_directory(U8(folder), ec)) CreateDirectories(folder);
  }
  // Never blocking: a pipe in the record's place would hold the run until something read it.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (m_restart ? O_TRUNC : 0);
  m_fd = ::open(U8(path).c_str(), flags, 0644);
  if (m_fd < 0 && errno == ELOOP) {
    // A link in the record's place is never written through: a file of the record's own replaces it, and
    // what the link led to, of no run of this root, is not carried over.
    LOG(WARNING) << "cache version file is a link, replaced by a new file: " << path;
    int error = 0;
    if (platform::WriteFileAtomically(U8(path), std::string(), &error, 0644)) {
      m_fd = ::open(U8(path).c_str(), flags, 0644);
    } else {
      LOG(WARNING) << "cache version file cannot be replaced errno=" << error;
    }
  }
  struct stat st {};
  if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    // A pipe or a device of that name is the user's: nothing is recorded, and the finished files are fetched
    // again by a later run.
    LOG(WARNING) << "cache version file is no regular file and is not written: " << path;
    ::close(m_fd);
    m_fd = -1;
    m_leftToUser = true;
  }
  if (m_fd >= 0) m_restart = false;
}

}  // namespace resources
