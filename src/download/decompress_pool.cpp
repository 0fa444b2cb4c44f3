#include "download/decompress_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/descriptor_reserve.h"
#include "core/file_helpers.h"
#include "core/log.h"
#include "core/process_utils.h"
#include "core/read_buffer.h"
#include "core/safe_path.h"
#include "download/download_processor.h"
#include "download/exit_gate.h"
#include "download/part_folders.h"
#include "platform/paths.h"

extern char** environ;

namespace {

constexpr int64_t kMinGzBufferSize = 8192;
// zlib allocates three times this per stream, its input buffer and twice that for output: up to 32 KiB
// both stay below the allocator's mapping threshold (core/memory_release.h), so no file's unpack maps and
// unmaps them. Reads of the thread's whole buffer are inflated straight into it, past zlib's.
constexpr int64_t kMaxGzBufferSize = 32 * 1024;
constexpr int64_t kProgressStep = 262144;
// Suffix of the file an unpack writes before it is renamed onto its target.
constexpr char16_t kUnpackSuffix[] = u".unpacking";

std::string U8(const CString& text) { return Utf16ToUtf8(text); }

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

bool RenameOver(const CString& from, const CString& to) { return std::rename(U8(from).c_str(), U8(to).c_str()) == 0; }

void RemoveJobTemporaries(const CDNDecompressJob& job) {
  // Only the job's own files: key.t may be a pre-downloaded package while the job's parts went aside.
  // One unlink each, as a run may have a hundred thousand: a file already gone is no failure.
  ::unlink(U8(job.sourcePath).c_str());
  for (const CString& part : job.parts) ::unlink(U8(part).c_str());
}

struct GzCloser {
  void operator()(gzFile_s* f) const { gzclose_r(f); }
};
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Runs the program with the arguments (no shell), waits at most limit and gives its exit code. False when
// it could not be started or did not end in time (it is then killed); error holds the errno.
bool RunAndWait(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit,
                int& exitCode, int& error) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // nothing of ours leaks into the tool
  pid_t pid = -1;
  error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  // Readable once the tool has ended: a patch of a small file takes milliseconds, and an update may run
  // thousands of them, so the wait wakes at the end instead of at the next step of a back-off.
  // Without a descriptor to spare, the wait falls back to the back-off below.
  const int ended = WithinDescriptorReserve(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  struct EndedCloser {
    int fd;
    ~EndedCloser() {
      if (fd >= 0) ::close(fd);
    }
  } endedCloser{ended};
  int status = 0;
  while (true) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      error = errno;
      return false;
    }
    if (ExitGate::Closed()) {
      // The process is exiting: the tool does not outlive it; the installed file stays as it was.
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ExitGate::Checkpoint();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      error = ETIMEDOUT;
      return false;
    }
    if (ended >= 0) {
      pollfd wake{ended, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ::poll(&wake, 1, static_cast<int>(std::clamp<int64_t>(left.count() + 1, 1, 50)));
      continue;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(50)) pause *= 2;
  }
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

std::string PatchToolPath() {
  const std::string& configured = GetDecompressSettings().patchToolPath;
  if (!configured.empty()) return configured;
  std::string exe = platform::ExecutablePath();
  return exe.substr(0, exe.find_last_of('/') + 1) + "hpatchz";
}

}  // namespace

// Both are never destroyed: download and decompression threads may reach them while the process exits.
DecompressSettings& GetDecompressSettings() {
  static DecompressSettings* settings = new DecompressSettings();
  return *settings;
}

DecompressThreadPool& DecompressThreadPool::Instance() {
  static DecompressThreadPool* pool = new DecompressThreadPool();
  return *pool;
}

void DecompressThreadPool::Enqueue(CDNDecompressJob job) {
  EnsureStarted();
  const bool smallPatch = job.task.changeType == kChangePatched && job.task.fileSize <= kSmallPatchSize;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) {
      LOG(INFO) << "DecompressThreadPool is stopping, ignore job: " << job.task.taskKey;
      return;
    }
    (smallPatch ? patchQueue_ : queue_).push_back(std::move(job));
  }
  (smallPatch ? wakeRunner_ : wake_).notify_one();
}

void DecompressThreadPool::EnsureStarted() {
  std::lock_guard<std::mutex> guard(lock_);
  if (started_ || stopping_) return;
  started_ = true;
  ExitGate::Install();
  for (int i = 0; i < kWorkerCount; ++i) workers_.emplace_back([this] { WorkerLoop(Lane::kWorker); });
  for (int i = 0; i < kPatchRunnerCount; ++i) workers_.emplace_back([this] { WorkerLoop(Lane::kPatchRunner); });
  LOG(INFO) << "DecompressThreadPool started, worker_count=" << kWorkerCount;
  LOG(INFO) << "DecompressThreadPool patch runners started, count=" << kPatchRunnerCount;
}

