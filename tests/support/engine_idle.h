// The download engine outlives each test: its threads leave only after a run has ended, and its
// transfers arm their no-data watchdogs on the browser UI thread.
#pragma once

#include <chrono>
#include <thread>

#include "download/cdn_resource_downloader.h"
#include "download/downloader_task_dispatcher.h"
#include "toolkit/browser_ui_thread.h"

namespace testsupport {

// Starts the browser UI thread the transfers' watchdogs run on; once per test process.
inline void StartBrowserUiThreadOnce() {
  static toolkit::BrowserUiThread* ui = [] {
    auto* thread = new toolkit::BrowserUiThread();
    thread->Start();
    return thread;
  }();
  (void)ui;
}

// The drain: once no download thread is left, no report of the run can follow. False when threads are
// still there after the limit.
inline bool WaitUntilEngineIdle(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  DownloaderTaskDispatcher* dispatcher = CCDNResourceDownloader::GetInstance()->GetDispatcher();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (dispatcher && dispatcher->GetRunningTaskCount() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace testsupport
