/*
 * Three atomic flags hold the pending run ends. The end calls set them, and each poll clears its
 * own flag with an exchange, so exactly one poll takes each end.
 */
#include "mainwnd/run_end_handshake.h"

namespace mainwnd {

void RunEndHandshake::Forget() {
  m_downloadEndPending = false;
  m_extractEndPending = false;
  m_downloadEndShown = false;
}

void RunEndHandshake::DownloadRunEnded() {
  m_downloadEndPending = true;
  m_extractEndPending = true;
  m_downloadEndShown = false;
}

void RunEndHandshake::PackageInstallEnded() {
  m_downloadEndPending = false;
  m_extractEndPending = true;
}

bool RunEndHandshake::DownloadPollShowsRunning() {
  if (m_downloadEndPending.exchange(false) || m_extractEndPending.load()) return true;
  m_downloadEndShown = true;
  return false;
}

bool RunEndHandshake::UnpackPollShowsRunning() {
  // Unpacking keeps showing the run as running until the download poll has set m_downloadEndShown.
  return m_extractEndPending.exchange(false) || !m_downloadEndShown.load();
}

bool RunEndHandshake::PackagePollShowsRunning() { return m_extractEndPending.exchange(false); }

}  // namespace mainwnd
