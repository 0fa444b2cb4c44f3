#include "resources/cache_version_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/file_helpers.h"
#include "core/log.h"
#include "platform/atomic_file.h"
#include "resources/game_file_names.h"
#include "resources/resource_file_helpers.h"

namespace resources {

using detail::U8;
using detail::W;

namespace {

// Cuts the file open at fd back to its last whole line. A line an earlier run was writing when it was stopped
// names nothing to any reader; appended to, it would become a whole line naming another file or size. False
// when the file cannot be read or cut.
bool DropCutLine(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  // Lines are short: the last line end is found within the last block or two.
  constexpr off_t kBlock = 65536;
  std::string block;
  off_t end = st.st_size;
  off_t keep = 0;
  while (end > 0) {
    const off_t start = end > kBlock ? end - kBlock : 0;
    block.resize(static_cast<std::size_t>(end - start));
    for (std::size_t done = 0; done < block.size();) {
      const ssize_t n = ::pread(fd, block.data() + done, block.size() - done, start + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    if (const std::size_t whole = WholeLinesLength(std::string_view(block)); whole > 0) {
      keep = start + static_cast<off_t>(whole);
      break;
    }
    end = start;
  }
  if (keep == st.st_size) return true;
  LOG(WARNING) << "cache version file ends in a line cut short, " << st.st_size - keep << " bytes dropped";
  return ::ftruncate(fd, keep) == 0;
}

}  // namespace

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
  // Read as well: a line cut short at its end is dropped before the first append.
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (m_restart ? O_TRUNC : 0);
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
  if (m_fd >= 0 && !DropCutLine(m_fd)) {
    LOG(WARNING) << "cache version file cannot be cut back to its last whole line and is not written: " << path;
    ::close(m_fd);
    m_fd = -1;
  }
  if (m_fd >= 0) m_restart = false;
}

}  // namespace resources
