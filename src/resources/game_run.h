// One run of the resource manager: its mode, where it stands, the lists it read and compared and works
// through, and how it ends. The manager holds one GameRun and each start takes it over from the run before;
// the lists belong to the run alone, so what a run holds and how it ends is said here and nowhere else.
//
// Threads: the lists without a mutex of their own are handed from thread to thread along the run (the main
// window's start, then the download thread that brings the manifest, then the main window again, then the
// download threads' end report), never touched by two at once. The mutexes below guard what is read while
// another thread works on the run. Lock order: localMutex before linkMutex and before the manager's path
// mutex (a removal checks each path while it edits the local list); the others are held alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "base/text.h"
#include "core/cache_file.h"
#include "download/download_task_info.h"
#include "download/resource_config_info.h"
#include "download/zip_file_manager.h"
#include "resources/resource_file_helpers.h"

namespace resources {

// Run modes: what a run was started for.
enum RunMode : int {
  kModeInstall = 1,      // install, or resume an unfinished install
  kModeUpdateCheck = 2,  // check the installed game against the CDN
  kModeRepair = 3,
  kModePreDownload = 4,  // fetch the next version's packages beside the installed game
  kModeUpdate = 5,       // update detection: only whether, and how much, there is to fetch
};

// Where the run's transfers stand, for the main window.
enum class RunState {
  kIdle,              // no run transfers: none started, ended, or waiting for the main window
  kTransferring,      // resource files are being downloaded into the game folder
  kPaused,            // Stop was asked for; the transfers wait for Restart or EndRun
  kParkedAfterError,  // an install's transfer gave up (DownloadError); it waits for Restart or EndRun
};

// A run's identity, given at its start: a press or a report that names a run reaches it only while it is the
// manager's current run. No run has kNoRun.
using RunId = uint64_t;
inline constexpr RunId kNoRun = 0;

// The offer a run left waiting for the user, whose lists the run still holds: the download an install
// check, update check or game-start check sized, or a sized pre-download.
enum class Offer { kNone, kDownload, kPreDownload };

// What a start did. A refused start began nothing: the game root, or a link on the way to a file, was
// refused (reported as the mode's failure), another run holds the folder (the listener hears StartRefusedBusy, nothing failed), or
// the offer to go on with is no longer held.
struct RunStart {
  enum class Outcome { kStarted, kRefused, kBusy, kOfferGone };
  Outcome outcome = Outcome::kStarted;
  // kBusy: the RunMode of the manager's own run that holds the folder and goes on; none when the folder's
  // lock is another holder's (an uninstall, a package install, another launcher), or the manager's run
  // rests paused or parked for the user to resume or end.
  std::optional<int> holderMode;
  // kStarted: the run that goes on, which the caller names in its presses; kNoRun when none began (a check
  // that only reported it was skipped).
  RunId run = kNoRun;

  static RunStart Started(RunId run = kNoRun) { return {Outcome::kStarted, std::nullopt, run}; }
  static RunStart Refused(Outcome outcome) { return {outcome, std::nullopt, kNoRun}; }
  static RunStart Busy(std::optional<int> holderMode) { return {Outcome::kBusy, holderMode, kNoRun}; }
  bool busy() const { return outcome == Outcome::kBusy; }
  explicit operator bool() const { return outcome == Outcome::kStarted; }
};

class GameRun {
 public:
  // A new run begins on what the last one left: its lists and counters are emptied, their buffers kept for
  // the new run to fill. The mode, the state and the end request are the start's and the file run's own.
  void ClearForReuse();
  // The run has ended, or waits for nothing of its lists: they go, their memory with them, back to the
  // system. A paused or parked run, or one waiting for the main window, keeps them.
  void Release();
  // Entries of the manifests and file lists the run holds: none once it has ended.
  std::size_t HeldEntries();
  // What the run's download is recorded as: a repair, or an install or update by the installed manifest
  // as the run read it.
  RunKind DownloadKind();

  std::atomic<RunId> id{kNoRun};        // given by the start; kept after the end, until the next start
  std::atomic<int> mode{kModeInstall};  // a RunMode; kept after the end for the threads still leaving
  std::atomic<RunState> state{RunState::kIdle};
  std::atomic<Offer> offer{Offer::kNone};  // the offer the held lists belong to
  std::atomic<bool> endRequested{false};   // the next end report of a resource file run is an ended run's

  std::mutex localMutex;  // guards local, localDamaged, listIsUsersFile, versionInstalled, localAsRead
  ResourceConfigMap local;  // "version.txt" as read at the start, with the files the run has finished since
  bool localDamaged = false;  // "version.txt" was there, the launcher's list but no whole manifest
  // A file named "version.txt" was there that reads as no list of the launcher's (a note of the user's): the
  // game counts as not installed, and the run refuses to write the list over it.
  bool listIsUsersFile = false;
  // "version.txt" listed files when the run read it. The installed list alone cannot tell: the empty files a
  // first install writes before its download join it.
  bool versionInstalled = false;
  // The root's list as read is the configured version's manifest; set by the first comparison with it.
  std::optional<bool> listIsConfiguredManifest;

  ResourceConfigMap cdn;      // the manifest, or the entries of "diff.json" once it is loaded
  ResourceConfigMap fullCdn;  // the manifest while "diff.json" holds the other; else empty
  std::vector<ResourceCompareInfo> work;     // files to fetch
  std::vector<ResourceCompareInfo> removal;  // files the CDN manifest no longer has
  ResourceConfigMap finished;         // files the cache-version file records as finished by an earlier run
  ResourceConfigMap preDownloadBase;  // the empty local side a pre-download compares the next version with
  // Zero-length files the sizing set aside: written directly instead of fetched.
  std::vector<CString> emptyFilePaths;
  std::vector<ResoureConfigInfo> emptyEntries;
  // Part files the sizing found that no work item resumes (full paths): deleted only once the run goes on to
  // download, so a refused run or a check that only sized the work leaves them.
  std::vector<CString> staleParts;

  std::mutex invalidMutex;    // guards invalid
  ResourceConfigMap invalid;  // finished files that failed their check, to fetch again

  std::mutex packagesMutex;  // guards packages
  std::vector<PublicInfo::PreDownloadInfo> packages;  // the packages a pre-download has written

  mutable std::mutex linkMutex;  // guards linkLeadingOut
  std::optional<CString> linkLeadingOut;  // the first link of the run found to lead out of the game folder

  int retryCount = 0;           // re-download batches of failed files so far
  bool tryDiffManifest = true;  // the smaller "diff.json" is still worth asking for
  // A comparison of this run has looked at the local entries' files; local holds what it found.
  bool localFilesLookedAt = false;
  // What that look found the local entries' files take on disk.
  std::optional<uint64_t> localDiskBytes;
  // The run has asked for resource files: the files on disk are no longer those the comparison looked at.
  bool filesFetched = false;
  // The run's end wrote a list that is not its version's manifest: it failed, and the repair goes on from it.
  bool listNotItsVersion = false;
  // What the run's last comparison of its lists found; work, removal and the empty files stand as it left
  // them until a download changes the files. None before it.
  struct ComparedLists {
    int64_t need = 0;      // bytes to fetch
    bool anyWork = false;  // files to fetch or write, empty ones included
  };
  std::optional<ComparedLists> compared;

  // "version.txt" as the run read it: the digest of its entries (ListDigest) and the file's stamp, so that a
  // run with nothing to change need not write it again. None when nothing was read.
  struct ListAsRead {
    uint64_t digest = 0;
    detail::FileStamp file;
  };
  std::optional<ListAsRead> localAsRead;  // guarded by localMutex
};

}  // namespace resources
