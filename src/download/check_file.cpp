/*
 * Checks installed game files against their manifest entries, by MD5 digest or by length, and
 * reports which ones are missing or differ. CheckFileMgr::Start splits the file map into batches
 * by weight and gives each batch its own worker, and each worker checks its batch on its own
 * thread. While a worker checks, it reports each file's weight to the manager, which feeds the
 * progress tracker; a repeating timer passes the tracker's latest numbers to the listener. Each
 * worker hands back its corrupt map, and the manager merges these maps. When the last expected
 * worker has finished, the manager posts Complete to the main thread, which clears the check and
 * then reports. A new Start is refused until the previous check has gone idle.
 */
#include "download/check_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>

#include "base/md5.h"
#include "core/cache_file.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/read_buffer.h"
#include "core/safe_path.h"
#include "toolkit/framework_thread.h"
#include "toolkit/timer.h"

namespace {

// What a file weighs in the check's progress and batches: its manifest length, nothing when unknown.
uint64_t CheckWeight(const ResoureConfigInfo& entry) {
  // A length of zero or below weighs nothing, so a length of -1 adds 0 to both the progress and
  // the batch sums.
  return static_cast<uint64_t>(entry.length > 0 ? entry.length : 0);
}

}  // namespace

// Returns the digest as 32 uppercase hex digits, or an empty string when the file cannot be opened
// or read; the MD5 comparison never accepts an empty value, so such a file counts as corrupt.
CString CheckFileTool::GetFileMd5(const CString& path) {
  const int fd = ::open(Utf16ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG(INFO) << "CheckFileMd5 _getLocalSourceInfo open file name= " << path;
    return {};
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  MD5Context context;
  const std::span<unsigned char> buffer = ThreadReadBuffer();
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried instead of failing the file.
      if (errno == EINTR) continue;
      ::close(fd);
      LOG(INFO) << "CheckFileMd5 _getLocalSourceInfo read file name= " << path;
      return {};
    }
    MD5Update(&context, buffer.data(), static_cast<uint32_t>(n));
  }
  ::close(fd);
  unsigned char digest[16];
  MD5Final(digest, &context);
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  CString text;
  text.reserve(32);
  // Each byte gives two digits, high nibble first: the byte 0xA5 becomes "A5".
  for (unsigned char byte : digest) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0xF]);
  }
  return text;
}

// ---- CheckFileBase ----

CheckFileBase::CheckFileBase() { LOG(INFO) << "CheckFileBase Constructor"; }

CheckFileBase::~CheckFileBase() {
  Stop();
  LOG(INFO) << "CheckFileBase Destructor";
}

CheckFileValue CheckFileBase::GetLocalInfo(const CString&) { return CString(); }

// Ignored while a check is running, and a worker starts at most one thread; the manager builds
// fresh workers for every Start, so each worker gets only one call.
void CheckFileBase::GetCorruptFiles(ResourceConfigMap files, CString gameRootPath, uint64_t weight) {
  if (running_) return;
  LOG(INFO) << "CheckFileBase GetCorruptFiles fileSize= " << weight << " gameRootPath= " << gameRootPath;
  gameRootPath_ = std::move(gameRootPath);
  files_ = std::move(files);
  weight_ = weight;
  if (!thread_) {
    running_ = true;  // set before the thread exists, so a second request cannot slip in
    thread_ = std::make_shared<std::thread>([this] { run(); });
  }
}

void CheckFileBase::Stop() {
  LOG(INFO) << "CheckFileBase Stop";
  if (!thread_ || !thread_->joinable()) return;
  // Joining the calling thread's own std::thread would throw, and this happens when the worker is
  // destroyed from its own run.
  if (thread_->get_id() == std::this_thread::get_id()) {
    thread_->detach();  // the batch's own thread is finishing the check; it ends right after
  } else {
    thread_->join();
  }
}

