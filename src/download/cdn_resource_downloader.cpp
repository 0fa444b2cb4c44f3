/*
 * Turns a run's resource list into dispatcher tasks, makes one processor per task, and keeps the
 * run's progress, post-processing and end state until a single end report goes out. StartDownload
 * resets all per-run state, refuses unsafe entries, builds and races CDN addresses, and pushes the
 * tasks. The dispatcher then asks CreateProcessor for each task's processor and reports each
 * result through OnTaskComplete. Resource files are post-processed afterwards, and
 * OnDecompressComplete settles each one. m_runSerial marks the current run, so late callbacks from
 * an earlier run are ignored. The end is reported only once transfers are finished, the run is not
 * paused, and both post-processing maps are empty.
 */
#include "download/cdn_resource_downloader.h"

#include <curl/curl.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/cache_file.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "download/downloader_task_dispatcher.h"
#include "download/entry_numbers.h"

namespace {

// Nesting depth of observer calls on this thread: a thread inside a callback may replace the observer
// without waiting for itself.

}  // namespace

namespace {

// Where each address of a list made from the CDN hosts in their configured order stands once sorted: the
// index in unsorted of each address of sorted.
std::vector<std::size_t> HostOrder(const std::vector<std::string>& unsorted, const std::vector<std::string>& sorted) {
  // Each address of sorted takes the first unused equal index in unsorted, so a repeated address
  // maps to distinct indices. An address that is absent from unsorted is skipped, which leaves
  // order shorter. For example, unsorted {A,B,C} and sorted {C,A,B} give {2,0,1}.
  std::vector<std::size_t> order;
  std::vector<bool> taken(unsorted.size(), false);
  for (const std::string& url : sorted) {
    for (std::size_t i = 0; i < unsorted.size(); ++i) {
      if (taken[i] || unsorted[i] != url) continue;
      taken[i] = true;
      order.push_back(i);
      break;
    }
  }
  return order;
}

// Another package's addresses, made from the same hosts, in the order HostOrder found; in the configured order
// when the race gave back addresses it cannot place (one a redirect changed).
std::vector<std::string> InHostOrder(const std::vector<std::string>& urls, const std::vector<std::size_t>& order) {
  // A shorter order means HostOrder could not place some address, so the configured order is kept.
  // Otherwise order {2,0,1} applied to {a,b,c} gives {c,a,b}.
  if (order.size() != urls.size()) return urls;
  std::vector<std::string> sorted;
  sorted.reserve(urls.size());
  for (std::size_t i : order) sorted.push_back(urls[i]);
  return sorted;
}

}  // namespace

// ---- lifetime and observer ----

CCDNResourceDownloader::CCDNResourceDownloader() = default;
CCDNResourceDownloader::~CCDNResourceDownloader() = default;

CCDNResourceDownloader* CCDNResourceDownloader::GetInstance() {
  // Built on first use and never deleted; the function-local static makes that first construction
  // happen once even across threads.
  static CCDNResourceDownloader* instance = new CCDNResourceDownloader();
  return instance;
}

void CCDNResourceDownloader::SetObserver(IObserver* observer) {
  m_observer = observer;
}

template <typename F>
void CCDNResourceDownloader::Notify(F&& f) {
  m_observer.Call(std::forward<F>(f));
}

int CCDNResourceDownloader::Mode() {
  int mode = 0;
  // mode stays 0 whenever the observer wrapper does not run the callback.
  Notify([&](IObserver* o) { mode = o->GetMode(); });
  return mode;
}

// The variant rule: ask for the mode; 3 picks the repair variant, otherwise a second answer of 4 picks the
// pre-download variant, anything else the plain one.
#define QUOR_NOTIFY_VARIANT(plain, fix, pro)  \
  Notify([&](IObserver* o) {                  \
    if (o->GetMode() == 3) {                  \
      o->fix;                                 \
    } else if (o->GetMode() == 4) {           \
      o->pro;                                 \
    } else {                                  \
      o->plain;                               \
    }                                         \
  })

void CCDNResourceDownloader::SetManifestParsers(ManifestParser manifest, DiffManifestParser diff) {
  // HandleManifest holds the same lock while it runs a parser, so the parsers are never swapped
  // during a parse.
  std::lock_guard<std::mutex> guard(m_parserLock);
  m_manifestParser = std::move(manifest);
  m_diffParser = std::move(diff);
}

// ---- dispatcher ----

int CCDNResourceDownloader::EnsureDispatcher() {
  // Creates the dispatcher at most once, under the lock that GetDispatcher also takes; the result
  // is always 1.
  std::lock_guard<std::mutex> guard(m_dispatcherCreateLock);
  if (!m_dispatcher) m_dispatcher = std::make_unique<DownloaderTaskDispatcher>(this, m_tuning);
  return 1;
}

