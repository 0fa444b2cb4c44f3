/*
 * Writes one downloaded range of a CDN resource into a part file below a folder, then hands the
 * finished file on. DownloadDataStart prepares the part path: it refuses unsafe keys and links
 * leading out, makes the folder, and either resumes an existing part file (advancing start by its
 * size) or marks it to be created. The file is opened only on the first non-empty chunk.
 * DownloadData appends and reports progress. DownloadDataComplete reports a pre-download, or
 * queues a decompress job; for a split resource it does so only once every part on disk has its
 * listed size, under a mutex picked by hashing the key. Reset deletes a part file this processor
 * prepared.
 */
#include "download/cdn_resource_data_processor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/descriptor_reserve.h"
#include "core/file_helpers.h"
#include "core/log.h"
#include "core/repeated_failure_log.h"
#include "core/safe_path.h"
#include "download/decompress_pool.h"
#include "download/part_folders.h"
#include "platform/atomic_file.h"

namespace {

std::string U8(const CString& text) { return Utf16ToUtf8(text); }

CString Decimal(uint64_t value) { return Utf8ToUtf16(std::to_string(value)); }

// Shared by every processor: a descriptor limit fails the open of every part file of a run alike.
RepeatedFailureLog& OpenFailures() {
  static auto* failures = new RepeatedFailureLog;  // never destroyed: download threads may outlive main
  return *failures;
}

// Why a folder is still missing: the error of creating its first missing level, 0 when that now works.
int FolderCreationError(const std::string& folder) {
  // The trailing "/" makes the last prefix the folder itself, so "a/b" checks "a" and then "a/b";
  // the empty prefix before a leading "/" is skipped.
  const std::string path = folder.empty() || folder.back() == '/' ? folder : folder + '/';
  for (std::size_t sep = path.find('/'); sep != std::string::npos; sep = path.find('/', sep + 1)) {
    const std::string prefix = path.substr(0, sep);
    struct stat st {};
    if (prefix.empty() || (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) continue;
    // EEXIST means another thread made the level meanwhile, so the walk goes on; the first other
    // error is returned.
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

int64_t SizeOnDisk(const CString& path) {
  struct stat st {};
  // A missing path or one that is not a regular file counts as 0, which the resume logic treats as
  // no part file.
  if (::stat(U8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace

// Appends ".cur" until no part name of the key collides with packages. With key "a", partCount 2
// and packages {"a_2.t"}, "a_2.t" clashes, so the mark becomes ".cur", and none of "a.cur.t",
// "a.cur_1.t" or "a.cur_2.t" clash. An empty set gives no mark at once.
CString PartFileMark(const CString& key, uint32_t partCount, const std::set<CString>& packages) {
  if (packages.empty()) return {};
  CString mark;
  auto clashes = [&] {
    const CString stem = key + mark;
    if (packages.count(stem + u".t")) return true;
    for (uint32_t i = 1; partCount > 1 && i <= partCount; ++i) {
      if (packages.count(stem + u"_" + Decimal(i) + u".t")) return true;
    }
    return false;
  };
  while (clashes()) mark += u".cur";
  return mark;
}

// A pre-download drops the mark, so its part file is always the key plus ".t", the name
// OnFileDownloaded reports.
CDNResourceDataProcessor::CDNResourceDataProcessor(const DownloadTaskInfo& task, CString folder, bool preDownload,
                                                   IObserver* observer, CString partMark)
    : DownloadDataProcessor(task),
      folder_(std::move(folder)),
      partMark_(preDownload ? CString() : std::move(partMark)),
      preDownload_(preDownload),
      observer_(observer) {}

CDNResourceDataProcessor::~CDNResourceDataProcessor() = default;

// FNV-1a over each UTF-16 unit, low byte first. The low bits pick the stripe, so every part of one
// key shares a mutex.
unsigned CDNResourceDataProcessor::StripeIndex(const CString& taskKey) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (char16_t unit : taskKey) {
    for (unsigned char byte : {static_cast<unsigned char>(unit & 0xFF), static_cast<unsigned char>(unit >> 8)}) {
      hash ^= byte;
      hash *= 0x100000001b3ULL;
    }
  }
  return static_cast<unsigned>(hash & (kLockStripes - 1));
}

std::mutex& CDNResourceDataProcessor::LockStripe(const CString& taskKey) {
  static std::array<std::mutex, kLockStripes> stripes;
  return stripes[StripeIndex(taskKey)];
}

std::optional<CString> CDNResourceDataProcessor::FinalPath() const {
  return SafeJoinPath(folder_, m_taskInfo.taskKey);
}

std::optional<CString> CDNResourceDataProcessor::PartStem() const {
  auto final = FinalPath();
  if (!final) return std::nullopt;
  return *final + partMark_;
}

std::optional<CString> CDNResourceDataProcessor::PartPath() const {
  auto stem = PartStem();
  if (!stem) return std::nullopt;
  // A single part is stem + ".t"; part 3 of 4 is stem + "_3.t".
  if (m_taskInfo.partCount < 2) return *stem + u".t";
  return *stem + u"_" + Decimal(m_taskInfo.partIndex) + u".t";
}

void CDNResourceDataProcessor::CloseFd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int CDNResourceDataProcessor::DownloadDataStart(int64_t total, int64_t& start) {
  // After PauseHold, one start reuses the open descriptor and leaves the counters and start as
  // they were.
  if (keepOpen_ && fd_ >= 0) {
    keepOpen_ = false;
    return 1;
  }
  expectedTotal_ = total;
  written_ = 0;
  reported_ = 0;
  refusal_ = WriteRefusal::kOther;
  // What is on disk is the truth: a file still open from an earlier attempt is counted afresh.
  CloseFd();
  partFile_ = PartFile::kNotPrepared;
  onDisk_ = 0;

  const std::optional<CString> partPath = PartPath();
  if (!partPath) {
    LOG(WARNING) << "refused resource path, nothing written task_key= " << m_taskInfo.taskKey;
    return 0;
  }
  // A link leading out leaves refusal_ at kOther.
  if (!StaysInFolder(folder_, *partPath)) return 0;
  const std::size_t slash = partPath->find_last_of(u"/\\");
  if (slash == CString::npos) {
    LOG(INFO) << "GetFileDirection error = " << *partPath;
    return 0;
  }
  const CString dir = partPath->substr(0, slash);
  std::error_code ec;
  if (!std::filesystem::is_directory(U8(dir), ec)) {
    part_folders::Make(dir);
    if (!std::filesystem::is_directory(U8(dir), ec)) {
      const int error = FolderCreationError(U8(dir));
      // Refused here so the report names the cause; any other cause may be gone when the file is opened
      // (another thread made the folder meanwhile).
      const WriteRefusal refusal = WriteRefusalOf(error);
      // Only these two causes are reported now; any other is left for the open to meet.
      if (refusal == WriteRefusal::kAccessDenied || refusal == WriteRefusal::kNoSpace) {
        refusal_ = refusal;
        LOG(INFO) << "the part file's folder cannot be created: " << dir << " " << std::strerror(error);
        return 0;
      }
    }
  }

  const int64_t existing = SizeOnDisk(*partPath);
  // With total 1000 and 400 bytes on disk, start grows by 400 and writing resumes at byte 400. A
  // file larger than total is stale and is deleted below.
  if (existing > 0 && existing <= total) {
    partFile_ = PartFile::kAppend;
    onDisk_ = existing;
    start += existing;
    return 1;
  }
  // An empty or missing part file needs no deletion: the first write creates it afresh.
  if (existing > 0 && !DeleteFileIfExists(*partPath) && SizeOnDisk(*partPath) > 0) {
    LOG(INFO) << "del cache fail filePath= " << *partPath << " error_code: " << errno;
  }
  // The installed file stays where it is until its replacement is complete (see decompress_pool.h).
  partFile_ = PartFile::kCreate;
  return 1;
}

bool CDNResourceDataProcessor::OpenPrepared() {
  const std::optional<CString> partPath = PartPath();
  if (!partPath) return false;
  // O_NOFOLLOW refuses a link at the part file itself. Once opened, the file is appended to, so
  // reopening after a refused write keeps what landed.
  const int mode = partFile_ == PartFile::kAppend ? O_APPEND : O_TRUNC;
  fd_ = WithinDescriptorReserve(
      ::open(U8(*partPath).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | mode, 0644));
  if (fd_ >= 0) {
    partFile_ = PartFile::kAppend;  // whatever this attempt writes next continues the file
    return true;
  }
  const int error = errno;
  refusal_ = WriteRefusalOf(error);
  // The shared log decides whether this failure is logged in full, as a repeat count, or not at
  // all.
  const RepeatedFailureLog::Verdict logged = OpenFailures().Note(error);
  if (logged.line == RepeatedFailureLog::Line::kInFull) {
    LOG(INFO) << "open cache file error= " << *partPath;
    LOG(INFO) << "open cache file error msg= " << std::strerror(error);
  } else if (logged.line == RepeatedFailureLog::Line::kCount) {
    LOG(INFO) << "open cache file error repeated " << logged.count << " times, last= " << *partPath
              << " msg= " << std::strerror(error);
  }
  return false;
}

int CDNResourceDataProcessor::DownloadData(const char* data, int length) {
  // Nothing prepared means DownloadDataStart refused the range.
  if (fd_ < 0 && partFile_ == PartFile::kNotPrepared) {
    LOG(INFO) << "CDNResourceDataProcessor::DownloadData File is null";
    return 0;
  }
  if (length <= 0) {
    LOG(INFO) << "CDNResourceDataProcessor::DownloadData length =0";
    LOG(INFO) << "destPath: " << FinalPath().value_or(CString()) << "sourcePath" << PartPath().value_or(CString());
    return 1;
  }
  // A failed open leaves refusal_ set for the attempt's decision.
  if (fd_ < 0 && !OpenPrepared()) return 0;
  if (!platform::WriteAll(fd_, data, static_cast<std::size_t>(length))) {
    refusal_ = WriteRefusalOf(errno);
    LOG(INFO) << "CDNResourceDataProcessor::DownloadData Write error";
    LOG(INFO) << "Write error destPath: " << FinalPath().value_or(CString()) << "Write error sourcePath"
              << PartPath().value_or(CString());
    CloseFd();
    return 0;
  }
  written_ += length;
  onDisk_ += length;
  // The reported delta is this chunk's length, and written_ counts only this attempt's bytes.
  if (written_ > reported_) {
    const int64_t delta = written_ - reported_;
    reported_ = written_;
    if (observer_) observer_->OnDownloadProgress(delta, written_);
  }
  return 1;
}

int CDNResourceDataProcessor::DownloadDataComplete() {
  CloseFd();
  // The length includes resumed bytes; a range with none is completed as an empty file.
  const int64_t length = partFile_ == PartFile::kNotPrepared ? 0 : onDisk_;
  partFile_ = PartFile::kNotPrepared;  // handed on below: no longer this processor's to delete
  if (length == 0) return CompleteEmptyFile();

  const DownloadTaskInfo& task = m_taskInfo;
  if (preDownload_) {
    if (observer_) {
      observer_->OnFileDownloaded({task.taskKey + u".t", task.taskKey, task.length});
      observer_->OnResourceInstalled(task);
    }
    return 1;
  }

  const std::optional<CString> finalPath = FinalPath();
  if (!finalPath) return 1;  // no part file was ever written for it
  CDNDecompressJob job;
  job.folder = folder_;
  // A patched resource decompresses to a ".diff" beside the final path.
  job.outputPath = task.changeType == kChangePatched ? *finalPath + u".diff" : *finalPath;
  const CString stem = *finalPath + partMark_;
  job.sourcePath = stem + u".t";
  job.task = task;
  job.observer = observer_;

  // The stripe serialises the size check and QueueSplitMerge among parts of one key; the job is
  // enqueued after it is released.
  if (task.partCount > 1) {
    std::unique_lock<std::mutex> stripe(LockStripe(task.taskKey));
    job.split = true;
    int64_t before = 0;
    int64_t sum = 0;
    for (std::size_t i = 1; i <= task.PartSizeCount(); ++i) {
      const CString part = stem + u"_" + Decimal(i) + u".t";
      // Any part short of its listed size means another part is still running; mergeState_ 1
      // records that this part did not queue the merge.
      if (QueryFileSize(part) != static_cast<int64_t>((*task.partSizes)[i - 1])) {
        mergeState_ = 1;
        LOG(INFO) << "split part complete, waiting for remaining parts task=" << task.taskKey
                  << " part=" << task.partIndex << "/" << task.partCount;
        return 1;
      }
      job.parts.push_back(part);
      if (i < task.partIndex) before += (*task.partSizes)[i - 1];
      sum += (*task.partSizes)[i - 1];
    }
    // Rebased to the whole file. With sizes {100, 200, 300} and partIndex 3, before is 300, so
    // rangeStart drops by 300 and length becomes 600.
    job.task.rangeStart = task.rangeStart - before;
    job.task.length = sum;
    if (observer_ == nullptr || !observer_->QueueSplitMerge(job.task)) {
      mergeState_ = 1;
      return 1;
    }
    mergeState_ = 0;
    LOG(INFO) << "split resource merge queued task=" << task.taskKey << " parts=" << task.partCount
              << " size=" << sum;
    stripe.unlock();
    DecompressThreadPool::Instance().Enqueue(std::move(job));
    return 1;
  }
  // A single part is enqueued when there is no observer or the observer accepts it.
  if (observer_ == nullptr || observer_->QueueSplitMerge(task)) {
    DecompressThreadPool::Instance().Enqueue(std::move(job));
  }
  return 1;
}

int CDNResourceDataProcessor::CompleteEmptyFile() {
  LOG(INFO) << "CDNResourceDataProcessor::DownloadDataComplete fileSize == 0";
  LOG(INFO) << "file name= " << m_taskInfo.taskKey;
  // An empty file needs no decompression: an accepted one is reported done with size 0.
  if (observer_ && !preDownload_ && observer_->QueueSplitMerge(m_taskInfo)) {
    observer_->OnDecompressComplete(m_taskInfo.taskKey, 0, true);
  }
  if (observer_) observer_->OnResourceInstalled(m_taskInfo);
  return 1;
}

// While the part file is open, this returns 1 without reading. A missing final file also returns 1
// with out unchanged. Otherwise out is grown to the file size, never shrunk, and a short read
// gives 0.
int CDNResourceDataProcessor::GetDownloadData(std::string& out) {
  if (fd_ >= 0) return 1;
  const std::optional<CString> finalPath = FinalPath();
  if (!finalPath) return 1;
  const int fd = ::open(U8(*finalPath).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return 0;
  }
  const auto length = static_cast<uint32_t>(st.st_size);
  if (out.size() < length) out.resize(length);
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::read(fd, out.data() + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == length ? 1 : 0;
}

// Makes the next DownloadDataStart keep the descriptor and counters as they are.
int CDNResourceDataProcessor::PauseHold() {
  keepOpen_ = true;
  return 1;
}

void CDNResourceDataProcessor::Reset() {
  expectedTotal_ = 0;
  written_ = 0;
  reported_ = 0;
  onDisk_ = 0;
  CloseFd();
  // Only a part file this processor prepared is deleted, and only while it stays inside the
  // folder; an already missing file is not logged.
  if (partFile_ == PartFile::kNotPrepared) return;
  partFile_ = PartFile::kNotPrepared;
  const std::optional<CString> partPath = PartPath();
  if (partPath && StaysInFolder(folder_, *partPath) && ::unlink(U8(*partPath).c_str()) != 0 && errno != ENOENT) {
    LOG(INFO) << "CDNResourceDataProcessor::Reset del sourcePath " << *partPath;
  }
}

void CDNResourceDataProcessor::CloseFile() { CloseFd(); }
