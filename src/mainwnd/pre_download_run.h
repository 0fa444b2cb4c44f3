// The pre-download the page's card shows: the version the configuration offers for it, where its run stands,
// and how its last run failed. The offer comes from each configuration; a run is begun by the card (or a
// retry), and ends paused, failed, done or forgotten with the game it was for.
//
// Threads: the page's functions and the configuration's analysis (thread 0), the resource manager's reports
// (download threads) and the polls each make single changes; the offer is read and written whole under its
// mutex.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mainwnd/transfer_error.h"
#include "resources/game_run.h"

namespace mainwnd {

// Where the run stands, as "PreDownloadVelocity" reports it in "download_completed".
enum PreDownloadStatus : int {
  kPreDownloadIdle = 1,
  kPreDownloadRunning = 2,
  kPreDownloadPaused = 3,
  kPreDownloadFailed = 4,  // the manifest could not be read, or the run ended without its packages
  kPreDownloadStopRequested = 5,
};

class PreDownloadRun {
 public:
  struct Offer {
    std::vector<std::string> cdn;
    std::string version;  // empty while none was offered
  };

  // A configuration was read: a version offered for pre-download replaces the offer (one not offered now
  // keeps the last, whose packages may still wait); packageOffered is whether the page may offer a package
  // install (an offer, or a package already waiting).
  void Configure(bool offered, Offer offer, bool packageOffered);
  Offer offer() const;
  bool PackageOffered() const { return m_packageOffered.load(); }
  // The configured version was installed from its packages: none waits any more.
  void PackageInstalled() { m_packageOffered = false; }

  // The resource manager's run the card's presses name: the one the last check or transfer started.
  void SetRun(resources::RunId run) { m_run = run; }
  resources::RunId run() const { return m_run.load(); }

  PreDownloadStatus status() const { return m_status.load(); }
  bool Transferring() const { return status() == kPreDownloadRunning; }

  // The card's check sizes the work; a resumed one (a retry, or a pause that has nothing paused any more)
  // goes on into the download once it is sized. The check is a run of its own: the last run's error is no
  // longer the card's.
  void BeginCheck(bool resume);
  // The size report came: true once for a check that is to go on into the download.
  bool TakeResumeWhenSized() { return m_resumeWhenSized.exchange(false); }
  // The download of the sized packages begins: the last run's error is no longer the card's.
  void BeginTransfer();
  // Stop on the card: true when the run (a resumed check, or a transfer) was running and is now asked to stop.
  bool RequestStop();
  // The card's download has begun; before it the card's run is a check that only reads and sizes the work.
  bool TransferBegun() const { return m_transferBegun.load(); }
  void Paused() { m_status = kPreDownloadPaused; }
  // Resume or retry on the card: the status it resumes from (paused or failed, or stop requested for a
  // check not yet sized), or idle when there is nothing to resume; the run is running again unless idle was
  // returned.
  PreDownloadStatus Resume();

  // A paused run is ended so that it holds nothing while it waits: its end report is no failure. Begin
  // before the run is ended; cancel when it could not be.
  void BeginEndingPaused() { m_endingPaused = true; }
  void CancelEndingPaused() { m_endingPaused = false; }

  // The run's end reports. A failure keeps the transfer's error for the poll and returns the status the run
  // failed from, or none for the end of a paused run ended to wait, which stays paused. Any other end leaves
  // nothing running.
  std::optional<PreDownloadStatus> EndFailed(int code, const std::u16string& text);
  void EndDone();
  // The manifest could not be read.
  void ManifestFailed();
  // Nothing runs, nothing is resumed: a refused start, or the game or its packages are gone.
  void Forget();

  const TransferError& error() const { return m_error; }

 private:
  mutable std::mutex m_offerMutex;  // guards m_offer
  Offer m_offer;
  std::atomic<bool> m_packageOffered{false};
  std::atomic<resources::RunId> m_run{resources::kNoRun};
  std::atomic<PreDownloadStatus> m_status{kPreDownloadIdle};
  std::atomic<bool> m_resumeWhenSized{false};  // set by a resumed check, taken by its size report
  std::atomic<bool> m_transferBegun{false};    // set by BeginTransfer, cleared by BeginCheck
  std::atomic<bool> m_endingPaused{false};     // set on thread 0, taken by the end report
  TransferError m_error;  // the last run's failure: a PublicInfo::DOWNLOAD_RETURN_TYPE and its text
};

}  // namespace mainwnd