// Progress is reported before each file is compared, so it counts files started, not files
// finished.
void CheckFileBase::run() {
  running_ = true;
  corruptFiles_.clear();
  for (const auto& [key, entry] : files_) {
    if (listener_) listener_->OnCheckProgress(CheckWeight(entry));
    const std::optional<CString> path = SafeJoinPath(gameRootPath_, key);
    if (!path) {
      // Nothing on disk is touched through a key that would leave the game folder.
      LOG(WARNING) << "CheckFileBase refused file name= " << key;
      corruptFiles_.emplace(key, entry);
      continue;
    }
    if (CheckComparison(GetLocalInfo(*path), entry)) continue;
    corruptFiles_.emplace(key, entry);
    // A mismatched file is deleted only when it is a regular file whose path stays inside the
    // folder; a failed unlink is only logged, and the file is still reported as corrupt.
    if (keepMismatches_) continue;
    const std::string local = Utf16ToUtf8(*path);
    std::error_code ec;
    if (!StaysInFolder(gameRootPath_, *path)) {
      // Left alone; the run that fetches it again stops at the same link.
    } else if (std::filesystem::is_regular_file(local, ec)) {
      if (::unlink(local.c_str()) != 0) {
        LOG(INFO) << "CheckFileBase DeleteFile error file name= " << *path << " error code= " << errno;
      }
    } else {
      LOG(INFO) << "CheckFileBase PathFileExists error file name= " << *path;
    }
  }
  // The callback may leave this worker destroyed: the manager's completion can clear its workers
  // on this same thread. So everything the callback needs is copied first, and no member is
  // touched after it.
  IObserver* listener = listener_;
  ResourceConfigMap corrupt = corruptFiles_;
  running_ = false;
  if (listener) listener->CulateFileComplete(std::move(corrupt));
}

// ---- the kinds ----

CheckFileMd5::CheckFileMd5() { LOG(INFO) << "CheckFileMd5 Constructor"; }
CheckFileMd5::~CheckFileMd5() {
  Stop();
  LOG(INFO) << "CheckFileMd5 Destructor";
}

CheckFileValue CheckFileMd5::GetLocalInfo(const CString& path) { return CheckFileTool::GetFileMd5(path); }

bool CheckFileMd5::CheckComparison(const CheckFileValue& local, const ResoureConfigInfo& entry) const {
  const CString* text = std::get_if<CString>(&local);
  // The digest is compared without regard to case, so lowercase manifest digests match the
  // uppercase text from GetFileMd5.
  if (text != nullptr && !text->empty() && EqualsIgnoringAsciiCase(*text, entry.md5)) return true;
  LOG(INFO) << "CheckFileMd5 CheckComparison file name=" << entry.path << "\nCheckFileMd5 CheckComparison fail!"
            << "\nlocal:" << (text ? *text : CString()) << "\nversion:" << entry.md5;
  return false;
}

CheckFileLength::CheckFileLength() { LOG(INFO) << "CheckFileLength Constructor"; }
CheckFileLength::~CheckFileLength() {
  Stop();
  LOG(INFO) << "CheckFileLength Destructor";
}

CheckFileValue CheckFileLength::GetLocalInfo(const CString& path) {
  std::error_code ec;
  // A missing or unreadable file reads as length 0, so it matches an entry whose size is 0.
  const auto size = std::filesystem::file_size(Utf16ToUtf8(path), ec);
  return static_cast<int64_t>(ec ? 0 : size);
}

bool CheckFileLength::CheckComparison(const CheckFileValue& local, const ResoureConfigInfo& entry) const {
  const int64_t* size = std::get_if<int64_t>(&local);
  // A value holding any other alternative never matches.
  if (size != nullptr && *size == entry.size) return true;
  LOG(INFO) << "CheckFileLength CheckComparison file name= " << entry.path;
  return false;
}

// ---- CheckFileMgr ----

CheckFileMgr::CheckFileMgr(uint32_t progressIntervalMs) : progressIntervalMs_(progressIntervalMs) {
  LOG(INFO) << "CheckFileMgr Constructor";
  tracker_.setObserver(this);
  EnsureTimer();
}

CheckFileMgr::~CheckFileMgr() {
  CancelWeakCallbacks();  // no timer tick or posted completion reaches a half-destroyed manager
  std::lock_guard<std::mutex> guard(stateLock_);
  workers_.clear();  // each worker waits for its thread, which may still report here
  LOG(INFO) << "CheckFileMgr Destructor";
}

// The timer is added only once, repeats every progressIntervalMs_ and is tied to the weak flag, so
// it stops firing once CancelWeakCallbacks has run.
void CheckFileMgr::EnsureTimer() {
  if (timerAdded_) return;
  // Without a browser UI thread yet (the manager may be built before it), the next Start tries again.
  if (toolkit::TimerManager::AddCancelableTimer(GetWeakFlag(), [this] { OnTimer(); }, progressIntervalMs_,
                                               toolkit::TimerManager::kRepeatForever)) {
    timerAdded_ = true;
  }
}

