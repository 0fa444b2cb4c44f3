#include "download/download_processor.h"

#include <cerrno>

// A full disk or quota (ENOSPC, EDQUOT) is none of the named classes: what the user is told for it already
// names the free space.
WriteRefusal WriteRefusalOf(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return WriteRefusal::kAccessDenied;
    case EMFILE:  // this process's descriptor limit
    case ENFILE:  // the system's table of open files
    case ENOMEM:  // kernel memory
      return WriteRefusal::kSystemLimit;
    default:
      return WriteRefusal::kOther;
  }
}

int DownloadTextProcessor::DownloadDataStart(int64_t, int64_t&) {
  m_body.clear();
  if (m_body.capacity() < kReserveBytes) m_body.reserve(kReserveBytes);
  return 1;
}

int DownloadTextProcessor::DownloadData(const char* data, int length) {
  if (length > 0) m_body.append(data, static_cast<std::size_t>(length));
  return 1;
}

int DownloadTextProcessor::GetDownloadData(std::string& out) {
  static constexpr char kBom[] = "\xEF\xBB\xBF";
  std::size_t skip = m_body.compare(0, 3, kBom) == 0 ? 3 : 0;
  out.assign(m_body, skip, std::string::npos);
  return 1;
}
