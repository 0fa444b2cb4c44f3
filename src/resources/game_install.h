// The installer of a pre-downloaded game version. A pre-download run leaves the packed files of the next
// version in the game folder (root + "/game/"), lists them in root + "/prodownloadinfo.txt" and writes the
// next version's manifest root + "/preversion.txt". On request, GameInstall unpacks every listed package
// over the file it replaces on a worker thread of its own (and a few helpers it starts for the packages),
// reports progress, turns "preversion.txt" into
// "version.txt", deletes the files the next version no longer has, the packages and the list, and reports
// the result to its listener.
//
// Each package is read once: checked and unpacked in the same pass into a file beside its target. Only when
// every package has passed are those files renamed over their targets, so a package that fails (damaged,
// unreadable, or not written for want of space) leaves the installed game as it was. A target that the
// installed manifest gives the next version's MD5 and whose content has it is left as it is, its package
// unread. Packages, "preversion.txt" and the list are kept until the new "version.txt" is in place: a failed
// or interrupted install can be started again and unpacks the same packages once more.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/text.h"
#include "core/recent_rate.h"
#include "download/resource_config_info.h"
#include "download/zip_file_manager.h"
#include "resources/game_root_lock.h"
#include "resources/predownload_records.h"

class GameInstall {
 public:
  // Called on the installer's worker thread or, for progress, on one of its helpers, one call at a time; each
  // must return quickly.
  class IObserver {
   public:
    // A run has ended; message is "success" or the error text.
    virtual void InstallComplete(bool success, CString message) = 0;
    // One package has been unpacked. Speed is in bytes per second, remaining in seconds.
    virtual void OnInstallProgress(int64_t done, int64_t total, int64_t speed, int32_t remaining) = 0;
    virtual ~IObserver() = default;
    // The run entered a phase or moved on in it (see progress()); by default nothing is done.
    virtual void OnInstallPhase(int /*Phase phase*/, uint64_t /*done*/, uint64_t /*total*/) {}
  };

  // The failure message of a run whose packages failed their own check (missing, of another size, damaged
  // or of other content): the packages, the list, "preversion.txt" and the pre-download's other records
  // are gone, nothing was installed. Any other failure keeps them for a later install.
  static constexpr char16_t kPackageDamaged[] = u"pre-downloaded package damaged";
  // The failure message of a run stopped by a full disk: nothing of the next version is left beside the
  // installed files, the packages stay for a Retry once space is freed.
  static constexpr char16_t kNoSpace[] = u"package not written: the disk is full";
  // The failure message of a run that found no package list in the game root (the packages are in another
  // folder, or gone): nothing was touched, and nothing is left to install from.
  static constexpr char16_t kNoPackages[] = u"no pre-downloaded packages in the game folder";
  // The failure message of a run whose records cannot install the version whole: the package list or the
  // next version's manifest cut short, damaged or of nothing, or a file the next version changes that no
  // package brings. Nothing was touched; the records stay, the launcher's, for the update to replace.
  static constexpr char16_t kRecordsNotWhole[] = u"pre-downloaded update's records are not whole";
  // The failure message of a start that found the game root held by another run: nothing was touched.
  static constexpr char16_t kFolderBusy[] = u"game folder busy: another run is using it";

  GameInstall() = default;
  // Ends the worker: a run in progress is finished first, except one held by a pause, which stops at
  // that point and reports failure (its packages stay for a later install).
  ~GameInstall();
  GameInstall(const GameInstall&) = delete;
  GameInstall& operator=(const GameInstall&) = delete;

  // The listener (not owned); set by the owner before the first start.
  void SetObserver(IObserver* observer) { m_observer.store(observer); }