DownloaderTaskDispatcher* CCDNResourceDownloader::GetDispatcher() {
  std::lock_guard<std::mutex> guard(m_dispatcherCreateLock);
  return m_dispatcher.get();
}

void CCDNResourceDownloader::ClearTaskRecords() {
  std::lock_guard<std::recursive_mutex> guard(m_decompressLock);
  // These bytes and map entries feed PublishDecompressProgress, so clearing them restarts the
  // install progress from zero.
  m_finishedPostBytes = 0;
  m_decompressMap.clear();
}

bool CCDNResourceDownloader::ContainsTaskKey(const CString& taskKey) {
  std::lock_guard<std::recursive_mutex> guard(m_failedDiffLock);
  // m_failedDiffs holds the patched diffs whose post-processing failed in this run;
  // OnDecompressComplete fills it and StartDownload clears it.
  return m_failedDiffs.count(taskKey) != 0;
}

// ---- starting a run ----

std::vector<std::string> CCDNResourceDownloader::BuildUrls(const ResourceCompareInfo& item, int type) const {
  // Manifest runs use the configured addresses unchanged. Resource files get one address per
  // (base, version) pair. A non-empty package folder p adds "p/" after the base, so base B with
  // version V gives B + "p/V/projectVorlo.pkg", or B + "p/V/diff/" + fileName for a diff entry.
  std::vector<std::string> urls;
  const std::string prefix = item.package.empty() ? std::string() : Utf16ToUtf8(item.package) + "/";
  switch (type) {
    case kTaskResourceConfig:
      urls = m_cdnUrls;
      break;
    case kTaskResourceFile:
      for (const auto& [base, version] : m_cdnUrlParts) {
        if (item.entryKind == kResourceDiffEntry) {
          urls.push_back(base + prefix + version + "/diff/" + item.fileName);
        } else {
          urls.push_back(base + prefix + version + "/projectVorlo.pkg");
        }
      }
      break;
    case kTaskDiffConfig:
      for (const std::string& url : m_cdnUrls) {
        // The last path segment is replaced, so ".../res/manifest" becomes ".../res/diff.json". An
        // address without any slash becomes just "diff.json".
        const std::size_t slash = url.find_last_of('/');
        urls.push_back((slash == std::string::npos ? std::string() : url.substr(0, slash + 1)) + "diff.json");
      }
      break;
    default:
      break;
  }
  return urls;
}

bool CCDNResourceDownloader::RefusesUnsafePaths(const std::vector<ResourceCompareInfo>& list, int type) {
  // Only resource-file runs carry keys and package names. One bad entry refuses the whole run, not
  // just that item.
  if (type != kTaskResourceFile) return false;
  for (const ResourceCompareInfo& item : list) {
    // Keys become files under the game folder; package folders and diff package names become parts of
    // URLs. None may climb out of where it belongs.
    const bool safe = IsSafeRelativePath(item.name) && (item.package.empty() || IsSafeRelativePath(item.package)) &&
                      (item.fileName.empty() || IsSafeRelativePath(Utf8ToUtf16(item.fileName)));
    if (!safe) {
      LOG(WARNING) << "refused unsafe resource path, run failed task_key= " << item.name << " package= "
                   << item.package << " file= " << item.fileName;
      return true;
    }
  }
  return false;
}

bool CCDNResourceDownloader::RefusesUnsafeNumbers(const std::vector<ResourceCompareInfo>& list, int type) {
  if (type != kTaskResourceFile) return false;
  for (const ResourceCompareInfo& item : list) {
    // Ranges, part counts and progress totals are computed from these numbers.
    if (const auto problem = EntryNumbers::Problem(item.offset, item.length, item.size, item.changeType != kChangeRemoved)) {
      LOG(WARNING) << "refused resource entry, run failed task_key= " << item.name << ": " << *problem;
      return true;
    }
  }
  return false;
}

