// How the end of a run reaches the page's polls. Once a run is idle each poll still shows it running one
// more time, so that the page sees its last figures before the end: the download poll once, the unpacking
// poll once and until the download poll has shown the end, the package install's poll once. Each pending
// end is taken by exactly one poll (an atomic exchange), whatever thread ends the run.
#pragma once

#include <atomic>

namespace mainwnd {

class RunEndHandshake {
 public:
  // A run starts: no earlier end is pending.
  void Forget();
  // A download run ended having downloaded something (an install check that found every file in place did
  // not: the page would take its end for a finished install).
  void DownloadRunEnded();
  // A package install ended well: its poll is the unpacking one.
  void PackageInstallEnded();

  // What a poll of an idle run shows: true while it is to show the run as still running.
  bool DownloadPollShowsRunning();
  bool UnpackPollShowsRunning();
  bool PackagePollShowsRunning();

 private:
  std::atomic<bool> m_downloadEndPending{false};
  std::atomic<bool> m_extractEndPending{false};
  std::atomic<bool> m_downloadEndShown{false};
};

}  // namespace mainwnd