void DecompressThreadPool::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  wakeRunner_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void DecompressThreadPool::WorkerLoop(Lane lane) {
  std::deque<CDNDecompressJob>& queue = lane == Lane::kWorker ? queue_ : patchQueue_;
  std::condition_variable& wake = lane == Lane::kWorker ? wake_ : wakeRunner_;
  ExitGate::ThreadStarted();
  while (true) {
    ExitGate::BeginWait();
    std::unique_lock<std::mutex> guard(lock_);
    wake.wait(guard, [&] { return stopping_ || !queue.empty(); });
    guard.unlock();
    ExitGate::EndWait();
    guard.lock();
    if (queue.empty()) {
      if (stopping_) break;  // stopping, and nothing left to do
      continue;  // another thread took the job while this one was waking: wait again, never leave
    }
    CDNDecompressJob job = std::move(queue.front());
    queue.pop_front();
    guard.unlock();
    DecompressWorker(std::move(job));
  }
  ExitGate::ThreadEnded();
}

void DecompressWorker(CDNDecompressJob job) {
  const CString key = job.task.taskKey;
  CDNResourceDecompressObserver* observer = job.observer;

  // Every file the job writes, renames or deletes lies beside the resource; none is reached through a link
  // that leads out of the game folder (the job then touches nothing, not even its temporaries).
  std::vector<CString> touched = {job.outputPath, job.sourcePath};
  touched.insert(touched.end(), job.parts.begin(), job.parts.end());
  if (job.task.changeType == kChangePatched) {
    if (const std::optional<CString> old = SafeJoinPath(job.folder, key)) touched.push_back(*old);
  }
  for (const CString& path : touched) {
    if (StaysInFolder(job.folder, path)) continue;
    LOG(INFO) << "zip_uncompress async fail destPath: " << U8(job.outputPath) << " sourcePath: " << U8(job.sourcePath);
    if (observer) observer->OnDecompressComplete(key, job.task.length, false);
    return;
  }

  // A full disk is told as such: the run's end says so instead of files that failed their check.
  int writeError = 0;
  auto tellNoSpace = [&] {
    if (observer && WriteRefusalOf(writeError) == WriteRefusal::kNoSpace) observer->OnDecompressNoSpace(key);
  };
  if (!MergeDownloadParts(job, &writeError)) {
    LOG(INFO) << "async merge failed task=" << key;
    RemoveJobTemporaries(job);
    part_folders::RemoveMadeAndEmptied(job.folder, job.sourcePath);
    tellNoSpace();
    if (observer) observer->OnDecompressComplete(key, job.task.length, false);
    return;
  }

  const int64_t total = QueryFileSize(job.sourcePath);
  if (observer) observer->OnDecompressStart(key, total);
  DecompressProgress progress;
  if (job.task.changeType != kChangePatched && observer) {
    progress = [observer, key](int64_t done, int64_t all) { observer->OnDecompressProgress(key, done, all); };
  }

  LOG(INFO) << "zip_uncompress async start: " << key << " time= " << NowSeconds();
  int openFailed = 0;
  // A whole file's new content waits beside the installed one for the run's check; a diff payload is no
  // game file and goes straight where the patch tool reads it.
  const ResultPlacement unpacked =
      job.task.changeType == kChangePatched ? ResultPlacement::kReplaceTarget : ResultPlacement::kLeaveBeside;
  int ok = zip_uncompress(job.outputPath, job.sourcePath, openFailed, progress, total, &writeError, unpacked);
  if (!ok && openFailed == 1) {
    LOG(INFO) << "zip_uncompress async retry start: " << key;
    TerminateFileLockers(job.outputPath);
    ok = zip_uncompress(job.outputPath, job.sourcePath, openFailed, progress, total, &writeError, unpacked);
  }
  if (!ok) {
    LOG(INFO) << "zip_uncompress async fail destPath: " << U8(job.outputPath) << " sourcePath: " << U8(job.sourcePath);
    RemoveJobTemporaries(job);
    // Nothing of the file is left: the folder its download made for it goes too.
    part_folders::RemoveMadeAndEmptied(job.folder, job.sourcePath);
    tellNoSpace();
  } else {
    ok = RunDiffPatch(job.folder, job.outputPath, job.task, ResultPlacement::kLeaveBeside);
    RemoveJobTemporaries(job);
    if (!ok) {
      DeleteFileIfExists(job.outputPath);
      DeleteFileIfExists(job.folder + key + u".merge");
      LOG(INFO) << "diff patch failed, skip manifest update and continue validation task_key= " << key;
    }
  }

  LOG(INFO) << "zip_uncompress async end: " << key << " success=" << (ok ? 1 : 0) << " time= " << NowSeconds();
  if (observer) observer->OnDecompressComplete(key, total, ok != 0);
}