  // Installs the packages listed in root + "/prodownloadinfo.txt" into root + "/game/". Returns at once;
  // a start while a run is going on is dropped. Every accepted start gives exactly one InstallComplete.
  // The root's lock is taken here, on the caller's thread, so that the folder is known held from the
  // start on; a start that finds it held is reported as kFolderBusy by the run.
  void StartInstall(const CString& root);
  // Holds the run before its next package; the package being unpacked is finished first. A pause set
  // while no run is going on holds the next run before its first package.
  void Pause();
  // Lets a held run go on; a resume that comes before the worker has begun to wait is not lost.
  void Resume();

  // What a run does at the moment, for the page: the list's entries it has checked before any package
  // (their paths and links), the packages it has checked, unpacked or removed, of all of that phase. Total 0
  // while the lists are still being read; done then counts the entries read of the package list and both
  // manifests. Any thread.
  // Packages checked and unpacked at once: each reads, unpacks and writes, and a few at a time keep the
  // processor and the disk busy, as the download's unpackers do. A pause holds every package not yet begun.
  static constexpr unsigned kPackageThreads = 4;
  // Unpacked files renamed over their targets, or packages removed, at once: each waits only on the disk,
  // which frees the replaced file's blocks (on a file system that discards them at once, a wait on the
  // device for every file) and can do many of those side by side.
  static constexpr unsigned kFileThreads = 32;
  // Another number of packages at once in every phase, from the next phase on (one makes "the package after
  // the first" exact for a test that pauses there).
  void SetPackageThreads(unsigned threads) { m_packageThreads = threads; }
  enum class Phase : int { kIdle = 0, kChecking = 1, kUnpacking = 2, kRemoving = 3, kPreparing = 4 };
  static constexpr int kPhaseCount = 5;
  // Every phase goes through the run's packages except kUnpacking, which puts in place only the files
  // unpacked beside their targets (toPlace).
  struct Progress {
    Phase phase = Phase::kIdle;
    uint64_t done = 0;
    uint64_t total = 0;
    double pace = 0;  // packages per second of the phase lately; 0 while not known
    uint64_t packages = 0;  // of the run (or the last one), once its list is read
    // Files to put in place: those the manifests call changed until every package is checked, then those
    // unpacked beside their targets.
    uint64_t toPlace = 0;
  };
  Progress progress() const;
  // Packages per second a phase went at, start to end with pauses left out, in the last run that finished
  // it; 0 when none has. Any thread.
  double FinishedPhasePace(Phase phase) const;

  // From an accepted start until its result has been reported.
  bool IsRunning() const { return m_running.load(); }
  // Entries of the package list and the next version's manifest that the installer holds; 0 once a run
  // has ended. Only while no run is going on.
  std::size_t HeldEntries() const { return m_packages.size() + m_versionInfos.size(); }
  // The root of the last accepted start (empty before the first).
  CString GameRoot();

