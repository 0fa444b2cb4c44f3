// The game resource manager: keeps the game folder equal to the CDN manifest of the configured game
// version. A run has one of five modes (RunMode: install or resume, update check, repair, pre-download,
// update); it loads the local manifests, asks the CDN downloader for the CDN manifest (and, when that
// pays off, for the smaller "diff.json"), compares both into a work list and a removal list, and, when the
// main window asks for it, downloads the work list, validates every finished file and records the result
// in "version.txt". Everything the user sees of a run is reported to one listener.
//
// Files in the game root (the folder that holds the game folder "game/"): "version.txt" (the installed
// manifest), "cacheversion.txt" (files an unfinished run has already completed; "precacheversion.txt" in
// pre-download mode). The settings key "download_version" remembers which version part files and the
// cache-version file belong to. A finished install run records the version of the manifest it compared
// with ("current_version" at the run's start) as the installed one (resources::RecordFinishedInstall).
//
// The repair run (mode 3) checks every file of the manifest by MD5, and downloads exactly the damaged ones
// again; while an update waits, the manifest is the installed version's, so that files and recorded
// version stay in agreement and the update still fetches its diff. A root whose list is of a version the
// launcher cannot name, or whose manifest it cannot have, is made the configured version whole instead, as
// its update would make it (RepairMakesVersion): a repair never leaves a tree of two versions. An update
// leaves every file of its version: what its diff does not carry and the root lacks comes whole, and a run
// whose list is not its version's manifest at its end has failed.
// The pre-download run (mode 4) fetches every package of the next version and keeps it packed beside
// its target ("<file>.t"), then lists the packages in "prodownloadinfo.txt" and writes that version's
// manifest to "preversion.txt", from which GameInstall installs it later. Packages listed there (or in
// "precacheversion.txt" of an unfinished pre-download) are never taken for part files of another run, and
// neither are those an unfinished pre-download had begun ("predownloadplan.txt" lists them until it ends).
// A repair or pre-download is refused while a download of the manager still writes into the same folder.
// Every run refuses a game root that IsAllowedGameRoot (game_root.h) refuses, before it reads or writes
// anything below it. Part files are searched for and deleted only in the game folder, never elsewhere below
// the root, and only by a run that goes on to download: a run refused before, or a check that only sizes the
// work, removes none. Nothing below the game folder is written, renamed or deleted through a link that leads
// out of it: such a link stops the run, and its failure report names it.
//
// Threads: the main window calls the operations; the downloader's download and decompression threads call
// the CCDNResourceDownloader::IObserver operations. What a start reads and walks of the game runs in its
// start steps (start_steps.h), on a thread of their own for the main window. The manager calls its
// listener with none of its locks held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/progress_tracker.h"
#include "download/cdn_resource_downloader.h"
#include "download/check_file.h"
#include "download/download_task_info.h"
#include "download/download_tuning.h"
#include "download/resource_config_info.h"
#include "download/zip_file_manager.h"
#include "resources/cache_version_writer.h"
#include "resources/root_version.h"
#include "resources/game_root_lock.h"
#include "resources/game_run.h"
#include "resources/resource_comparison.h"
#include "resources/resource_kinds.h"
#include "resources/resource_serializer.h"
#include "resources/run_failure_cause.h"
#include "resources/run_preparation.h"
#include "resources/start_steps.h"
#include "toolkit/listener_slot.h"

namespace PublicInfo {

// Result of a repair run.
enum FIX_GAME_COMPLETE_ERROR_CODE {
  FIX_GAME_SUCCESS = 0,
  FIX_GAME_FAILED = 1,
  // Stopped by a link below the game folder that leads out of it; the report's text is that link.
  FIX_GAME_LINK_LEADS_OUT = 2,
};

}  // namespace PublicInfo

// Payloads of the listener's numbered messages. The sender allocates them; the listener owns and deletes
// them.
class ResourceManagerProgressInfoBase {
 public:
  virtual ~ResourceManagerProgressInfoBase() = default;
  virtual ResourceManagerProgressInfoBase* Clone() const = 0;
};

class ResourceManagerUpdateProgressInfo : public ResourceManagerProgressInfoBase {
 public:
  ResourceManagerUpdateProgressInfo(int64_t downloaded, int64_t total) : downloaded(downloaded), total(total) {}
  ResourceManagerProgressInfoBase* Clone() const override { return new ResourceManagerUpdateProgressInfo(*this); }

  int64_t downloaded;
  int64_t total;
};

class ResourceManagerDecompressProgressInfo : public ResourceManagerProgressInfoBase {
 public:
  ResourceManagerDecompressProgressInfo(int64_t done, int64_t total) : done(done), total(total) {}
  ResourceManagerProgressInfoBase* Clone() const override {
    return new ResourceManagerDecompressProgressInfo(*this);
  }

  int64_t done;
  int64_t total;
};

class RequestDownloadTotalSizeNoticeInfo : public ResourceManagerProgressInfoBase {
 public:
  ResourceManagerProgressInfoBase* Clone() const override { return new RequestDownloadTotalSizeNoticeInfo(*this); }