bool MergeDownloadParts(const CDNDecompressJob& job, int* writeError) {
  int ignored = 0;
  int& error = writeError ? *writeError : ignored;
  error = 0;
  if (!job.split) return true;
  const CString& key = job.task.taskKey;
  if (job.parts.empty() || job.parts.size() != job.task.PartSizeCount()) {
    LOG(INFO) << "async merge invalid part list task=" << key;
    return false;
  }
  const std::string sourcePath = U8(job.sourcePath);
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(sourcePath.c_str(), "wbe"));
  if (!out) {
    error = errno;
    LOG(INFO) << "async merge create file failed path=" << job.sourcePath << " errno= " << error;
    return false;
  }
  auto failMerge = [&] {
    out.reset();
    DeleteFileIfExists(job.sourcePath);
    return false;
  };

  // The thread's buffer, which its unpacks use too: one made per split file was mapped, zero-filled and
  // unmapped each time (read_buffer.h).
  const std::span<unsigned char> buffer = ThreadReadBuffer();
  uint64_t sum = 0;
  for (std::size_t i = 0; i < job.parts.size(); ++i) {
    const CString& part = job.parts[i];
    const uint32_t expected = (*job.task.partSizes)[i];
    if (QueryFileSize(part) != static_cast<int64_t>(expected)) {
      LOG(INFO) << "async merge part size mismatch path=" << part << " expected=" << expected;
      return failMerge();
    }
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(U8(part).c_str(), "rbe"));
    if (!in) {
      LOG(INFO) << "async merge open part failed path=" << part;
      return failMerge();
    }
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
      ExitGate::Checkpoint();
      if (std::fwrite(buffer.data(), 1, n, out.get()) != n) {
        error = errno;
        break;
      }
    }
    sum += expected;
  }
  const bool flushed = std::fflush(out.get()) == 0;
  if (!flushed && error == 0) error = errno;
  const long long length = flushed ? static_cast<long long>(QueryFileSize(job.sourcePath)) : -1;
  out.reset();
  if (length < 0 || static_cast<uint64_t>(length) != sum) {
    LOG(INFO) << "async merge output size mismatch path=" << job.sourcePath << " expected=" << sum
              << " actual=" << length;
    DeleteFileIfExists(job.sourcePath);
    return false;
  }
  for (const CString& part : job.parts) DeleteFileIfExists(part);
  LOG(INFO) << "async merge complete task=" << key << " parts=" << job.parts.size() << " size=" << sum;
  return true;
}