 private:
  void run();
  struct RunResult {
    bool success;
    CString message;
  };
  // One install of m_gameRoot; its result is for the listener.
  RunResult _installOnce();
  // Gives back what the run read, clears the running flag, then tells the listener: a start made from the
  // listener's call is accepted.
  void _reportResult(bool success, const CString& message);
  // Waits while paused; false when the installer is being destroyed meanwhile.
  bool _waitWhilePaused();
  struct PackagePaths {
    CString source;
    CString target;
    bool writes;  // the last package of its target in the list: the one whose content is installed
  };
  enum class UnpackOutcome { kUnpacked, kDamaged, kUnreadable, kNotWritten, kNoSpace, kStopped };
  // The installed version against the next one (m_versionInfos).
  struct InstalledVersion {
    std::unordered_set<CString> unchanged;  // files the next version has with the same MD5
    std::vector<CString> removed;           // files the next version no longer has
  };
  // entries: the installed manifest's.
  InstalledVersion _compareInstalledVersion(const std::vector<ResoureConfigInfo>& entries) const;
  static CString _besideTarget(const PackagePaths& package);
  // The phase's own number of threads unless SetPackageThreads chose one.
  unsigned _threadsFor(unsigned phaseDefault) const;
  // Waits while paused, the time held left out of the phase's pace (and of recent, when given); false when
  // the installer is being destroyed meanwhile.
  bool _holdWhilePaused(unsigned worker, RecentRate* recent);
  // Checks every package and unpacks it beside its target (written: 1 for each that was), except where an
  // unchanged target already holds its content. On any failure nothing is left beside the targets; a damaged
  // package gives up the pre-download (kDamaged). The first failure of the list decides.
  UnpackOutcome _unpackBesideTargets(const std::vector<PackagePaths>& paths, const std::unordered_set<CString>& unchanged,
                                     std::vector<char>* written);
  // Renames the unpacked files over their targets, with a progress report per package. A rename that fails
  // leaves the targets replaced so far and removes the files still beside the others (kNotWritten, or
  // kNoSpace for a full disk).
  UnpackOutcome _placeUnpacked(const std::vector<PackagePaths>& paths, const std::vector<char>& written);
  // Removes the packages and the pre-download's records from the game root.
  void _removePreDownload(const std::vector<CString>& sources);
  // "preversion.txt" becomes "version.txt"; false when the new manifest could not be written.
  bool _commitPreVersion();
  // After the commit: the files of the installed manifest that the committed one no longer lists.
  void _deleteRemovedFiles(const std::vector<CString>& removed);
  // Fills m_versionInfos when "preversion.txt" reads whole.
  resources::PreDownloadRecord _loadPreVersionFile();
  bool _writeVersionFile();
  void _enterPhase(Phase phase, uint64_t total);
  // One more package done in the phase (from any of the run's workers); Locked: m_progressMutex held.
  void _advancePhase();
  void _advancePhaseLocked();
  // A pause of that length held the phase: it is no part of its pace.
  void _phaseHeld(int64_t ms);
  void _tellPhase();

  std::vector<PublicInfo::PreDownloadInfo> m_packages;
  std::atomic<unsigned> m_packageThreads{0};  // 0: each phase its own number
  std::thread m_thread;
  CString m_gameRoot;  // set by an accepted start under m_startMutex; not changed while a run is going on
  // The root's lock an accepted start took, until its run takes it over (null: the folder was held).
  // Guarded by m_startMutex.
  std::unique_ptr<GameRootLock> m_startLock;
  std::atomic<bool> m_running{false};
  std::atomic<IObserver*> m_observer{nullptr};
  ResourceConfigMap m_versionInfos;

  std::mutex m_startMutex;
  std::condition_variable m_startCondition;
  bool m_startRequested = false;
  bool m_keepRunning = true;  // cleared only by the destructor

  std::mutex m_pauseMutex;
  std::condition_variable m_pauseCondition;
  bool m_paused = false;
  bool m_stopping = false;  // the destructor wants a held run to end

  // The phase and its counts: written by the worker, read by progress() one by one.
  std::atomic<Phase> m_phase{Phase::kIdle};
  std::atomic<uint64_t> m_phaseDone{0};
  std::atomic<uint64_t> m_phaseTotal{0};
  // The pace of the phase: the clock belongs to the run's thread, the recent rate and the byte counts below
  // to whichever of its workers holds m_progressMutex; the results are read by any thread.
  std::mutex m_progressMutex;  // guards m_phaseHeldMs, m_phaseRate, the byte counts and the observer's progress calls
  int64_t m_phaseStartMs = 0;
  int64_t m_phaseHeldMs = 0;
  RecentRate m_phaseRate;
  std::atomic<double> m_phasePace{0};
  std::atomic<uint64_t> m_runPackages{0};
  std::atomic<uint64_t> m_toPlace{0};
  std::array<std::atomic<double>, kPhaseCount> m_finishedPace{};

  int64_t m_totalBytes = 0;
  int64_t m_doneBytes = 0;
  int64_t m_speed = 0;
  int32_t m_remainingSeconds = 0;
};
