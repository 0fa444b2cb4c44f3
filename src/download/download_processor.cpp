/*
 * Sorts a system error number from creating or writing a file into a refusal class, maps that
 * class to the fixed text the user sees, and implements the in-memory text processor, which keeps
 * a whole manifest body in one string and counts its bytes into a followed TextArrival.
 */
#include "download/download_processor.h"

#include <cerrno>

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
    case ENOSPC:
    case EDQUOT:
      return WriteRefusal::kNoSpace;
    default:
      return WriteRefusal::kOther;
  }
}

// Each known class gets one text whatever `opening` says; only kOther tells a refused open from a
// refused write.
const char16_t* SaveFailureText(WriteRefusal refusal, bool opening) {
  switch (refusal) {
    case WriteRefusal::kAccessDenied:
      return u"写入文件失败，请检查磁盘空间";
    case WriteRefusal::kSystemLimit:
      return u"打开文件失败，系统打开文件数或内存已达上限";
    case WriteRefusal::kNoSpace:
      return u"写入文件失败，磁盘空间已满";
    case WriteRefusal::kOther:
      break;
  }
  return opening ? u"打开文件失败，请确认游戏进程没有残留" : u"写入文件失败，请检查磁盘空间";
}

int DownloadTextProcessor::DownloadDataStart(int64_t, int64_t&) {
  m_body.clear();
  if (m_body.capacity() < kReserveBytes) m_body.reserve(kReserveBytes);
  if (m_arrival) {
    m_arrival->received = 0;  // an attempt starts the body over
    m_arrival->announced = 0;
    m_arrival->arriving = true;
  }
  return 1;
}

int DownloadTextProcessor::DownloadData(const char* data, int length) {
  if (length <= 0) return 1;
  m_body.append(data, static_cast<std::size_t>(length));
  if (m_arrival) m_arrival->received.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
  return 1;
}

int DownloadTextProcessor::GetDownloadData(std::string& out) {
  static constexpr char kBom[] = "\xEF\xBB\xBF";
  // On a body shorter than three bytes, compare looks only at the bytes that exist, so it never
  // matches the three-byte mark; skip stays 0 and the body is copied whole.
  std::size_t skip = m_body.compare(0, 3, kBom) == 0 ? 3 : 0;
  out.assign(m_body, skip, std::string::npos);
  return 1;
}
