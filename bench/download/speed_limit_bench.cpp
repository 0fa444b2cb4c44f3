// Fetches TRANSFERS ranges of BYTES each through the download dispatcher under a speed limit of LIMIT
// bytes per second; the ranges lie apart in the file, so each is a transfer of its own:
//   speed_limit_bench URL OUT_DIR LIMIT TRANSFERS BYTES
// Prints "bytes seconds peak" on success: peak is the highest rate over any one-second window, in bytes
// per second, from what the part files took (sampled every 50 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_owner.h"
#include "toolkit/browser_ui_thread.h"

using benchdownload::BenchOwner;

namespace {

constexpr auto kSampleEvery = std::chrono::milliseconds(50);
constexpr std::size_t kSamplesPerWindow = 20;  // one second

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s URL OUT_DIR LIMIT TRANSFERS BYTES\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const int64_t limit = std::atoll(argv[3]);
  const int64_t transfers = std::atoll(argv[4]);
  const int64_t bytes = std::atoll(argv[5]);
  if (limit <= 0 || transfers <= 0 || bytes <= 0) {
    std::fprintf(stderr, "LIMIT, TRANSFERS and BYTES must be positive\n");
    return 2;
  }

  benchdownload::SilenceLogs();

  toolkit::BrowserUiThread ui;  // fires the transfers' no-data watchdogs
  ui.Start();

  std::vector<DownloadTaskInfo> tasks;
  for (int64_t i = 0; i < transfers; ++i) {
    // A gap of one byte keeps neighbours from being combined into one request.
    DownloadTaskInfo task({url}, Utf8ToUtf16("file" + std::to_string(i)), kTaskResourceFile, u"", i * (bytes + 1),
                          bytes, u"", bytes, -1, u"");
    tasks.push_back(std::move(task));
  }

  BenchOwner owner(argv[2]);
  bool ok = false;
  double seconds = 0;
  std::vector<int64_t> samples;
  {
    DownloaderTaskDispatcher dispatcher(&owner);
    dispatcher.SetTaskType(kTaskResourceFile);
    dispatcher.SetSpeedLimit(true, limit);
    auto began = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      for (auto next = began; !done; next += kSampleEvery) {
        samples.push_back(owner.Written());
        std::this_thread::sleep_until(next + kSampleEvery);
      }
    });
    dispatcher.PushTask(tasks);
    ok = owner.Wait();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    done = true;
    sampler.join();
  }
  if (!ok) {
    std::fprintf(stderr, "transfer failed\n");
    return 1;
  }
  int64_t peak = 0;
  for (std::size_t i = kSamplesPerWindow; i < samples.size(); ++i) {
    peak = std::max(peak, samples[i] - samples[i - kSamplesPerWindow]);
  }
  std::printf("%lld %.3f %lld\n", static_cast<long long>(transfers * bytes), seconds, static_cast<long long>(peak));
  return 0;
}
