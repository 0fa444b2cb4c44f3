#include "download/download_processor.h"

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
