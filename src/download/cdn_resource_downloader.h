// The CDN resource downloader: runs the download runs of the game resource manager. A run fetches the
// resource manifest (type 1), the diff manifest "diff.json" (type 3) or a list of resource files
// (type 2). The downloader builds each task's candidate URLs, races the CDN hosts when that pays off,
// hands the tasks to the dispatcher, makes a processor per transfer, follows every file through
// post-processing and reports the run to its one observer, ending each run of type 2 or 3 with exactly
// one end report.
//
// Most events exist three times: plain, repair ("FixGame", mode 3) and pre-download ("ProDownload",
// mode 4); the downloader asks the observer for its mode before each such event.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "download/cdn_resource_data_processor.h"
#include "download/download_processor.h"
#include "download/download_task_info.h"
#include "download/download_tuning.h"
#include "download/manifest_fault.h"
#include "download/resource_config_info.h"
#include "download/url_speed_tester.h"
#include "download/zip_file_manager.h"
#include "toolkit/listener_slot.h"

class DownloaderTaskDispatcher;

// Outcome of a download run or of one file.
enum CDNDownloadState {
  CDN_DOWNLOAD_DONE = 1,
  CDN_DOWNLOAD_FAILED = 2,
  CDN_DOWNLOAD_STOPPED = 3,
};

class CCDNResourceDownloader : public DownloaderTaskProcessor, public CDNResourceDataProcessor::IObserver {
 public:
  // The one component that drives the downloader (the game resource manager).
  class IObserver {
   public:
    virtual void CDNResourceInfoLoaded(CDNDownloadState state, std::vector<ResoureConfigInfo>& entries,
                                       int taskType) = 0;
    virtual void CDNResourceDownloaderStoped(CDNDownloadState state, int taskType, int code) = 0;
    virtual void CDNResourceFileDownloadStart(const DownloadTaskInfo& task) = 0;
    virtual void CDNResourceFileDownloadComplete(const DownloadTaskInfo& task, CDNDownloadState state) = 0;
    virtual void CDNResourceDownloaderStopedComplete() = 0;
    virtual void CDNResourceDownloadProgress(int64_t downloaded, int64_t total) = 0;
    virtual void CDNResourceDecompressProgress(int64_t done, int64_t total) = 0;
    virtual void CDNResourceAllFilesDownloaded() = 0;
    // 1 install, 2 update check, 3 repair, 4 pre-download, 5 update; no side effects.
    virtual int GetMode() = 0;
    virtual void FixGameCDNResourceInfoLoaded(CDNDownloadState state, std::vector<ResoureConfigInfo>& entries) = 0;
    virtual void FixGameCDNResourceDownloaderStoped(CDNDownloadState state, int taskType) = 0;
    virtual void FixGameCDNResourceFileDownloadStart(const DownloadTaskInfo& task) = 0;
    virtual void FixGameCDNResourceFileDownloadComplete(const DownloadTaskInfo& task, CDNDownloadState state) = 0;
    virtual void FixGameCDNResourceDownloadProgress(int64_t downloaded, int64_t total) = 0;
    virtual void FixGameCDNResourceDecompressProgress(int64_t done, int64_t total) = 0;
    virtual void FixGameCDNResourceDownloaderStopedComplete() = 0;
    virtual void ProDownloadCDNResourceInfoLoaded(CDNDownloadState state, std::vector<ResoureConfigInfo>& entries) = 0;
    virtual void ProDownloadCDNResourceDownloaderStoped(CDNDownloadState state, int taskType) = 0;
    virtual void ProDownloadCDNResourceFileDownloadStart(const DownloadTaskInfo& task) = 0;
    virtual void ProDownloadCDNResourceFileDownloadComplete(const DownloadTaskInfo& task, CDNDownloadState state) = 0;
    virtual void ProDownloadCDNResourceDownloadProgress(int64_t downloaded, int64_t total) = 0;
    virtual void ProDownloadCDNResourceDecompressProgress(int64_t done, int64_t total) = 0;
    virtual void ProDownloadRegisterPackageFile(const PublicInfo::PreDownloadInfo& info) = 0;
    virtual void ProDownloadCDNResourceDownloaderStopedComplete() = 0;
    virtual void AppendCacheVersionEntry(const DownloadTaskInfo& task) = 0;
    // True when the fetched file is good. On false, setting registered to false makes the run fail.
    virtual bool ValidateDownloadedFile(const DownloadTaskInfo& task, bool& registered) = 0;
    // True when the failure was recorded for another attempt; false makes the run fail.
    virtual bool RegisterDownloadedFileFailure(const DownloadTaskInfo& task, bool isDiff) = 0;
    virtual void CDNResourceDownloadError(const int& code, const CString& message) = 0;
    virtual ~IObserver() = default;
  };

