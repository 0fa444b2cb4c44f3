// A program that returns from main while the download engine is in the middle of its transfers, as the
// launcher does when it is closed during a download. The engine's objects live as long as the process
// (never destroyed, as the launcher's singletons). A static object made before the first download thread
// starts watches the process tear down: any call from the engine after its destruction began ends the
// process at once with status 3, so the test sees the engine touching a process that is going away.
//
// Usage: download_exit_helper <package url> <folder>; status 0 after a clean exit, 2 when no transfer
// got going.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "download/cdn_resource_data_processor.h"
#include "download/downloader_task_dispatcher.h"

namespace {

using namespace std::chrono_literals;

std::atomic<bool> g_tearingDown{false};
std::atomic<int64_t> g_received{0};

void Touched(const char* what) {
  if (!g_tearingDown) return;
  const std::string line = std::string("engine call during process teardown: ") + what + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(3);
}

// Destroyed after the handlers registered later (the engine's) and before the globals made earlier (the
// logger): it keeps the teardown going long enough for running transfers to deliver a few more chunks.
struct TeardownWatch {
  ~TeardownWatch() {
    g_tearingDown = true;
    std::this_thread::sleep_for(600ms);
  }
};

class Watch : public CDNResourceDataProcessor::IObserver {
 public:
  void OnDecompressStart(const CString&, int64_t) override { Touched("OnDecompressStart"); }
  void OnDecompressProgress(const CString&, int64_t, int64_t) override { Touched("OnDecompressProgress"); }
  void OnDecompressComplete(const CString&, int64_t, bool) override { Touched("OnDecompressComplete"); }
  void OnDownloadProgress(int64_t bytes, int64_t) override {
    Touched("OnDownloadProgress");
    g_received += bytes;
  }
  void OnFileDownloaded(const PublicInfo::PreDownloadInfo&) override { Touched("OnFileDownloaded"); }
  void OnResourceInstalled(const DownloadTaskInfo&) override { Touched("OnResourceInstalled"); }
  bool QueueSplitMerge(const DownloadTaskInfo&) override {
    Touched("QueueSplitMerge");
    return true;
  }
};

class Owner : public DownloaderTaskProcessor {
 public:
  explicit Owner(CString folder) : folder_(std::move(folder)) {}
  DownloadDataProcessor* CreateProcessor(const DownloadTaskInfo& task) override {
    Touched("CreateProcessor");
    return new CDNResourceDataProcessor(task, folder_, false, &watch_);  // kept for the process's life
  }
  void OnTaskComplete(const DownloadTaskResultInfo&) override { Touched("OnTaskComplete"); }
  void OnAllTasksFinished() override { Touched("OnAllTasksFinished"); }
  void OnStopComplete() override { Touched("OnStopComplete"); }
  void OnDownloadError(int&, CString&) override { Touched("OnDownloadError"); }

 private:
  CString folder_;
  Watch watch_;
};

// Reachable for the whole run, as the launcher's singletons are.
Owner* g_owner = nullptr;
DownloaderTaskDispatcher* g_dispatcher = nullptr;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <package url> <folder>\n", argv[0]);
    return 1;
  }
  static TeardownWatch watch;

  DownloadTuning tuning;
  tuning.waitRound = 100ms;
  tuning.threadLoopPause = 5ms;
  g_owner = new Owner(Utf8ToUtf16(std::string(argv[2]) + "/"));
  g_dispatcher = new DownloaderTaskDispatcher(g_owner, tuning);
  std::vector<DownloadTaskInfo> tasks;
  for (int i = 0; i < 3; ++i) {
    const int64_t length = 400 * 1024;
    tasks.emplace_back(std::vector<std::string>{argv[1]}, Utf8ToUtf16("f" + std::to_string(i)), kTaskResourceFile,
                       u"res", i * (length + 1), length, u"", length, -1, u"");
  }
  g_dispatcher->SetTaskType(kTaskResourceFile);
  g_dispatcher->PushTask(tasks);

  const auto until = std::chrono::steady_clock::now() + 20s;
  while (g_received < 64 * 1024) {
    if (std::chrono::steady_clock::now() > until) return 2;
    std::this_thread::sleep_for(5ms);
  }
  return 0;  // the transfers are still running
}