void CheckFileMgr::OnTimer() {
  IObserver* listener = listener_;
  // Repeats the tracker's last published numbers; stays silent while idle or without a listener.
  if (running_ && listener) listener->CheckFileProgress(lastTotal_, lastDone_, lastSpeed_, lastRemaining_);
}

CString CheckFileMgr::_getSavedLocalGameResourcePath() {
  CString value;
  const bool read = CacheFile::ReadJsonValue(u"game_path", value);
  LOG(INFO) << "CheckFileMgr _getSavedLocalGameResourcePath gamePath = " << value;
  // An empty or relative value would send the check (and its deletions) to "/game/" or below the
  // current folder.
  if (read && (value.empty() || value[0] != u'/')) {
    LOG(WARNING) << "CheckFileMgr game path in the settings is not an absolute path, using the default";
    return GetDefaultGamePath();
  }
  // When no value is stored, the default game path is used.
  return read ? value : GetDefaultGamePath();
}

void CheckFileMgr::_calculateFileSize() {
  totalWeight_ = 0;
  for (const auto& [key, entry] : files_) totalWeight_ += CheckWeight(entry);
  LOG(INFO) << "CheckFileMgr _calculateFileSize filesSize = " << totalWeight_;
}

// An unknown type gives nullptr. The result depends only on the type, so for one check every batch
// gets a worker or none does.
std::shared_ptr<CheckFileBase> CheckFileMgr::_createCheckFileWorker(CHECK_TYPE type) {
  LOG(INFO) << "CheckFileMgr _createCheckFileWorker type = " << static_cast<int>(type);
  switch (type) {
    case CHECK_MD5:
      return std::make_shared<CheckFileMd5>();
    case CHECK_XXHASH:
      return std::make_shared<CheckFilexxhash>();
    case CHECK_LENGTH:
      return std::make_shared<CheckFileLength>();
  }
  return nullptr;
}

// A batch closes as soon as its sum passes total / kMaxBatches. With a limit of 250, the weights
// 100, 200, 300 and 50 give the batches {100, 200} weighing 300, {300} weighing 300 and {50}
// weighing 50. Each closed batch weighs more than the limit, so there are fewer than kMaxBatches
// of them before the tail.
std::vector<std::pair<ResourceConfigMap, uint64_t>> CheckFileMgr::MakeBatches(const ResourceConfigMap& files,
                                                                              uint64_t total) {
  std::vector<std::pair<ResourceConfigMap, uint64_t>> batches;
  if (total == 0) return batches;
  const uint64_t limit = total / kMaxBatches;
  ResourceConfigMap current;
  uint64_t sum = 0;
  for (const auto& [key, entry] : files) {
    sum += CheckWeight(entry);
    current.emplace(key, entry);
    if (sum > limit) {
      batches.emplace_back(std::move(current), sum);
      current.clear();
      sum = 0;
    }
  }
  if (sum != 0) batches.emplace_back(std::move(current), sum);
  return batches;
}

bool CheckFileMgr::Start(ResourceConfigMap files, CHECK_TYPE type, std::optional<CString> gameRoot, Mismatch mismatch) {
  LOG(INFO) << "CheckFileMgr Start list size= " << files.size();
  std::lock_guard<std::mutex> guard(stateLock_);
  // Returns false without touching anything while a check runs.
  if (running_) return false;
  EnsureTimer();
  checkType_ = type;
  // A given root skips the settings; the check always runs under its "/game/" folder.
  const CString gameFolder = (gameRoot ? *gameRoot : _getSavedLocalGameResourcePath()) + u"/game/";
  files_ = std::move(files);
  finishedWorkers_ = 0;
  lastSpeed_ = 0;
  lastRemaining_ = 0;
  lastTotal_ = 0;
  lastDone_ = 0;
  {
    std::lock_guard<std::mutex> merge(mergeLock_);
    corruptFiles_.clear();
  }
  _calculateFileSize();
  auto batches = MakeBatches(files_, totalWeight_);
  {
    std::lock_guard<std::mutex> times(timesLock_);
    filesStarted_ = 0;
    filesTotal_ = files_.size();
    // checks_ counts the starts, so a reader of Files can tell one check's counts from the next
    // one's.
    checks_.fetch_add(1);
    beganAt_ = ProgressTracker::SteadyNow(nullptr);
    endedAt_ = 0;
  }

  workers_.clear();
  ForgetCheckedFolders();  // links put in place since the last run are found
  tracker_.start(totalWeight_);
  for (std::size_t i = 0; i < batches.size(); ++i) {
    if (auto worker = _createCheckFileWorker(type)) workers_.push_back(std::move(worker));
  }
  // Every worker counts before the first one starts, so an early finisher cannot complete the check.
  expectedWorkers_ = static_cast<int>(workers_.size());
  running_ = true;
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    workers_[i]->SetListener(this);
    workers_[i]->SetKeepMismatches(mismatch == Mismatch::kKeep);
    // Batch i goes to worker i, since there are as many workers as batches whenever there are any.
    workers_[i]->GetCorruptFiles(std::move(batches[i].first), gameFolder, batches[i].second);
  }
  if (workers_.empty()) {
    // Nothing to check (all weights 0, or no worker of this kind): complete at once, like a finished check.
    if (!toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this] { Complete(); }))) {
      running_ = false;
    }
  }
  return true;
}