int CCDNResourceDownloader::StartDownload(std::vector<ResourceCompareInfo>* list, int type, bool resume) {
  {
    // The error bits and the no-space flag belong to the run, so they start clear before any task
    // can report.
    std::lock_guard<std::recursive_mutex> guard(m_errorLock);
    m_errorValue = 0;
    m_unpackNoSpace = false;
  }
  int64_t total = 0;
  uint64_t files = 0;
  for (const ResourceCompareInfo& item : *list) {
    // Saturating addition keeps a huge length from wrapping the total negative. Removed entries
    // add their length too, while only non-removed entries count as files.
    total = EntryNumbers::SaturatingAdd(total, item.length);
    if (item.changeType != kChangeRemoved) ++files;
  }
  if (type == kTaskResourceFile) {
    m_filesProcessed = 0;
    m_filesToProcess = files;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_byteLock);
    m_downloadedBytes = 0;
    m_runTotal = total;
  }
  ClearTaskRecords();
  ForgetCheckedFolders();  // links put in place since the last run are found
  m_listArrival.arriving = false;  // a list an earlier run left in transfer is no longer awaited
  {
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    // Bumping the serial lets FailRunWithoutAddress and OnAllTasksFinished see that a newer run
    // has begun. m_batchQueued stays false until the dispatcher accepts this batch.
    m_transfersFinished = m_paused = m_stopped = m_stopReported = false;
    m_runType = type;
    ++m_runSerial;
    m_batchQueued = false;
  }
  if (type == kTaskResourceConfig) m_manifestFault = ManifestFault::kNone;  // this request's own outcome decides
  {
    std::lock_guard<std::recursive_mutex> guard(m_postLock);
    m_postMap.clear();
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_failedDiffLock);
    m_failedDiffs.clear();
  }
  // The observer is shown 0 of the total before any byte arrives. Manifest runs and runs with a
  // zero total publish nothing here.
  if (type != kTaskResourceConfig && total > 0) {
    LOG(INFO) << "publish transfer initial progress current=0 total=" << total;
    PublishDownloadProgress(0);
    PublishDecompressProgress();
  }
  EnsureDispatcher();
  DownloaderTaskDispatcher* dispatcher = GetDispatcher();
  dispatcher->SetTaskType(type);

  // The dispatcher already has the task type, but no task is pushed. Setting m_transfersFinished
  // lets TryFinishDownload report the failed end once post-processing is drained.
  if (RefusesUnsafePaths(*list, type) || RefusesUnsafeNumbers(*list, type)) {
    // Nothing is fetched; the run ends failed through the ordinary end report.
    OrError(kFileFailureBits);
    {
      std::lock_guard<std::recursive_mutex> guard(m_stateLock);
      m_transfersFinished = true;
    }
    TryFinishDownload();
    return 1;
  }

  std::vector<std::string> urls;
  std::vector<std::size_t> hostOrder;  // the hosts of every item's addresses, fastest first
  if (!list->empty()) {
    // Addresses are built and raced from the first item only. The race runs only on a fresh file
    // run with more than one address; a resume keeps the configured order, and then HostOrder
    // yields 0..n-1.
    urls = BuildUrls(list->front(), type);
    const std::vector<std::string> unsorted = urls;
    if (type == kTaskResourceFile && !resume && urls.size() > 1) {
      m_speedTester.SortUrlsBySpeed(urls);
    } else if (type == kTaskResourceFile && resume) {
      LOG(INFO) << "resume download: skip CDN speed race";
    }
    hostOrder = HostOrder(unsorted, urls);
  }

  // An empty list reaches the dispatcher with no address check; only a list whose addresses came
  // out empty fails here.
  if (!list->empty() && urls.empty()) {
    FailRunWithoutAddress(type);
    return 1;
  }

  // Only mode-1 file runs may split, and only entries that fetch a whole file.
  const bool splittable = type == kTaskResourceFile && Mode() == 1;
  std::vector<DownloadTaskInfo> tasks;
  tasks.reserve(list->size());
  // Each file comes from its own package: its version's, or the diff's. An update holds both when it fetches
  // whole what its diff does not carry; every package's addresses follow the hosts in the race's order.
  std::map<std::string, SharedUrls> packages;
  const auto packageOf = [](const ResourceCompareInfo& item) {
    // The 'd' or 'w' prefix keeps a diff package and a whole package of the same folder and file
    // name under separate keys.
    std::string package(1, item.entryKind == kResourceDiffEntry ? 'd' : 'w');
    package += Utf16ToUtf8(item.package);
    package += '/';
    package += item.fileName;
    return package;
  };
  // The first item's package reuses the raced list instead of building it again.
  if (!list->empty()) packages.emplace(packageOf(list->front()), SharedUrls(std::move(urls)));
  for (const ResourceCompareInfo& item : *list) {
    const std::string package = packageOf(item);
    auto found = packages.find(package);
    if (found == packages.end())
      found = packages.emplace(package, SharedUrls(InHostOrder(BuildUrls(item, type), hostOrder))).first;
    DownloadTaskInfo task(found->second, item.name, type, item.package, item.offset, item.length, item.md5, item.size,
                          item.changeType, item.diffPatchMd5);
    task.splittable = splittable && item.changeType == kChangeWholeFile;
    tasks.push_back(std::move(task));
  }
  // OnAllTasksFinished ignores any batch end reported while m_batchQueued is still false.
  // StartDownload returns 1 on every path.
  dispatcher->PushTask(tasks, [this] {
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    m_batchQueued = true;
  });
  return 1;
}

