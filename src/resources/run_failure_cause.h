// Why a run that nobody resumes (a repair, a pre-download) gave up: the first transfer error it met, as a
// PublicInfo::DOWNLOAD_RETURN_TYPE and its text, kept for the main window to tell once the run has ended. A
// later error of the same run does not replace it; a new run clears it. Any thread.
#pragma once

#include <mutex>
#include <utility>

#include "base/text.h"

namespace resources {

class RunFailureCause {
 public:
  // Keeps code and text unless a cause is kept already.
  void Note(int code, const CString& text) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_cause.first == 0) m_cause = {code, text};
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_cause = {0, CString()};
  }
  // Code 0 when none was kept.
  std::pair<int, CString> Read() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_cause;
  }

 private:
  mutable std::mutex m_mutex;  // guards m_cause
  std::pair<int, CString> m_cause{0, CString()};
};

}  // namespace resources