  int64_t needDownloadSize = 0;  // bytes still to download
  int64_t presentSize = 0;       // bytes already present: finished files plus part files
  int64_t wholeSize = 0;         // space the whole game of the CDN manifest takes in the game folder
  bool nothingPresent = false;   // no local manifest, no cache-version entry, no part file
  // No installed list: whatever an earlier run left (finished files, part files), the download installs the
  // game rather than updating one.
  bool nothingInstalled = false;
  // With nothing recorded: a file of the CDN manifest lies in the game folder all the same (an uninstall
  // stopped part way, a copy whose list names nothing), which an uninstall would remove.
  bool gameFilesPresent = false;
  int mode = 1;  // CResourceManager::RunMode of the run
  bool needUpdate = false;
};

// Message 8: the CDN manifest could not be read. The installed game was still compared with its own list.
class ManifestFailedInfo : public ResourceManagerProgressInfoBase {
 public:
  ManifestFailedInfo(ManifestFault fault, uint64_t missingFiles) : fault(fault), missingFiles(missingFiles) {}
  ResourceManagerProgressInfoBase* Clone() const override { return new ManifestFailedInfo(*this); }

  ManifestFault fault;
  uint64_t missingFiles;  // files of the installed list missing, or of another size than it says
};

class CResourceManager : public CCDNResourceDownloader::IObserver,
                         public CheckFileMgr::IObserver,
                         public ProgressTracker::IObserver {
 public:
  // Numbered messages of IObserver::OnResourceMessage.
  enum RESOURCE_MESSAGE {
    MSG_MANIFEST_REQUESTED = 5,
    MSG_MANIFEST_LOADED = 6,
    MSG_DOWNLOAD_SIZE = 7,  // RequestDownloadTotalSizeNoticeInfo
    MSG_MANIFEST_FAILED = 8,  // ManifestFailedInfo
    MSG_DOWNLOAD_PROGRESS = 15,    // ResourceManagerUpdateProgressInfo
    MSG_DECOMPRESS_PROGRESS = 16,  // ResourceManagerDecompressProgressInfo
    MSG_COMPLETE = 18,
    MSG_STOPPED = 20,
    MSG_CHECK_SKIPPED = 22,
    MSG_ALL_FILES_DOWNLOADED = 23,
    // The installed list "version.txt" cannot be read (modes 1, 2 and 5): the game needs its repair, which
    // restores the list. Sent instead of MSG_MANIFEST_FAILED: the CDN was not even asked.
    MSG_LOCAL_MANIFEST_DAMAGED = 24,
  };
  // The start of a refused run's text when a file of the user's is named "version.txt" in the game root, where
  // the run would write the installed list; the file's path follows.
  static constexpr char16_t kUsersFileAtListText[] = u"a file of yours is named like the installed list, move it: ";
  // The text of a pre-download refused for a game root without the launcher's installed list.
  static constexpr char16_t kNoInstalledGameText[] = u"no installed game to pre-download for in ";
  // The text of an install run that ended with a list that is not its version's manifest: it failed, and only
  // the repair goes on from there (DownloadError with VALIDATE_ERROR; the run has ended).
  static constexpr char16_t kListNotItsVersionText[] =
      u"the files are not all of the version after the update: the repair restores them";

  // The one listener (the main window). Any operation may be called on any thread; it must return quickly
  // and must not call back into a run from inside the call. Every report names the run it belongs to
  // (RunStart::run, CurrentRun at the report): a listener that has moved on to another run tells a late
  // report of an earlier one by it.
  class IObserver {
   public:
    using RunId = resources::RunId;
    // info is null for messages without payload; the listener deletes it.
    virtual void OnResourceMessage(RunId run, int message, ResourceManagerProgressInfoBase* info) = 0;
    // Never called.
    virtual void OnResourceMessageCopy(int message, ResourceManagerProgressInfoBase* info) = 0;
    // Repair progress; kind is a CheckProgressKind.
    virtual void OnResourceCheckProgress(RunId run, int kind, uint64_t total, uint64_t done, double speed,
                                         double remainingSeconds) = 0;
    virtual void FixGameComplete(RunId run, PublicInfo::FIX_GAME_COMPLETE_ERROR_CODE code, CString text) = 0;
    virtual void OnPreDownloadProgress(RunId run, int64_t downloaded, int64_t total) = 0;
    virtual void OnPreDownloadStatus(RunId run) = 0;
    // code is a PreDownloadResult.
    virtual void OnPreDownloadComplete(RunId run, int code, CString text) = 0;
    // size: the space the new version takes in the game folder (0 when no update is needed).
    virtual void DetectUpdatesRet(RunId run, bool needUpdate, uint64_t size) = 0;
    virtual void PreDownloadPause(RunId run) = 0;
    virtual void OnPreDownloadSize(RunId run, bool loaded, int64_t total) = 0;
    virtual void DownloadError(RunId run, const PublicInfo::DOWNLOAD_RETURN_TYPE& code, const CString& text) = 0;
    // A start in that RunMode found the game root held by another run: nothing began, nothing failed, and
    // the run that holds the root goes on. Called on the thread that asked for the start.
    virtual void StartRefusedBusy(int mode) = 0;
    virtual ~IObserver() = default;
  };

  // Kinds of IObserver::OnResourceCheckProgress, both in a repair run.
  enum CheckProgressKind : int {
    kProgressFileCheck = 2,       // the local file check
    kProgressRepairDownload = 3,  // the download of the damaged files
  };

  // Codes of IObserver::OnPreDownloadComplete.
  enum PreDownloadResult : int {
    kPreDownloadFinished = 0,        // every package fetched, "preversion.txt" written
    kPreDownloadFailed = 1,          // failed, refused or ended; the text says which
    kPreDownloadNothingToFetch = 2,  // the next version's packages are all there already
  };

  // Holds the listener. Assigning another one (or null) returns only once no other thread is still inside
  // a call to the previous one, so its owner may destroy it right afterwards.
  using ObserverSlot = toolkit::ListenerSlot<IObserver>;

  // Run modes (game_run.h): the mode of Start and StartUpdate.
  using RunMode = resources::RunMode;
  using enum resources::RunMode;

  // What the current run is doing, for the main window.
  using RunState = resources::RunState;
  RunState GetRunState() const { return m_run.state.load(); }
  // The offer a run left waiting for the user, whose lists the run holds until the user goes on with it
  // (CheckGameResource) or another run starts.
  using Offer = resources::Offer;
  // Whether the lists of that offer are still held: false once another run has started since, which
  // replaced them. The main window then sizes the offer again before it goes on. Any thread.
  bool HoldsOffer(Offer offer) const { return m_run.offer.load() == offer; }
  // Goes on with the offer in its own mode, whichever run sized it: the download in mode 1, with
  // CheckGameResource(checkKind), whose result it returns; the pre-download in mode 4. kOfferGone, changing
  // nothing, when its lists are no longer held. Main window thread.
  resources::RunStart GoOnWithOffer(Offer offer, int checkKind);
  void HoldOfferForTest(Offer offer) { m_run.offer = offer; }
  // The run goes on in that RunMode, for a driver that takes the run's steps itself (resctl, tests) rather
  // than through GoOnWithOffer.
  void SetRunMode(int mode) { m_run.mode = mode; }
  // The local file check of a repair: files begun of all (see CheckFileMgr::Files). Any thread.
  CheckFileMgr::FileCount CheckedFiles() const { return m_checkFileMgr.Files(); }
  // Before the files move: the lists read and compared with the disk. Any thread; ResetPreparation
  // forgets an earlier run's figures before a new run is asked for.
  resources::RunPreparation::Snapshot Preparation() const { return m_preparation.Read(); }
  // Entries the last comparison with the disk went through a second (0 before any).
  double ComparedPace() const { return m_preparation.ComparedPace(); }
  void ResetPreparation() { m_preparation.Enter(resources::RunPreparation::Step::kIdle); }
  // The RunMode of this manager's run while it holds the game root (from its start until it ends or waits
  // for the main window) and goes on; none otherwise, and none for a run that rests paused or parked: that
  // one is the main window's to resume or end, and the manager's own rules decide about a start beside it.
  // Any thread.
  std::optional<int> ModeHoldingRoot();

  static CResourceManager* GetInstance();

  // Starts a run in mode 1, 3 or 4 for the game root; urls are the CDN manifest URLs. Returns once it is
  // decided whether the run starts; its local manifest is read and the CDN's asked for in its start steps,
  // and the manifest's result arrives later on a download thread. While a start's steps are still to run,
  // every other start is refused as busy. A repair or pre-download first ends a paused or
  // parked run into the same folder (EndRun); asked for while a download still transfers into it, it
  // changes nothing and is refused as busy (below). A refused game root changes nothing either and
  // reports its failure, in every mode: DownloadError(SAVE_FILE_ERROR, "game root refused: " + root) in modes
  // 1, 2 and 5, FixGameComplete(FIX_GAME_FAILED, that text) in a repair,
  // OnPreDownloadComplete(kPreDownloadFailed, that text) in a pre-download.
  // One run per game root (game_root_lock.h): while another run, in this process or another, holds the
  // root, or a run of this manager transfers, rests paused or parked, the start is refused as busy and the
  // result is kBusy, naming the manager's run that holds the root if it is one: the listener hears
  // StartRefusedBusy(mode), in every mode, and no failure. A run that has ended but whose threads are still
  // leaving is waited for (at most the idle wait limit) instead. A run refused for its damaged installed
  // manifest has started, and ended with its reported failure.
  resources::RunStart Start(const CString& root, const std::vector<std::string>& urls, int mode);
  // What the last install or update check found the game root to hold against the configured version's
  // manifest (root_version.h): none before a check has compared the root's list with that manifest. Set
  // before the check tells its result.
  std::optional<resources::FolderHolds> FolderHoldsFound() const;
  // Whether a download of the current run is still going on (parked transfers count) into folder, into a
  // folder inside it or into one that holds it.
  bool TransfersInto(const CString& folder) const;
  // Ends a paused or parked run: its transfers end without another attempt and it reports its end once
  // (MSG_STOPPED in modes 1, 2 and 5; FixGameComplete(FIX_GAME_FAILED, "repair stopped"); 
  // OnPreDownloadComplete(kPreDownloadFailed, "pre-download stopped")). Returns once the engine is idle
  // again, true then; false while a run transfers (it is left alone) or when its threads outlast the idle
  // wait limit.
  bool EndRun();
  // For uninstall, repair and pre-download: a paused or parked run into the folder is ended first; true
  // when a download still goes on into the folder afterwards (the caller is refused as busy).
  bool BusyTransferringInto(const CString& folder);
  // Starts a run in mode 2 or 5 for the current game root; an empty list keeps the previous URLs.
  resources::RunStart StartUpdate(const std::vector<std::string>& urls, int mode);
  // 1 pauses the transfers (the end of the pause is reported); any other value stops them. A repair
  // stopped either way mid-download ends there with FixGameComplete(FIX_GAME_FAILED, "repair stopped").
  void Stop(int how);
  void Restart();
  // The run a start gave (RunStart::run): the current one, or the last one once it has ended.
  using RunId = resources::RunId;
  RunId CurrentRun() const { return m_run.id.load(); }
  // Presses that name their run: Stop when run is the current one; Restart when it is, and rests paused or
  // parked (a run that ended has nothing to resume). False, changing nothing, for any other run: the press
  // is the caller's to refuse. Main window thread, as the starts, so no start comes between the look and the
  // press.
  bool Stop(int how, RunId run);
  bool Restart(RunId run);
  // Total bytes per second for all transfers of resource files; kept for later runs.
  void SetSpeedLimit(bool on, uint64_t bytesPerSecond);
  // Replaces the game root and the game folder (root + "/game/") and gives the folder to the downloader. An
  // offer sized for another root is no longer held.
  void SetGameRoot(const CString& root);
  // Reloads "version.txt" and the cache-version file of the current game root.
  void InitLocalGameResourceInfos();
  // Drops the manifests and lists the last run kept, and gives the memory back to the system, once no run
  // holds the game root, transfers or checks (after an uninstall, say); false, changing nothing, otherwise.
  // A run that has ended, or waits for the main window, while its download threads are still leaving is
  // waited for (at most the idle wait limit, false after it). Runs do the same at their end themselves. The
  // memory goes in the start steps (HeldRunEntries waits for them). Main window thread.
  bool ReleaseIdleRunData();
  // Entries of manifests and file lists the manager and its file check hold: none once a run has ended.
  // Waits for the start steps asked for before.
  std::size_t HeldRunEntries();
  // Sum of the sizes in the local manifest.
  uint64_t GetGameRealSize();
  // The space the installed game's files take on disk, as the install run that has just completed found it
  // when it fetched nothing and left "version.txt" as it read it; none otherwise. Taken once. Any thread.
  std::optional<uint64_t> TakeInstalledDiskSize();
  // Whether a run removed an unfinished pre-download's packages since the last call (an install run that
  // installed a version of its own does). Any thread.
  bool TakeRemovedPreDownload() { return m_removedPreDownload.exchange(false); }
  // Reads the local manifest of the current game root and records its sum as the game's size (settings key
  // "game_size"), in the start steps: after the starts asked for before, before those asked for after. Then
  // calls recorded there.
  void RecordInstalledSizeLater(std::function<void()> recorded);
  // Creates the zero-length files the last sizing set aside and records them in the local manifest.
  void CreateEmptyResourceFiles();
  // Check kinds of CheckGameResource: the main window passes kCheckRun or its own game state, whose
  // "installed" value is kCheckInstalled; any other value counts as kCheckRun.
  enum CheckKind : int {
    kCheckRun = 0,        // go on with the run
    kCheckInstalled = 3,  // the game is held for installed: skipped while a verification is recorded
  };
  // Downloads the work list, or completes the run when there is nothing to download; the result says what
  // the check decided before its start steps walk the lists and hand them to the engine. kCheckInstalled
  // while the settings key "check_status" is not 0 only reports MSG_CHECK_SKIPPED. A refused root ends the
  // run with its failure report (kRefused). A root that another run holds, or a start whose steps are still
  // to run, refuses the check as busy (StartRefusedBusy with the run's mode, and kBusy), touching nothing.
  // A link that leads out of the game folder on the way to a file of the work or removal list is found by
  // the steps, and ends the run with its failure report before any file is touched.
  resources::RunStart CheckGameResource(int checkKind);
  // Where the long steps of a start run (start_steps.h): on a thread of their own for the main window, whose
  // thread must stay free for the page; on the caller by default.
  void SetStartStepsPlace(resources::StartSteps::Place place);
  // Returns once every start step asked for so far has run (the owner of a step that goes away first).
  void WaitForStartSteps() { m_startSteps.WaitUntilDone(); }
  // Called on the thread that told the listener of a completed install or update run, right after: where a
  // listener that starts the next run at once meets what is left of the last one's report.
  void SetEndToldProbeForTest(std::function<void()> probe);

  // Time constants: those of the download engine (effective from the first download of the process), the
  // wait before a missing manifest is asked for again and how long a repair waits for the engine to let go
  // of its manifest transfer before it gives up.
  void SetTuning(const DownloadTuning& download, std::chrono::milliseconds manifestRetryDelay,
                 std::chrono::milliseconds idleWaitLimit = std::chrono::seconds(10));

  // The game root as given, and the game folder (root + "/game/"); empty before the first start.
  std::optional<CString> GetGamePath() const;
  std::optional<CString> GetGameResourcePath() const;

  // (base URL ending in "/", folder) of each manifest URL: its last three path parts are dropped and the
  // middle one of them becomes the folder.
  static std::vector<std::pair<std::string, std::string>> SplitCdnUrlList(const std::vector<std::string>& urls);
  // The manifest URL of another version beside url ("<base>/<version>/<platform>/<manifest>"): its version
  // folder replaced by version; none when url has no such folder or version is no plain folder name.
  static std::optional<std::string> VersionManifestUrl(const std::string& url, const std::string& version);

  // The comparison (resources::CompareManifests) against the current game folder: fills the work list and
  // the removal list, sorted by path, and empties the MD5 of local entries whose file is missing or of
  // another size. 0 when a list is missing.
  int CheckCDNAndLocalResourceInvaildFiles(ResourceConfigMap* local, const ResourceConfigMap* cdn,
                                           std::vector<ResourceCompareInfo>* work,
                                           std::vector<ResourceCompareInfo>* removal, int unused);

  // ---- CCDNResourceDownloader::IObserver, on download and decompression threads ----
  void CDNResourceInfoLoaded(CDNDownloadState state, std::vector<ResoureConfigInfo>& entries, int taskType) override;
  void CDNResourceDownloaderStoped(CDNDownloadState state, int taskType, int code) override;
  void CDNResourceFileDownloadStart(const DownloadTaskInfo& task) override;
  void CDNResourceFileDownloadComplete(const DownloadTaskInfo& task, CDNDownloadState state) override;
  void CDNResourceDownloaderStopedComplete() override;
  void CDNResourceDownloadProgress(int64_t downloaded, int64_t total) override;
  void CDNResourceDecompressProgress(int64_t done, int64_t total) override;
  void CDNResourceAllFilesDownloaded() override;
  int GetMode() override { return m_run.mode.load(); }
  void FixGameCDNResourceInfoLoaded(CDNDownloadState state, std::vector<ResoureConfigInfo>& entries) override;
  void FixGameCDNResourceDownloaderStoped(CDNDownloadState state, int taskType) override;
  void FixGameCDNResourceFileDownloadStart(const DownloadTaskInfo& task) override;
  void FixGameCDNResourceFileDownloadComplete(const DownloadTaskInfo& task, CDNDownloadState state) override;
  void FixGameCDNResourceDownloadProgress(int64_t downloaded, int64_t total) override;
  void FixGameCDNResourceDecompressProgress(int64_t done, int64_t total) override;
  void FixGameCDNResourceDownloaderStopedComplete() override;
  void ProDownloadCDNResourceInfoLoaded(CDNDownloadState state, std::vector<ResoureConfigInfo>& entries) override;
  void ProDownloadCDNResourceDownloaderStoped(CDNDownloadState state, int taskType) override;
  void ProDownloadCDNResourceFileDownloadStart(const DownloadTaskInfo& task) override;
  void ProDownloadCDNResourceFileDownloadComplete(const DownloadTaskInfo& task, CDNDownloadState state) override;
  void ProDownloadCDNResourceDownloadProgress(int64_t downloaded, int64_t total) override;
  void ProDownloadCDNResourceDecompressProgress(int64_t done, int64_t total) override;
  void ProDownloadRegisterPackageFile(const PublicInfo::PreDownloadInfo& info) override;
  void ProDownloadCDNResourceDownloaderStopedComplete() override;
  void AppendCacheVersionEntry(const DownloadTaskInfo& task) override;
  bool ValidateDownloadedFile(const DownloadTaskInfo& task, bool& registered) override;
  bool RegisterDownloadedFileFailure(const DownloadTaskInfo& task, bool full) override;
  void CDNResourceDownloadError(const int& code, const CString& message) override;

  // ---- CheckFileMgr::IObserver ----
  void CheckFileProgress(uint64_t total, uint64_t done, double speed, double remainingSeconds) override;
  void CulateFileComplete(ResourceConfigMap corruptFiles) override;

  // ---- ProgressTracker::IObserver (the repair download), inside the tracker's lock ----
  void onProgress(double speed, double remainingSeconds, uint64_t totalBytes, uint64_t doneBytes) override;

  // The transfer error that made the last pre-download give up: its PublicInfo::DOWNLOAD_RETURN_TYPE and
  // text; code 0 when it ended without one (refused, stopped, or not failed at all).
  std::pair<int, CString> LastPreDownloadError() const;
  // Why the last repair could not fetch its files: the transfer error it gave up on, or the full disk they
  // could not be unpacked onto, as a PublicInfo::DOWNLOAD_RETURN_TYPE and its text; code 0 when neither.
  std::pair<int, CString> LastRepairError() const;
  // The version the current (or last) repair makes the game root: its list was of another version than the
  // configured one, one the launcher cannot name or whose manifest it cannot have, so the repair leaves the
  // configured version whole (its files fetched, files of the root's list that version lacks removed, the list
  // written anew, the version recorded as installed) and its success says so (kMadeVersionText). None for a
  // repair of the version the root holds. Known once the repair's manifest has been read. Any thread.
  std::optional<CString> RepairMakesVersion() const;
  // The start of the text of such a repair's success; the version follows.
  static constexpr char16_t kMadeVersionText[] = u"the game folder held another version and is now version ";

  // Public data the main window uses directly.
  ObserverSlot m_observer;
  std::atomic<uint64_t> m_downloadedSize{0};    // bytes of the work list the cache-version file shows finished
  // Bytes held in valid part files under the game root; in a pre-download, the bytes of its packages on disk.
  std::atomic<uint64_t> m_downloadTempSize{0};
  // The space a pre-download's packages take on the game folder's file system, as its sizing found it.
  std::atomic<uint64_t> m_preDownloadDiskSize{0};
  std::atomic<uint64_t> m_damagedFileCount{0};  // files the last repair check found missing or damaged
  // Why the current (or last) run could not read its CDN manifest; kNone while it could, or has not tried.
  ManifestFault RunManifestFault() const { return m_manifestFault.load(); }

 private:
  CResourceManager();
  ~CResourceManager() override;

  // Run control. A run's end (GameRun::Release, the root let go) comes before its listener hears of it, who
  // may start the next run at once: nothing of the run is touched after that report, least of all the root,
  // which by then may be the next run's. A run that waits for the main window (its size reported, paused,
  // parked, failed but retried) keeps its lists.
  void _attachDownloader();
  // SetGameRoot without waiting for the start steps: a start's own, which no start's steps precede.
  void _setGamePaths(const CString& root);
  void InitCDNResourceInfo();
  int _requestManifest(int taskType);
  void _sendMessage(int message, ResourceManagerProgressInfoBase* info = nullptr);
  static void _trackDot(const std::string& name, const std::map<std::string, std::string>& properties);
  // The game root's lock, held from the start of a run until it ends or waits for the main window.
  // _holdRoot keeps or takes it (false: busy); a run still transferring or checking refuses a new one.
  bool _holdRoot(const CString& root);
  bool _holdsRoot();
  void _releaseRoot();
  // How a run stops: it has ended, or it waits for the main window (its size told, a failure kept for Retry)
  // with its lists held; what reading and comparing them freed then goes back to the system, else the
  // launcher holds a large game's temporaries for as long as the user takes to answer.
  enum class RunStop { kEnded, kAwaitsMainWindow };
  using EndReport = std::function<void(IObserver*, RunId)>;
  // Every end of a run, and every wait for the main window, reaches the listener here and only here: the
  // root the run holds goes first, then tell runs. The listener may start the next run at once, which finds
  // the root free; nothing of the ended run touches the root after the report, so it goes once.
  void _tellRunEnd(RunStop stop, const EndReport& tell);
  bool _ownRunActive();
  // Tells the listener of a start refused as busy, and returns the refusal with the holder it found.
  resources::RunStart _refuseBusyStart(int mode);
  // Waits until no download thread is busy; false when that takes longer than the limit.
  bool _waitForIdleEngine() const;

  // Files of the game folder; no value when the folder is unknown or the key is refused.
  std::optional<CString> _resourceFilePath(const CString& key) const;
  std::optional<CString> _cacheVersionFilePath() const;
  ResourceSerializer::ManifestFileState _loadManifestInto(const CString& path, ResourceConfigMap& map,
                                                          bool cacheVersion);
  // Files the entries into map by path; entries of an unsafe path stay out. Each entry taken in moves the
  // reading's figure by its share of listBytes, the list's size.
  void _takeEntriesInto(std::vector<ResoureConfigInfo>& entries, ResourceConfigMap& map, bool cacheVersion,
                        uint64_t listBytes = 0);
  // A damaged "version.txt" ends the run at its start, told as that damage (a pre-download as its manifest
  // failure); true then. A repair goes on: it checks every file of the CDN manifest and restores the list.
  bool _refuseDamagedLocalManifest();
  // A pre-download builds on an installed version: in a root without the launcher's installed list (none, one
  // of nothing, or a note of the user's of its name) it ends at its start, told as refused; true then.
  bool _refusePreDownloadWithoutInstalledGame();
  // A repair of a root whose list holds another version than the configured one (an update waits) checks
  // the files against that version's CDN manifest, and fetches damaged ones from its packages: it restores
  // the version the root holds, never one another root was updated to.
  void _aimRepairAtFolderVersion();
  // The version the root held when the run read its list (resources::RootVersion); empty when it names none.
  CString _heldVersion() const;
  // The manifest of the version the root holds cannot be had: the repair checks against the configured
  // version's instead, and asks for it. False when the repair was not aimed at another version.
  bool _aimRepairAtRunVersion();
  // Whether the repair makes the root the run's version (RepairMakesVersion): judged on the root's list as
  // read, against the manifest just loaded, before the comparison takes the MD5 of missing files.
  bool _judgeRepairedFolder();
  // The repair that made the root its version records that version as an install does.
  void _recordMadeVersion();
  // Judges the root's list, as read, against the configured version's manifest just loaded; before the
  // comparison, which takes the MD5 of entries whose file is missing.
  void _judgeFolderList();
  bool _entriesAreSafe(const std::vector<ResoureConfigInfo>& entries) const;
  // Whether path, below the game folder, may be written, renamed or deleted: false when a link on the way
  // leads out of the game folder; the run then stops with that link (_linkLeadingOut).
  bool _mayTouch(const CString& path);
  std::optional<CString> _linkLeadingOut() const;
  // The failure report of a run of that mode refused before it touched anything, with the text shown.
  enum class Refusal {
    kPlain,
    // A file of the user's stands at a record the run needs (the text ends with its path): a repair and a
    // pre-download keep it as their failure's cause, a file that could not be written, so the page names it.
    kUsersFile,
  };
  // Whether the refused run holds the game root: one refused at its very start has taken nothing, and the
  // root stays with whoever holds it (a paused run, say).
  enum class Holding { kTheRoot, kNothing };
  void _reportRefusedRun(int mode, const CString& text, Refusal refusal = Refusal::kPlain,
                         Holding holding = Holding::kTheRoot);

  // Comparison and sizing (resource_comparison.h) over the run's folder, lists and settings.
  bool _isLocalFileValid(const ResoureConfigInfo& entry) const;
  // Compares the run's installed list with its CDN list into the work and removal lists, counted for the page;
  // the caller holds the installed list's lock.
  void _compareRunLists(resources::LocalFiles localFiles);
  // Where the lists of a loaded manifest come from: the manifest just received, or, when "diff.json" could
  // not be had, the full manifest as the run's comparison already left its lists.
  enum class LoadedLists { kReceived, kAsCompared };
  void _manifestLoaded(CDNDownloadState state, std::vector<ResoureConfigInfo>& entries, int taskType,
                       LoadedLists lists);
  // What follows a comparison (m_run.compared): the diff asked for, the download offered or the run validated.
  void _goOnWithComparedLists(int taskType, bool localEmpty);
  int64_t _getNeedDownloadSize();
  uint64_t _getDownloadedSize();
  uint64_t _getDownloadTempSize(const CString& folder, const CString& extension);
  int64_t _getCDNTotalSize() const;
  // The CDN manifest as the game folder's file system would hold it: what is shown and compared with the
  // free space.
  uint64_t _getCDNDiskSize() const;
  // Block size of the file system that holds (or would hold) the game's files; 0 when unknown.
  uint64_t _gameBlockSize() const;

  // File runs.
  void _commitDownloadedEntry(const DownloadTaskInfo& task);
  bool FinishDownloadSuccess();
  // Deletes the files of the removal list (onlyBlocking: just those that stand where a folder of a file
  // to download must go) and drops their local entries. Returns how many went.
  std::size_t _deleteRemovedFiles(bool onlyBlocking);
  // Writes the installed list; a list that holds what the run read from a file still as it was is left
  // alone (leftAsRead then says so).
  bool _saveLocalVersionFile(bool* leftAsRead = nullptr);
  // The file named "version.txt" that the run read as a note of the user's, not as its list; none otherwise.
  std::optional<CString> _usersFileAtList();
  // Every record a pre-download writes whose name a file of the user's bears, by path, one a line
  // (resources::JoinUsersFiles): one refusal names them all. None when there is none.
  std::optional<CString> _usersFileAtPreDownloadRecord() const;
  // Whether any file of the run's CDN manifest is in the game folder; stops at the first.
  bool _anyManifestFilePresent() const;
  // After a repair made every file of its manifest sound: when the installed list does not name them all as
  // they are (damaged, cut, another version's entries), it is written anew.
  enum class ListRestore { kWhole, kRestored, kFailed };
  ListRestore _restoreCheckedList();
  // Whether the installed list, as written, is the manifest of the run's version (the full one beside a diff).
  bool _listIsRunManifest();
  // Whether a finished pre-download waits with the packages of the version this run compares with.
  bool _packagesBringRunVersion() const;
  // After an install run: removes a pre-download the installed version made useless.
  void _endPreDownloadMadeUseless(bool versionChanged, bool preDownloadedInstalled);
  // Records version as the one installed in the root, and ends a pre-download it made useless.
  void _recordInstalledVersion(const CString& version);
  void _notifyResourceComplete();
  void _reportRunEnd(bool ok);
  // CheckGameResource: the start's decision on the caller, then the walk of its lists and its transfers
  // (_goOnWithChecked), in the start steps or, for a run that goes on by itself on its own threads, right
  // there; a run refused there has ended, told as refused (kRefused when it ran right there).
  enum class CheckSteps { kInStartSteps, kHere };
  // What the validation of a run with nothing to fetch looks at on disk: every file, or, right after the
  // comparison that looked at the files and found nothing to fetch, only what that comparison did not find.
  enum class Validation { kEveryFile, kAfterComparison };
  resources::RunStart _checkGameResource(int checkKind, bool writeEmptyFiles, CheckSteps steps,
                                         Validation validation = Validation::kEveryFile);
  // False when the run was refused before it touched anything, and has ended.
  bool _goOnWithChecked(bool writeEmptyFiles, Validation validation);

  // Validation and re-download (resource_manager_validation.cpp).
  bool CollectInvalidResources(std::vector<ResourceCompareInfo>& list, Validation validation = Validation::kEveryFile);
  // True when no file failed, or (TryCompleteAfterValidation) when the run then completed. Otherwise false,
  // and started (restarted) tells whether a re-download batch is under way: none after the retry limit.
  bool TryRedownloadValidationFailedFiles(bool& started);
  bool TryCompleteAfterValidation(bool& restarted, Validation validation = Validation::kEveryFile);
  int _redownloadFiles(const ResourceConfigMap& entries, bool restartNow);
  // Before fetching files again that failed a check: their part files go, and so do their local entries;
  // the files themselves stay until their new content has passed its check.
  void _discardFailedFiles(const std::vector<ResourceCompareInfo>& items);
  // reserved: _reservedPartNames(), whose files stay.
  void _deleteResourceFile(const ResourceCompareInfo& item, const std::set<CString>& reserved);

  // Repair and pre-download runs.
  // The repair's manifest could not be read: the installed files are checked against their own list, so that
  // what is missing or damaged is still known; nothing is fetched or deleted.
  void _checkInstalledListWithoutManifest();
  // Files of the installed list missing on disk or of another size; the caller holds the list's lock.
  uint64_t _missingInstalledFiles() const;
  // Keeps, and returns, why the run's manifest could not be read.
  ManifestFault _noteManifestFault();
  // The repair's file check has ended: the run ends, or fetches what failed the check.
  void _goOnWithCheckedFiles(ResourceConfigMap corruptFiles);
  // The repair found nothing to fetch: the list is made whole, and the run ends.
  void _endRepairOfSoundFiles();
  void _reportRepair(PublicInfo::FIX_GAME_COMPLETE_ERROR_CODE code, const CString& text);
  bool _savePreVersionFile();
  // Bytes of the work list's packages already on disk (a pre-download run that was cut short or failed).
  uint64_t _packedBytesOnDisk() const;
  // Records the packages the pre-download is about to write (see _preDownloadPackages).
  bool _savePreDownloadPlan();
  // Pre-downloaded packages under the game folder, '/'-separated, relative to it: the sources of
  // "prodownloadinfo.txt" and the files "precacheversion.txt" and the pre-download's plan record.
  std::set<CString> _preDownloadPackages();
  // Names the part files of a run must not take, in the same form: the packages, and the files of the
  // local and CDN manifests whose names end like part files.
  std::set<CString> _reservedPartNames();
  // The keys of the local and CDN manifests, as they name files (resources::FolderKey).
  std::set<CString> _manifestKeys();

  void _setRunVersion(const CString& version);
  CString _runVersion() const;

  // Run state; set by the operations and by the end reports on download threads.
  void _setRunState(RunState state) { m_run.state.store(state); }
  // The end report of a run ended by EndRun or a stopped repair, instead of its failure report.
  bool _reportEndedRun();

  // The current run, or the last one: its mode, state, lists and their mutexes.
  resources::GameRun m_run;
  // A start gives its run the next identity; the engine's file counts start again from nothing, so that no
  // figure of the run before is told as this one's.
  RunId _newRun();
  std::atomic<RunId> m_lastRunId{resources::kNoRun};

  std::atomic<ManifestFault> m_manifestFault{ManifestFault::kNone};

  std::mutex m_diskSizeFoundMutex;  // guards m_diskSizeFound
  std::optional<uint64_t> m_diskSizeFound;
  std::atomic<bool> m_removedPreDownload{false};

  // What the last pre-download and the last repair gave up on; each run of theirs starts without one.
  resources::RunFailureCause m_preDownloadError;
  resources::RunFailureCause m_repairError;

  std::mutex m_endToldProbeMutex;  // guards m_endToldProbe
  std::function<void()> m_endToldProbe;

  std::mutex m_rootLockMutex;  // guards m_rootLock
  std::unique_ptr<GameRootLock> m_rootLock;
  // guards m_gameResourcePath, m_gamePath, m_runVersion, m_manifestVersion and m_repairMakesVersion
  mutable std::mutex m_pathMutex;
  std::optional<CString> m_gameResourcePath;
  std::optional<CString> m_gamePath;
  // The version whose CDN manifest the run compares with ("current_version" when it started); empty in a
  // pre-download. A finished install run records it as the installed version.
  CString m_runVersion;
  // The version whose CDN manifest the run's URLs fetch: the run's version, or the version the root holds
  // when a repair is aimed at it; empty in a pre-download.
  CString m_manifestVersion;
  std::optional<CString> m_repairMakesVersion;
  // The URLs of the configured version's manifest while a repair is aimed at the version the root holds.
  std::vector<std::string> m_configuredUrls;
  // What the last check found the root to hold (a resources::FolderHolds), or kFolderNotJudged.
  static constexpr int kFolderNotJudged = -1;
  std::atomic<int> m_folderHolds{kFolderNotJudged};

  std::vector<std::string> m_cdnUrls;
  std::vector<std::pair<std::string, std::string>> m_cdnUrlParts;
  CheckFileMgr m_checkFileMgr;
  resources::RunPreparation m_preparation;
  // The cache-version file of the current run; its file is closed at every end and pause of a run.
  resources::CacheVersionWriter m_cacheVersion{[this] { return _cacheVersionFilePath(); }};
  ProgressTracker m_progressTracker;
  // Declared last: destroyed first, so steps still queued run while everything they use is there.
  resources::StartSteps m_startSteps;

  std::atomic<int64_t> m_splitPartSize{268435456};
  std::atomic<int64_t> m_manifestRetryDelayMs{10000};
  std::atomic<int64_t> m_idleWaitLimitMs{10000};
};
