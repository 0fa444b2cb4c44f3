// The bench drivers' owner of a dispatcher run: part files written with plain write(2), and the end of
// the run. Counts the bytes the part files took, for drivers that watch the rate.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/log.h"
#include "download/downloader_task_dispatcher.h"

namespace benchdownload {

// A part file written with plain write(2); resumes after what it holds, like the launcher's part files.
class PartFileProcessor : public DownloadDataProcessor {
 public:
  PartFileProcessor(const DownloadTaskInfo& task, std::string path, std::atomic<int64_t>* written)
      : DownloadDataProcessor(task), path_(std::move(path)), written_(written) {}
  ~PartFileProcessor() override { CloseFile(); }

  int DownloadDataStart(int64_t total, int64_t& start) override {
    CloseFile();
    struct stat st {};
    bool resume = stat(path_.c_str(), &st) == 0 && st.st_size > 0 && st.st_size <= total;
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | (resume ? O_APPEND : O_TRUNC), 0644);
    if (fd_ < 0) return 0;
    if (resume) start += st.st_size;
    return 1;
  }
  int DownloadDataComplete() override {
    CloseFile();
    return 1;
  }
  int DownloadData(const char* data, int length) override {
    while (length > 0) {
      ssize_t n = fd_ >= 0 ? write(fd_, data, static_cast<size_t>(length)) : -1;
      if (n <= 0) {
        CloseFile();
        return 0;
      }
      data += n;
      length -= static_cast<int>(n);
      *written_ += n;
    }
    return 1;
  }
  int GetDownloadData(std::string&) override { return 1; }
  int PauseHold() override { return 1; }
  void Reset() override {
    CloseFile();
    unlink(path_.c_str());
  }
  void DiscardCache() override { Reset(); }
  void CloseFile() override {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void ShowLog() override {}

 private:
  std::string path_;
  int fd_ = -1;
  std::atomic<int64_t>* written_;
};

class BenchOwner : public DownloaderTaskProcessor {
 public:
  explicit BenchOwner(std::string dir) : dir_(std::move(dir)) {}

  DownloadDataProcessor* CreateProcessor(const DownloadTaskInfo& task) override {
    std::string name = Utf16ToUtf8(task.taskKey);
    if (task.partCount > 1) name.append("_").append(std::to_string(task.partIndex));
    std::string path = dir_;
    path.append("/").append(name).append(".t");
    std::lock_guard<std::mutex> lock(mutex_);
    auto& processor = processors_[name];
    processor = std::make_unique<PartFileProcessor>(task, path, &written_);
    return processor.get();
  }
  void OnTaskComplete(const DownloadTaskResultInfo& result) override {
    if (result.result != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = true;
    }
  }
  void OnAllTasksFinished() override { Finish(false); }
  void OnStopComplete() override {}
  void OnDownloadError(int& code, CString& message) override {
    std::fprintf(stderr, "download error %d: %s\n", code, Utf16ToUtf8(message).c_str());
    Finish(true);
  }

  // Bytes the part files took so far. Any thread.
  int64_t Written() const { return written_; }

  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_cv_.wait(lock, [this] { return done_; });
    return !failed_;
  }

 private:
  void Finish(bool failed) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      failed_ = failed_ || failed;
    }
    done_cv_.notify_all();
  }

  std::string dir_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  std::map<std::string, std::unique_ptr<PartFileProcessor>> processors_;
  bool done_ = false;
  bool failed_ = false;
  std::atomic<int64_t> written_{0};
};

// The engine logs every request; a driver's figures must not pay for writing them.
inline void SilenceLogs() {
  el::Configurations quiet;
  quiet.setToDefault();
  quiet.setGlobally(el::ConfigurationType::ToFile, "false");
  quiet.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
  el::Loggers::reconfigureAllLoggers(quiet);
}

}  // namespace benchdownload
