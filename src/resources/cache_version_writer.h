// The cache-version file of a run ("cacheversion.txt", in a pre-download "precacheversion.txt", in the
// game root): one line "<key>=<MD5>=<size>" CR LF for every file the run has finished, so that the next
// run after an interruption does not fetch them again. The writer opens the file at its first line after
// construction or Close, appending to what is there up to its last whole line (a line an interrupted run
// left cut short is dropped first), and keeps it open until Close or its destruction.
// Lines go to the file unbuffered, each as one whole line. A file of the user's at that name
// (IsUsersFileAtRecord) is left as it is: until Close, nothing is written. Any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "download/download_task_info.h"

namespace resources {

class CacheVersionWriter {
 public:
  // path is asked at every opening, so the file is that of the run current then; without a value nothing
  // is written.
  explicit CacheVersionWriter(std::function<std::optional<CString>()> path);
  ~CacheVersionWriter();
  CacheVersionWriter(const CacheVersionWriter&) = delete;
  CacheVersionWriter& operator=(const CacheVersionWriter&) = delete;

  // Appends the line of the finished task. A line that cannot be written is logged and left out: the run
  // goes on, and the file is only fetched again should the run be interrupted.
  void Append(const DownloadTaskInfo& task);
  // Closes the file (the end or pause of a run); the next line opens it again and appends.
  void Close();
  // damaged: the file holds damage, and the next opening empties it instead of appending to it.
  void RestartOnNextOpen(bool damaged);

 private:
  void _openLocked();

  const std::function<std::optional<CString>()> m_path;
  std::mutex m_mutex;  // guards m_fd, m_restart and m_leftToUser, and keeps one line's writes together
  int m_fd = -1;       // open for writing, or -1
  bool m_restart = false;
  bool m_leftToUser = false;  // the file at the path is the user's: no opening is tried until Close
};

}  // namespace resources
