/*
 * Holds the pre-download card's offer and run state. The offer is copied whole under its mutex,
 * and every other field is its own atomic. Presses move the status only by compare-and-swap, while
 * end reports overwrite it.
 */
#include "mainwnd/pre_download_run.h"

#include <utility>

namespace mainwnd {

void PreDownloadRun::Configure(bool offered, Offer offer, bool packageOffered) {
  if (offered) {
    std::lock_guard<std::mutex> lock(m_offerMutex);
    m_offer = std::move(offer);
  }
  m_packageOffered = packageOffered;
}

PreDownloadRun::Offer PreDownloadRun::offer() const {
  std::lock_guard<std::mutex> lock(m_offerMutex);
  // Returned as a copy made under the lock, so a reader never sees an offer half replaced.
  return m_offer;
}

void PreDownloadRun::BeginCheck(bool resume) {
  m_transferBegun = false;
  m_error.Clear();
  m_status = resume ? kPreDownloadRunning : kPreDownloadIdle;
  m_resumeWhenSized = resume;
}

void PreDownloadRun::BeginTransfer() {
  m_transferBegun = true;
  m_error.Clear();
  m_status = kPreDownloadRunning;
}

bool PreDownloadRun::RequestStop() {
  PreDownloadStatus running = kPreDownloadRunning;
  // Only a running run becomes stop-requested; from any other status nothing changes and false is
  // returned.
  return m_status.compare_exchange_strong(running, kPreDownloadStopRequested);
}

PreDownloadStatus PreDownloadRun::Resume() {
  PreDownloadStatus from = m_status.load();
  while (from == kPreDownloadPaused || from == kPreDownloadFailed ||
         (from == kPreDownloadStopRequested && !m_transferBegun.load())) {
    // On failure, from is reloaded with the current status, so a report that changed it in between
    // is judged again. For example, paused becomes running and paused is returned.
    if (m_status.compare_exchange_weak(from, kPreDownloadRunning)) return from;
  }
  return kPreDownloadIdle;
}

std::optional<PreDownloadStatus> PreDownloadRun::EndFailed(int code, const std::u16string& text) {
  m_resumeWhenSized = false;
  // The flag is taken, so only one end report after BeginEndingPaused is swallowed.
  if (m_endingPaused.exchange(false)) return std::nullopt;
  m_error.Set(code, text);
  return m_status.exchange(kPreDownloadFailed);
}

void PreDownloadRun::EndDone() {
  m_resumeWhenSized = false;
  m_endingPaused = false;
  m_status = kPreDownloadIdle;
}

void PreDownloadRun::ManifestFailed() {
  m_resumeWhenSized = false;
  m_status = kPreDownloadFailed;
}

void PreDownloadRun::Forget() {
  m_resumeWhenSized = false;
  m_status = kPreDownloadIdle;
}

}  // namespace mainwnd