  // How manifest texts become entries; the resource manager installs its manifest readers here.
  using ManifestParser = std::function<bool(const CString& text, std::vector<ResoureConfigInfo>* entries)>;
  using DiffManifestParser = std::function<bool(const std::string& installedVersion, const std::string& jsonText,
                                                std::vector<ResoureConfigInfo>* entries)>;

  // Error value of a run that was stopped on purpose: it ends with state 3.
  static constexpr int kStoppedErrorValue = -10;
  // Bits a run's error value gets when a file fails post-processing or validation for good.
  static constexpr int kFileFailureBits = 0x17;

  static CCDNResourceDownloader* GetInstance();

  // A file of the batch that runs or ran last failed to unpack because the disk or the quota was full. Any
  // thread.
  bool UnpackRanOutOfSpace();

  // Starts a run: list is the work list (never null), type 1, 2 or 3, resume when an interrupted run goes on.
  int StartDownload(std::vector<ResourceCompareInfo>* list, int type, bool resume);
  // Resource files of the current run that post-processing has finished (installed or failed), of all the
  // run fetches: what the user sees move during an update. Any thread.
  struct FileCount {
    uint64_t done = 0;
    uint64_t total = 0;
  };
  FileCount ProcessedFiles() const { return {m_filesProcessed.load(), m_filesToProcess.load()}; }
  // Bytes of the list (the manifest or "diff.json") in transfer so far; nullopt while none is in transfer.
  // Any thread.
  std::optional<uint64_t> ListBytesArriving() const {
    if (!m_listArrival.arriving.load()) return std::nullopt;
    return m_listArrival.received.load();
  }
  // The length its server announced for the list in transfer; 0 while none is in transfer or none was announced.
  // Any thread.
  uint64_t ListBytesAnnounced() const { return m_listArrival.arriving.load() ? m_listArrival.announced.load() : 0; }
  // Why the last manifest (not "diff.json") of the downloader could not be read; kNone after one was. Any thread.
  ManifestFault LastManifestFault() const { return m_manifestFault.load(); }
  // A new run has begun: until its own transfer starts, no file counts of the run before are told as its.
  // Any thread.
  void ForgetFileCounts() {
    m_filesProcessed = 0;
    m_filesToProcess = 0;
  }
  int EnsureDispatcher();
  DownloaderTaskDispatcher* GetDispatcher();
  void ClearTaskRecords();
  // Whether the diff task of this key failed post-processing in this run.
  bool ContainsTaskKey(const CString& taskKey);
  // Reports the end of the run when no transfer, post-processing or pause is left; once per run.
  void TryFinishDownload();
  // Before the game folder is removed: running transfers drop their part files; the run is forgotten.
  void ResetForUninstall();

  // The pause step: every transfer parks; the observer hears the pause completion once transfers have
  // stopped and post-processing has drained.
  void Pause();
  // A stop with any other value: transfers park and their threads end after the restart.
  void Stop(int how);
  // The resume step: parked transfers go on; a run that ended meanwhile reports its end now.
  void Resume();
  // Ends a run of resource files whose transfer gave up (after CDNResourceDownloadError) when nobody will
  // resume it: the transfers end without another attempt and the run ends failed with its one end report
  // once its threads have left and post-processing has drained.
  void AbandonRun();

  // The observer (not owned). Setting another one, or none, returns only when no call into the previous
  // one is still running on another thread, so its owner may then destroy it.
  void SetObserver(IObserver* observer);
  void SetManifestParsers(ManifestParser manifest, DiffManifestParser diff);
  // Time constants of the dispatcher the first run creates; later changes do not reach it.
  void SetTuning(const DownloadTuning& tuning) { m_tuning = tuning; }
  UrlSpeedTester& GetSpeedTester() { return m_speedTester; }

  // Assigned by the resource manager before it starts runs; not changed while a run is active.
  std::vector<std::pair<std::string, std::string>> m_cdnUrlParts;  // (base URL ending in "/", version dir)
  std::vector<std::string> m_cdnUrls;                              // manifest URLs
  CString m_downloadPath;                                          // the game folder, ending in a separator
  // Pre-downloaded packages under the game folder ('/'-separated, relative to it) that the part files of
  // a run of the current version must not take over (see PartFileMark). Any thread.
  void SetReservedPartFiles(std::set<CString> packages);

  // DownloaderTaskProcessor, on download threads.
  DownloadDataProcessor* CreateProcessor(const DownloadTaskInfo& task) override;
  void OnTaskComplete(const DownloadTaskResultInfo& result) override;
  void OnAllTasksFinished() override;
  void OnStopComplete() override;
  void OnDownloadError(int& code, CString& message) override;