// The dispatcher leaves tasks without a URL out and would end such a run as a success (files) or never
// (manifests). It fails instead, with the transfer layer's report of a missing address.
void CCDNResourceDownloader::FailRunWithoutAddress(int type) {
  LOG(WARNING) << "no CDN address for the run, nothing can be fetched; the run fails type=" << type;
  // The error bits are set before the observer hears anything, so the end report that follows
  // counts as failed.
  OrError(CURLE_URL_MALFORMAT);
  uint64_t run;
  {
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    // The serial is read before the observer calls below, which may start a new run from inside
    // their callbacks.
    run = m_runSerial;
  }
  int kind = PublicInfo::NETWORK_ERROR;
  CString message = u"下载地址获取失败";
  OnDownloadError(kind, message);
  if (type == kTaskResourceConfig) m_manifestFault = ManifestFault::kUnreachable;
  // Manifest and diff-manifest runs also get a failed load event with no entries, so whoever waits
  // for the list is answered.
  if (type == kTaskResourceConfig || type == kTaskDiffConfig) {
    std::vector<ResoureConfigInfo> none;
    QUOR_NOTIFY_VARIANT(CDNResourceInfoLoaded(CDN_DOWNLOAD_FAILED, none, type),
                        FixGameCDNResourceInfoLoaded(CDN_DOWNLOAD_FAILED, none),
                        ProDownloadCDNResourceInfoLoaded(CDN_DOWNLOAD_FAILED, none));
  }
  if (type == kTaskResourceConfig) return;  // a manifest run ends with its manifest event
  {
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    // Only the run that failed may mark transfers finished; a newer run keeps its own state.
    if (run != m_runSerial) return;  // the observer began another run from its report
    m_transfersFinished = true;
  }
  TryFinishDownload();
}

// ---- processors ----

CString CCDNResourceDownloader::ProcessorKey(const DownloadTaskInfo& task) {
  // A whole resource is keyed by its task key, and part 3 of split "a/b" by "a/b_3".
  // OnTaskComplete looks processors up by the same key.
  if (task.partCount < 2) return task.taskKey;
  return task.taskKey + u"_" + Utf8ToUtf16(std::to_string(task.partIndex));
}

void CCDNResourceDownloader::SetReservedPartFiles(std::set<CString> packages) {
  std::lock_guard<std::recursive_mutex> guard(m_processorLock);
  // Only processors created after this call see the new names, because PartFileMark reads them in
  // CreateProcessor.
  m_reservedPartFiles = std::move(packages);
}

DownloadDataProcessor* CCDNResourceDownloader::CreateProcessor(const DownloadTaskInfo& task) {
  std::lock_guard<std::recursive_mutex> guard(m_processorLock);
  std::unique_ptr<DownloadDataProcessor> processor;
  CString key = task.taskKey;
  if (task.type == kTaskResourceConfig || task.type == kTaskDiffConfig) {
    auto list = std::make_unique<CDNResourceConfigDataProcessor>(task);
    // m_listArrival.arriving is cleared again by HandleManifest and by StartDownload.
    list->Follow(&m_listArrival);
    processor = std::move(list);
  } else if (task.type == kTaskResourceFile) {
    // The task key is checked again here, because this key names the files written under the game
    // folder.
    if (!IsSafeRelativePath(task.taskKey)) {
      LOG(WARNING) << "refused unsafe resource path, no processor task_key= " << task.taskKey;
      return nullptr;
    }
    // A key that the guarded join accepts has this '/'-separated form, as the reserved names have.
    const CString slashKey = SafeJoinPath(CString(u"."), task.taskKey).value_or(CString(u"./")).substr(2);
    // Mode 4 makes this a pre-download processor, and the downloader itself is the processor's
    // observer.
    processor = std::make_unique<CDNResourceDataProcessor>(task, m_downloadPath, Mode() == 4, this,
                                                           PartFileMark(slashKey, task.partCount, m_reservedPartFiles));
    key = ProcessorKey(task);
  } else {
    return nullptr;
  }
  auto [it, inserted] = m_processors.emplace(key, std::move(processor));
  // When the key is already present, the new processor is destroyed at scope end and the task gets
  // nullptr.
  if (!inserted) {
    DebugLog(u"CDNResourceConfigDataProcessor插入失败\t" + task.taskKey);
    return nullptr;
  }
  if (task.type == kTaskResourceFile) {
    // The start event goes out only after the processor is registered, and only for resource
    // files.
    QUOR_NOTIFY_VARIANT(CDNResourceFileDownloadStart(task), FixGameCDNResourceFileDownloadStart(task),
                        ProDownloadCDNResourceFileDownloadStart(task));
  }
  return it->second.get();
}

