/*
 * Only the first look that sees complete counts sets the moment, by compare-exchange, and a look
 * that still has files to do clears it.
 */
#include "mainwnd/files_end.h"

bool FilesEnd::Observe(uint64_t filesDone, uint64_t filesTotal, bool bytesIn, int64_t nowNs) {
  if (filesDone < filesTotal) m_at = 0;
  if (filesTotal == 0 || filesDone < filesTotal || !bytesIn) return false;
  int64_t none = 0;
  return m_at.compare_exchange_strong(none, nowNs);
}