  // CDNResourceDataProcessor::IObserver, on download and decompression threads.
  void OnDecompressStart(const CString& taskKey, int64_t total) override;
  void OnDecompressProgress(const CString& taskKey, int64_t done, int64_t total) override;
  void OnDecompressComplete(const CString& taskKey, int64_t size, bool success) override;
  void OnDecompressNoSpace(const CString& taskKey) override;
  void OnDownloadProgress(int64_t bytes, int64_t written) override;
  void OnFileDownloaded(const PublicInfo::PreDownloadInfo& info) override;
  void OnResourceInstalled(const DownloadTaskInfo& task) override;
  bool QueueSplitMerge(const DownloadTaskInfo& task) override;

  // The candidate URLs of a work item, one per CDN host in the configured order: its package (the version's,
  // or the diff's) for resource files, the manifest's for the others.
  std::vector<std::string> BuildUrls(const ResourceCompareInfo& item, int type) const;

 private:
  CCDNResourceDownloader();
  ~CCDNResourceDownloader();

  // Runs f(observer) when one is set; SetObserver waits for such calls to end.
  template <typename F>
  void Notify(F&& f);
  // The mode, 0 without an observer.
  int Mode();
  static CString ProcessorKey(const DownloadTaskInfo& task);
  void PublishDownloadProgress(int64_t delta);
  void PublishDecompressProgress();
  void CheckPauseComplete();
  // No post-processing (join, unpack, patch) is queued or in progress.
  bool PostProcessingDrained();
  void MarkFailure(const CString& taskKey);
  void FailRunWithoutAddress(int type);
  void OrError(int value);
  void HandleManifest(const DownloadTaskResultInfo& result, DownloadDataProcessor* processor);
  void HandleResourceFile(const DownloadTaskResultInfo& result);
  bool RefusesUnsafePaths(const std::vector<ResourceCompareInfo>& list, int type);
  bool RefusesUnsafeNumbers(const std::vector<ResourceCompareInfo>& list, int type);

  // Post-processing accounting.
  std::recursive_mutex m_decompressLock;
  int64_t m_finishedPostBytes = 0;
  std::map<CString, std::pair<int64_t, int64_t>> m_decompressMap;  // key -> (total, done)
  std::recursive_mutex m_postLock;
  std::map<CString, DownloadTaskInfo> m_postMap;
  std::atomic<uint64_t> m_filesProcessed{0};
  std::atomic<uint64_t> m_filesToProcess{0};
  TextArrival m_listArrival;  // the list in transfer, counted by its processor
  std::atomic<ManifestFault> m_manifestFault{ManifestFault::kNone};

  // Run flags.
  std::recursive_mutex m_stateLock;
  bool m_transfersFinished = false;
  bool m_paused = false;
  bool m_stopped = false;
  bool m_stopReported = false;
  int m_runType = 0;
  // The run's identity: StartDownload begins a new one. Until the run's batch is queued, an end report
  // of the dispatcher belongs to an earlier batch and is ignored.
  uint64_t m_runSerial = 0;
  bool m_batchQueued = false;

  std::recursive_mutex m_failedDiffLock;
  std::set<CString> m_failedDiffs;

  std::unique_ptr<DownloaderTaskDispatcher> m_dispatcher;
  std::mutex m_dispatcherCreateLock;
  DownloadTuning m_tuning;

  std::recursive_mutex m_processorLock;
  std::map<CString, std::unique_ptr<DownloadDataProcessor>> m_processors;
  std::set<CString> m_reservedPartFiles;  // guarded by m_processorLock
  // Processors a reset took out of the map while transfers may still use them; freed when such a
  // transfer completes or once no download thread is left.
  std::multimap<CString, std::unique_ptr<DownloadDataProcessor>> m_retiredProcessors;

  std::recursive_mutex m_errorLock;  // guards m_errorValue and m_unpackNoSpace
  int m_errorValue = 0;
  bool m_unpackNoSpace = false;  // see UnpackRanOutOfSpace

  std::recursive_mutex m_byteLock;
  int64_t m_downloadedBytes = 0;
  int64_t m_runTotal = 0;
  // Each held from taking a count until its report is out, so that two threads' reports arrive in the order of
  // their counts: a later, smaller count would set the progress back. Taken before any lock above.
  std::mutex m_downloadReportLock;
  std::mutex m_decompressReportLock;

  toolkit::ListenerSlot<IObserver> m_observer;

  std::mutex m_parserLock;
  ManifestParser m_manifestParser;
  DiffManifestParser m_diffParser;

  UrlSpeedTester m_speedTester;
};