void CCDNResourceDownloader::OnTaskComplete(const DownloadTaskResultInfo& result) {
  std::lock_guard<std::recursive_mutex> guard(m_processorLock);
  // Resource files are looked up by ProcessorKey, so each part of a split file finds its own
  // processor.
  const CString key = result.type == kTaskResourceFile ? ProcessorKey(result) : result.taskKey;
  auto it = m_processors.find(key);
  if (it == m_processors.end()) {
    // A processor a reset retired is no longer used once its transfer has completed.
    auto retired = m_retiredProcessors.find(key);
    // An unknown key with no retired processor is ignored.
    if (retired != m_retiredProcessors.end()) m_retiredProcessors.erase(retired);
    return;
  }
  switch (result.type) {
    case kTaskResourceConfig:
    case kTaskDiffConfig:
      // The manifest body is read from the processor here, before the erase below destroys it.
      HandleManifest(result, it->second.get());
      break;
    case kTaskResourceFile:
      HandleResourceFile(result);
      break;
    default:
      break;
  }
  m_processors.erase(it);
}

void CCDNResourceDownloader::HandleManifest(const DownloadTaskResultInfo& result, DownloadDataProcessor* processor) {
  m_listArrival.arriving = false;  // read or given up, it no longer arrives
  // The transfer result is OR-ed into the run's error bits whether or not the body parses.
  OrError(result.result);
  std::vector<ResoureConfigInfo> entries;
  bool parsed = false;
  std::string body;
  if (result.result == 0 && processor->GetDownloadData(body)) {
    std::lock_guard<std::mutex> guard(m_parserLock);
    if (result.type == kTaskResourceConfig) {
      // Manifests are UTF-8; text that is not well formed is decoded leniently, as the system code page
      // (UTF-8 here) would. Every byte is decoded, so a NUL inside reaches the reader, which refuses it.
      CString text;
      // The length is passed, so the body is not cut at an embedded NUL.
      Utf8PtrToCString(body.data(), body.size(), &text);
      if (m_manifestParser) parsed = m_manifestParser(text, &entries);
      else LOG(WARNING) << "no manifest reader installed, manifest counts as failed";
    } else {
      // The diff manifest is read relative to the installed game version.
      const std::string installed = Utf16ToUtf8(CacheFile::ReadGameInstallVer());
      if (m_diffParser) parsed = m_diffParser(installed, body, &entries);
      else LOG(WARNING) << "no diff manifest reader installed, diff manifest counts as failed";
    }
  }
  const CDNDownloadState state = parsed ? CDN_DOWNLOAD_DONE : CDN_DOWNLOAD_FAILED;
  const int type = result.type;
  if (type == kTaskResourceConfig) {
    // An error status, or a body that is no manifest, came from the server itself; anything else never
    // reached it or was cut on the way.
    const bool answered = result.result == 0 || result.result == CURLE_HTTP_RETURNED_ERROR;
    m_manifestFault = parsed ? ManifestFault::kNone : answered ? ManifestFault::kServerAnswered : ManifestFault::kUnreachable;
  }
  QUOR_NOTIFY_VARIANT(CDNResourceInfoLoaded(state, entries, type), FixGameCDNResourceInfoLoaded(state, entries),
                      ProDownloadCDNResourceInfoLoaded(state, entries));
}

void CCDNResourceDownloader::HandleResourceFile(const DownloadTaskResultInfo& result) {
  if (result.result != 0) {
    // One failed file stops the whole dispatcher run.
    OrError(result.result);
    if (DownloaderTaskDispatcher* dispatcher = GetDispatcher()) dispatcher->StopTask(0);
    return;
  }
  // A part reports nothing alone; the completion of its merged resource comes through
  // post-processing.
  if (result.partCount > 1) return;  // the merged file's post-processing completes the resource
  // Only pre-download runs report completion at transfer end; other runs report it from
  // OnDecompressComplete after validation.
  if (Mode() == 4) {
    const DownloadTaskInfo& task = result;
    QUOR_NOTIFY_VARIANT(CDNResourceFileDownloadComplete(task, CDN_DOWNLOAD_DONE),
                        FixGameCDNResourceFileDownloadComplete(task, CDN_DOWNLOAD_DONE),
                        ProDownloadCDNResourceFileDownloadComplete(task, CDN_DOWNLOAD_DONE));
  }
}

// ---- post-processing bookkeeping ----

bool CCDNResourceDownloader::QueueSplitMerge(const DownloadTaskInfo& task) {
  std::lock_guard<std::recursive_mutex> guard(m_postLock);
  // emplace succeeds only for the first caller of each key. The entry also keeps
  // PostProcessingDrained false until OnDecompressComplete erases it.
  return m_postMap.emplace(task.taskKey, task).second;
}