CheckFileMgr::FileCount CheckFileMgr::Files() const {
  std::lock_guard<std::mutex> times(timesLock_);
  // Taken under timesLock_, so the start and end times belong to the same check.
  return {filesStarted_.load(), filesTotal_.load(), checks_.load(), beganAt_, endedAt_};
}

// Called from worker threads; progressLock_ keeps their additions to the tracker from overlapping.
void CheckFileMgr::OnCheckProgress(uint64_t weight) {
  filesStarted_.fetch_add(1);
  std::lock_guard<std::mutex> guard(progressLock_);
  tracker_.addProgress(weight);
}

// The tracker's callback; the stored values serve the timer and the final report in Complete.
void CheckFileMgr::onProgress(double speed, double remainingSeconds, uint64_t total, uint64_t done) {
  lastSpeed_ = speed;
  lastRemaining_ = remainingSeconds;
  lastTotal_ = total;
  lastDone_ = done;
}

void CheckFileMgr::CulateFileComplete(ResourceConfigMap corruptFiles) {
  {
    std::lock_guard<std::mutex> guard(mergeLock_);
    // All batches come from one map, so their keys never collide and the merge takes every entry.
    corruptFiles_.merge(corruptFiles);
  }
  // Only the worker that brings the count to expectedWorkers_ goes on to schedule completion.
  if (++finishedWorkers_ != expectedWorkers_) return;
  auto complete = ToWeakCallback([this] { Complete(); });
  if (!toolkit::ThreadManager::PostTask(toolkit::kThreadMain, complete)) {
    LOG(WARNING) << "CheckFileMgr no main thread, completing on the check thread";
    complete();  // does nothing once the manager is being destroyed
  }
}

void CheckFileMgr::Complete() {
  // Stop clears corruptFiles_ and destroys the workers, so the result and the last progress are
  // copied first.
  ResourceConfigMap corrupt;
  {
    std::lock_guard<std::mutex> guard(mergeLock_);
    corrupt = corruptFiles_;
  }
  LOG(INFO) << "CheckFileMgr CulateFileComplete Complete need download size = " << corrupt.size();
  const uint64_t total = lastTotal_, done = lastDone_;
  const double speed = lastSpeed_, remaining = lastRemaining_;
  {
    std::lock_guard<std::mutex> times(timesLock_);
    endedAt_ = ProgressTracker::SteadyNow(nullptr);
  }
  // Idle before the listener hears of it, so it may start the next check from its handler.
  Stop();
  if (IObserver* listener = listener_) {
    // The final progress goes out before the corrupt set, so the listener sees the closing numbers
    // first.
    listener->CheckFileProgress(total, done, speed, remaining);
    listener->CulateFileComplete(std::move(corrupt));
  }
}

void CheckFileMgr::Stop() {
  LOG(INFO) << "CheckFileMgr Stop";
  std::lock_guard<std::mutex> guard(stateLock_);
  // Destroying a worker waits for its thread, or detaches the thread when this runs on it.
  workers_.clear();
  // Swapping with an empty map frees the stored entries, which HeldEntries then reports as 0.
  ResourceConfigMap().swap(files_);
  finishedWorkers_ = 0;
  expectedWorkers_ = 0;
  {
    std::lock_guard<std::mutex> merge(mergeLock_);
    corruptFiles_.clear();
  }
  running_ = false;
}

std::size_t CheckFileMgr::HeldEntries() {
  std::lock_guard<std::mutex> guard(stateLock_);
  return files_.size();
}
