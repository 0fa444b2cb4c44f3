// Fetches one package through the download dispatcher (four threads, shipping time constants) into part
// files, as a whole run would:
//   transfer_bench URL OUT_DIR TOTAL_BYTES FILES
// FILES = 1: one splittable task of TOTAL_BYTES (split into parts); FILES > 1: that many contiguous
// tasks of TOTAL_BYTES / FILES bytes each (combined into ranges). Prints "bytes seconds" on success.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_owner.h"
#include "toolkit/browser_ui_thread.h"

using benchdownload::BenchOwner;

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

  benchdownload::SilenceLogs();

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