void CCDNResourceDownloader::OnDecompressStart(const CString& taskKey, int64_t total) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_decompressLock);
    // The pair holds {total, done}; a restart for the same key begins again at zero done.
    m_decompressMap[taskKey] = {total, 0};
  }
  PublishDecompressProgress();
}

void CCDNResourceDownloader::OnDecompressProgress(const CString& taskKey, int64_t done, int64_t total) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_decompressLock);
    auto it = m_decompressMap.find(taskKey);
    // Progress for a key that has no start entry is dropped.
    if (it != m_decompressMap.end()) it->second = {total, done};
  }
  PublishDecompressProgress();
}

// Only the delta is summed; the processor's own running total is ignored.
void CCDNResourceDownloader::OnDownloadProgress(int64_t bytes, int64_t) { PublishDownloadProgress(bytes); }

void CCDNResourceDownloader::OnFileDownloaded(const PublicInfo::PreDownloadInfo& info) {
  Notify([&](IObserver* o) {
    if (o->GetMode() == 4) o->ProDownloadRegisterPackageFile(info);
  });
}

void CCDNResourceDownloader::OnResourceInstalled(const DownloadTaskInfo& task) {
  Notify([&](IObserver* o) { o->AppendCacheVersionEntry(task); });
}

void CCDNResourceDownloader::OrError(int value) {
  std::lock_guard<std::recursive_mutex> guard(m_errorLock);
  // Codes are combined bit by bit, so after two different failures the value may equal neither
  // code.
  m_errorValue |= value;
}

void CCDNResourceDownloader::MarkFailure(const CString& taskKey) {
  OrError(kFileFailureBits);
  LOG(INFO) << "failed to register resource processing failure task_key= " << taskKey;
}

void CCDNResourceDownloader::OnDecompressNoSpace(const CString& taskKey) {
  LOG(INFO) << "unpack refused: the disk is full task_key= " << taskKey;
  std::lock_guard<std::recursive_mutex> guard(m_errorLock);
  // Only StartDownload clears this flag.
  m_unpackNoSpace = true;
}

bool CCDNResourceDownloader::UnpackRanOutOfSpace() {
  std::lock_guard<std::recursive_mutex> guard(m_errorLock);
  return m_unpackNoSpace;
}

void CCDNResourceDownloader::OnDecompressComplete(const CString& taskKey, int64_t size, bool success) {
  DownloadTaskInfo task;
  bool found = false;
  {
    // The task is copied out, so the observer calls below run without m_postLock held.
    std::lock_guard<std::recursive_mutex> guard(m_postLock);
    auto it = m_postMap.find(taskKey);
    if (it != m_postMap.end()) {
      task = it->second;
      found = true;
    }
  }
  const bool patchedDiff = found && task.changeType == kChangePatched;
  if (patchedDiff) {
    bool removed = false;
    int64_t credited = 0;
    {
      std::lock_guard<std::recursive_mutex> guard(m_decompressLock);
      auto it = m_decompressMap.find(taskKey);
      if (it != m_decompressMap.end()) {
        // For example, a length of 0 with size 500 credits 500; with neither known, the entry's
        // total is credited. A failed diff is credited too, so install progress still reaches its
        // end.
        credited = task.length > 0 ? task.length : (size > 0 ? size : it->second.first);
        m_finishedPostBytes += credited;
        m_decompressMap.erase(it);
        removed = true;
      }
    }
    if (removed) {
      LOG(INFO) << "diff task finished, settle install progress task_key= " << taskKey << " bytes=" << credited
                << " success=" << (success ? 1 : 0);
      PublishDecompressProgress();
    }
  }

  if (success && found) {
    bool registered = true;
    bool valid = false;
    bool observed = false;
    Notify([&](IObserver* o) {
      observed = true;
      // The observer may clear registered to say it did not record the failure itself.
      valid = o->ValidateDownloadedFile(task, registered);
    });
    if (valid) {
      OnResourceInstalled(task);
      QUOR_NOTIFY_VARIANT(CDNResourceFileDownloadComplete(task, CDN_DOWNLOAD_DONE),
                          FixGameCDNResourceFileDownloadComplete(task, CDN_DOWNLOAD_DONE),
                          ProDownloadCDNResourceFileDownloadComplete(task, CDN_DOWNLOAD_DONE));
    } else {
      // When no observer ran, or it did not record the invalid file, the run gets failure bits.
      if (!observed || !registered) MarkFailure(taskKey);
      LOG(INFO) << "downloaded file MD5 validation failed, skip manifest update task_key= " << taskKey;
    }
  } else if (!success) {
    bool recorded = false;
    // A failure with no queued task, or one the observer did not record, marks the run failed.
    if (found) Notify([&](IObserver* o) { recorded = o->RegisterDownloadedFileFailure(task, patchedDiff); });
    if (!recorded) MarkFailure(taskKey);
    LOG(INFO) << "decompress or diff patch failed, skip manifest update task_key= " << taskKey;
    if (patchedDiff) {
      std::lock_guard<std::recursive_mutex> guard(m_failedDiffLock);
      m_failedDiffs.insert(taskKey);
    }
  }

  {
    std::lock_guard<std::recursive_mutex> guard(m_postLock);
    // Only resources queued in this run count as processed, but the key is erased either way.
    if (found) m_filesProcessed.fetch_add(1);
    m_postMap.erase(taskKey);
  }
  if (!patchedDiff) {
    {
      std::lock_guard<std::recursive_mutex> guard(m_decompressLock);
      auto it = m_decompressMap.find(taskKey);
      if (it != m_decompressMap.end()) {
        // A failed job credits only what it had finished; for example, 300 done of 1000 credits
        // 300.
        m_finishedPostBytes += success ? size : it->second.second;
        m_decompressMap.erase(it);
      }
    }
    PublishDecompressProgress();
  }
  // This job may have been the last one pending, which can complete a pause or end the run.
  CheckPauseComplete();
  TryFinishDownload();
}

