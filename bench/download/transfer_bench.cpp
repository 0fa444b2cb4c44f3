// Fetches one package through the download dispatcher (four threads, shipping time constants) into part
// files, as a whole run would:
//   transfer_bench URL OUT_DIR TOTAL_BYTES FILES
// FILES = 1: one splittable task of TOTAL_BYTES (split into parts); FILES > 1: that many contiguous
// tasks of TOTAL_BYTES / FILES bytes each (combined into ranges). Prints "bytes seconds" on success.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/log.h"
#include "download/downloader_task_dispatcher.h"
#include "toolkit/browser_ui_thread.h"

namespace {

// A part file written with plain write(2); resumes after what it holds, like the launcher's part files.
class PartFileProcessor : public DownloadDataProcessor {
 public:
  PartFileProcessor(const DownloadTaskInfo& task, std::string path) : DownloadDataProcessor(task), path_(std::move(path)) {}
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
    processor = std::make_unique<PartFileProcessor>(task, path);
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
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s URL OUT_DIR TOTAL_BYTES FILES\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const int64_t total = std::atoll(argv[3]);
  const int64_t files = std::atoll(argv[4]);
  if (total <= 0 || files <= 0 || total % files != 0) {
    std::fprintf(stderr, "TOTAL_BYTES must be a positive multiple of FILES\n");
    return 2;
  }

  el::Configurations quiet;
  quiet.setToDefault();
  quiet.setGlobally(el::ConfigurationType::ToFile, "false");
  quiet.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
  el::Loggers::reconfigureAllLoggers(quiet);

  toolkit::BrowserUiThread ui;  // fires the transfers' no-data watchdogs
  ui.Start();

  std::vector<DownloadTaskInfo> tasks;
  const int64_t size = total / files;
  for (int64_t i = 0; i < files; ++i) {
    DownloadTaskInfo task({url}, Utf8ToUtf16("file" + std::to_string(i)), kTaskResourceFile, u"", i * size, size, u"",
                          size, -1, u"");
    task.splittable = files == 1;
    tasks.push_back(std::move(task));
  }

  BenchOwner owner(argv[2]);
  bool ok = false;
  double seconds = 0;
  {
    DownloaderTaskDispatcher dispatcher(&owner);
    dispatcher.SetTaskType(kTaskResourceFile);
    auto began = std::chrono::steady_clock::now();
    dispatcher.PushTask(tasks);
    ok = owner.Wait();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }
  if (!ok) {
    std::fprintf(stderr, "transfer failed\n");
    return 1;
  }
  std::printf("%lld %.3f\n", static_cast<long long>(total), seconds);
  return 0;
}