int zip_uncompress(const CString& outPath, const CString& srcPath, int& openFailed, const DecompressProgress& progress,
                   int64_t total, int* writeError, ResultPlacement placement) {
  int ignored = 0;
  int& error = writeError ? *writeError : ignored;
  error = 0;
  openFailed = 0;
  std::unique_ptr<gzFile_s, GzCloser> in(gzopen(U8(srcPath).c_str(), "rbe"));
  if (!in) {
    LOG(INFO) << "gzopen_w open srcName error, errno= " << errno << " srcName= " << srcPath;
    return 0;
  }
  // A small file needs no more than zlib's default.
  gzbuffer(in.get(), static_cast<unsigned>(std::clamp<int64_t>(total, kMinGzBufferSize, kMaxGzBufferSize)));
  const CString tempPath = outPath + kUnpackSuffix;
  // Never through a link of that name: the unpack would write wherever it points.
  const int outFd = ::open(U8(tempPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (outFd < 0) error = errno;
  std::unique_ptr<std::FILE, FileCloser> out(outFd >= 0 ? ::fdopen(outFd, "wb") : nullptr);
  if (!out && outFd >= 0) ::close(outFd);
  if (!out) {
    openFailed = 1;
    LOG(INFO) << "open srcName error";
    return 0;
  }
  auto fail = [&] {
    out.reset();
    DeleteFileIfExists(tempPath);
    return 0;
  };

  // One buffer per thread for every file it unpacks; a game may have a hundred thousand small ones.
  const std::span<unsigned char> buffer = ThreadReadBuffer();
  int64_t lastReported = 0;
  while (true) {
    ExitGate::Checkpoint();
    const int n = gzread(in.get(), buffer.data(), static_cast<unsigned>(buffer.size()));
    int zerr = Z_OK;
    if (n <= 0) gzerror(in.get(), &zerr);
    if (n < 0 || (n == 0 && zerr != Z_OK && zerr != Z_STREAM_END)) {
      // Z_BUF_ERROR here means the stream ended before its trailer: a truncated download.
      LOG(INFO) << "gzread gzerror error code= " << zerr;
      LOG(INFO) << "read srcName error " << srcPath;
      return fail();
    }
    if (n == 0) break;
    const std::size_t written = std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out.get());
    if (written != static_cast<std::size_t>(n)) {
      error = errno;
      LOG(INFO) << "fwrite failed, expected= " << n << " written= " << written << " errno= " << error;
      return fail();
    }
    const int64_t done = gzoffset(in.get());
    if (progress && total >= 1 && done >= 0 && (done - lastReported >= kProgressStep || done >= total)) {
      lastReported = done;
      progress(done, total);
    }
  }
  if (std::fflush(out.get()) != 0 || std::fclose(out.release()) != 0) {
    error = errno;
    LOG(INFO) << "fwrite failed, expected= 0 written= 0 errno= " << error;
    DeleteFileIfExists(tempPath);
    return 0;
  }
  if (placement == ResultPlacement::kReplaceTarget && !RenameOver(tempPath, outPath)) {
    LOG(INFO) << "rename unpacked file fail:" << outPath << " err=" << errno;
    DeleteFileIfExists(tempPath);
    return 0;
  }
  if (progress && total >= 1) progress(total, total);
  return 1;
}

CString StagedResultPath(const CString& installedPath, const DownloadTaskInfo& task) {
  return installedPath + (task.changeType == kChangePatched ? CString(u".merge") : CString(kUnpackSuffix));
}

bool PutStagedResultInPlace(const CString& installedPath, const DownloadTaskInfo& task) {
  return RenameOver(StagedResultPath(installedPath, task), installedPath);
}

int RunDiffPatch(const CString& folder, const CString& diffPath, const DownloadTaskInfo& task,
                 ResultPlacement placement) {
  if (task.changeType != kChangePatched) return 1;
  const std::optional<CString> joined = SafeJoinPath(folder, task.taskKey);
  if (!joined) {
    LOG(INFO) << "Error: refused resource path: " << task.taskKey;
    return 0;
  }
  const CString old = *joined;
  const CString merge = old + u".merge";
  if (access(U8(old).c_str(), R_OK) != 0) {
    LOG(INFO) << "Error: Old file:" << old << " does not exist";
    return 0;
  }
  if (access(U8(diffPath).c_str(), R_OK) != 0) {
    LOG(INFO) << "Error: Diff file:" << diffPath << " does not exist";
    return 0;
  }
  DeleteFileIfExists(merge);

  const std::string tool = PatchToolPath();
  if (access(tool.c_str(), X_OK) != 0) {
    LOG(INFO) << "Error: hpatchz.exe not found:" << tool;
    return 0;
  }
  int exitCode = 0;
  int error = 0;
  if (!RunAndWait(tool, {"-s-8m", "-p-1", "-C-all", U8(old), U8(diffPath), U8(merge)},
                  GetDecompressSettings().patchTimeLimit, exitCode, error)) {
    LOG(INFO) << "mege file fail: hpatchz launch/wait failed GetLastError=" << error << " exitCode=" << 0
              << " merge:" << merge << " old:" << old << " diff:" << diffPath;
    DeleteFileIfExists(merge);
    return 0;
  }
  if (exitCode != 0) {
    LOG(INFO) << "mege file fail: hpatchz exitCode=" << exitCode << " merge:" << merge << " old:" << old
              << " diff:" << diffPath;
    DeleteFileIfExists(merge);
    return 0;
  }
  // The patched file takes the old one's place in one step; there is never a moment without either.
  if (placement == ResultPlacement::kReplaceTarget && !RenameOver(merge, old)) {
    LOG(INFO) << "rename merge file fail:" << merge << " err=" << errno;
    DeleteFileIfExists(merge);
    return 0;
  }
  if (!DeleteFileIfExists(diffPath)) LOG(INFO) << "remove diff file fail:" << diffPath;
  return 1;
}