// ---- progress ----

void CCDNResourceDownloader::PublishDownloadProgress(int64_t delta) {
  // The report lock spans the observer call, so reports go out in the order their totals were
  // summed.
  std::lock_guard<std::mutex> reporting(m_downloadReportLock);
  int64_t downloaded, total;
  {
    std::lock_guard<std::recursive_mutex> guard(m_byteLock);
    m_downloadedBytes += delta;
    downloaded = m_downloadedBytes;
    total = m_runTotal;
  }
  QUOR_NOTIFY_VARIANT(CDNResourceDownloadProgress(downloaded, total),
                      FixGameCDNResourceDownloadProgress(downloaded, total),
                      ProDownloadCDNResourceDownloadProgress(downloaded, total));
}

// Done is the settled bytes plus the in-flight progress, measured against the same run total as
// the download bar.
void CCDNResourceDownloader::PublishDecompressProgress() {
  std::lock_guard<std::mutex> reporting(m_decompressReportLock);
  int64_t done, total;
  {
    std::lock_guard<std::recursive_mutex> guard(m_decompressLock);
    done = m_finishedPostBytes;
    for (const auto& [key, entry] : m_decompressMap) done += entry.second;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_byteLock);
    total = m_runTotal;
  }
  QUOR_NOTIFY_VARIANT(CDNResourceDecompressProgress(done, total), FixGameCDNResourceDecompressProgress(done, total),
                      ProDownloadCDNResourceDecompressProgress(done, total));
}

// ---- end of a run, pause and resume ----

void CCDNResourceDownloader::OnAllTasksFinished() {
  bool allFilesEvent = false;
  uint64_t run = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    // An end arriving before this batch was queued belongs to an earlier batch.
    if (!m_batchQueued) {
      // The last thread of an earlier batch (the manifest's, say) left after this run had begun.
      LOG(INFO) << "end of an earlier download batch ignored, run type=" << m_runType;
      return;
    }
    // Manifest runs end through their manifest event instead.
    if (m_runType == kTaskResourceConfig) return;
    run = m_runSerial;
    // The all-files event needs a mode-1 file run that is not paused and has no error bits.
    allFilesEvent = m_runType == kTaskResourceFile && !m_paused && Mode() == 1;
  }
  if (allFilesEvent) {
    int error;
    {
      std::lock_guard<std::recursive_mutex> guard(m_errorLock);
      error = m_errorValue;
    }
    if (error == 0) {
      Notify([](IObserver* o) {
        if (o->GetMode() == 1) o->CDNResourceAllFilesDownloaded();
      });
    }
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    // Ends from a run the observer replaced must not finish the new one.
    if (run != m_runSerial) return;  // a new run began meanwhile
    m_transfersFinished = true;
  }
  TryFinishDownload();
}

bool CCDNResourceDownloader::PostProcessingDrained() {
  {
    std::lock_guard<std::recursive_mutex> decompress(m_decompressLock);
    // Both maps must be empty: decompression jobs in flight, and resources queued for
    // post-processing.
    if (!m_decompressMap.empty()) return false;
  }
  std::lock_guard<std::recursive_mutex> post(m_postLock);
  return m_postMap.empty();
}

void CCDNResourceDownloader::TryFinishDownload() {
  int type;
  {
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    // The end waits for finished transfers, no pause, and drained post-processing; clearing the
    // flag under the same lock lets only one caller report it.
    if (!m_transfersFinished || m_paused || !PostProcessingDrained()) return;
    m_transfersFinished = false;  // the end is reported once
    type = m_runType;
  }
  int error;
  {
    std::lock_guard<std::recursive_mutex> guard(m_errorLock);
    error = m_errorValue;
  }
  CDNDownloadState state = CDN_DOWNLOAD_FAILED;
  int code = error;
  if (error == 0) {
    state = CDN_DOWNLOAD_DONE;
    code = 200;
  } else if (error == kStoppedErrorValue) {
    state = CDN_DOWNLOAD_STOPPED;
    code = 200;
  }
  // The flag is still cleared for manifest runs, but their outcome went out with the manifest
  // event.
  if (type == kTaskResourceConfig) return;
  QUOR_NOTIFY_VARIANT(CDNResourceDownloaderStoped(state, type, code), FixGameCDNResourceDownloaderStoped(state, type),
                      ProDownloadCDNResourceDownloaderStoped(state, type));
}

void CCDNResourceDownloader::CheckPauseComplete() {
  {
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    // The pause counts as complete once the dispatcher has stopped and post-processing has
    // drained; m_stopReported lets it be reported once per pause.
    if (!m_paused || !m_stopped || m_stopReported || !PostProcessingDrained()) return;
    m_stopReported = true;
  }
  QUOR_NOTIFY_VARIANT(CDNResourceDownloaderStopedComplete(), FixGameCDNResourceDownloaderStopedComplete(),
                      ProDownloadCDNResourceDownloaderStopedComplete());
}

void CCDNResourceDownloader::OnStopComplete() {
  {
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    // A stop report that arrives after Stop or Resume cleared the pause is ignored.
    if (!m_paused) return;
    m_stopped = true;
  }
  CheckPauseComplete();
}

void CCDNResourceDownloader::OnDownloadError(int& code, CString& message) {
  Notify([&](IObserver* o) { o->CDNResourceDownloadError(code, message); });
}

void CCDNResourceDownloader::Pause() {
  // The pause flags are set before StopTask, so a stop report that comes back at once finds
  // m_paused set.
  EnsureDispatcher();
  DownloaderTaskDispatcher* dispatcher = GetDispatcher();
  {
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    m_paused = true;
    m_stopped = m_stopReported = false;
  }
  dispatcher->StopTask(1);
  // With no thread left to stand still the dispatcher reports nothing; a second report is harmless.
  if (dispatcher->GetRunningTaskCount() == 0) OnStopComplete();
}

void CCDNResourceDownloader::Stop(int how) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    // Clearing the pause flags makes any later stop report from the dispatcher do nothing. No
    // dispatcher is created here.
    m_paused = m_stopped = m_stopReported = false;
  }
  if (DownloaderTaskDispatcher* dispatcher = GetDispatcher()) dispatcher->StopTask(how);
}

void CCDNResourceDownloader::Resume() {
  {
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    m_paused = m_stopped = m_stopReported = false;
  }
  if (DownloaderTaskDispatcher* dispatcher = GetDispatcher()) dispatcher->RestartTask();
  // Transfers and post-processing may have finished during the pause; their end was held back by
  // m_paused.
  TryFinishDownload();
}

void CCDNResourceDownloader::AbandonRun() {
  // The run always ends failed.
  OrError(kFileFailureBits);
  {
    // A paused run ends too: nothing waits for a resume any more.
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    m_paused = m_stopped = m_stopReported = false;
  }
  if (DownloaderTaskDispatcher* dispatcher = GetDispatcher()) dispatcher->AbandonTasks();
  // Transfers that all finished before the pause leave no thread to report the end.
  TryFinishDownload();
}

void CCDNResourceDownloader::ResetForUninstall() {
  // Moving processors into the retired map keeps them alive for transfers still in flight;
  // OnTaskComplete erases each retired processor when its transfer completes.
  if (DownloaderTaskDispatcher* dispatcher = GetDispatcher()) dispatcher->ResetActiveProcessors();
  {
    std::lock_guard<std::recursive_mutex> guard(m_processorLock);
    for (auto& [key, processor] : m_processors) m_retiredProcessors.emplace(key, std::move(processor));
    m_processors.clear();
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_byteLock);
    m_downloadedBytes = 0;
    m_runTotal = 0;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_stateLock);
    m_transfersFinished = m_paused = m_stopped = m_stopReported = false;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_postLock);
    m_postMap.clear();
  }
  // The failed-diff set and the no-space flag are left for the next StartDownload to clear.
  ClearTaskRecords();
  {
    std::lock_guard<std::recursive_mutex> guard(m_errorLock);
    m_errorValue = 0;
  }
}

#undef QUOR_NOTIFY_VARIANT
