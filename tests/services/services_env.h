// Shared by the online-services tests: the development server's control calls as JSON, a deployment
// pointed at that server, and a browser UI thread that dispatches HTTP answers every few milliseconds the
// way the main window's tick does.
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "devserver.h"
#include "services/deployment_config.h"
#include "toolkit/browser_ui_thread.h"
#include "toolkit/weak_callback.h"

namespace servicestest {

inline constexpr char kSignKey[] = "k1m2n3b4v5c6x7z8a9s0";
inline constexpr char kListKey[] = "l1k2j3h4g5f6d7s8a9p0";
inline constexpr char kTrackerKey[] = "T3stTrackerKey16";

Json::Value ParseJson(const std::string& text);
Json::Value Control(const testsupport::DevServer& server, const std::string& role, const std::string& command,
                    const Json::Value& body = Json::Value(Json::objectValue));

// Every endpoint on the server's "main" listener, with the test keys above; the platform and tracker
// roles are given the same keys.
services::DeploymentConfig TestDeployment(const testsupport::DevServer& server);

// The browser UI thread of a test, dispatching HttpManager answers every 10 ms.
class DispatchingUiThread {
 public:
  DispatchingUiThread();
  ~DispatchingUiThread();

  // Runs f on the browser UI thread and returns its result.
  template <typename F>
  auto Run(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    toolkit::PostToBrowserUiThread([&task] { task(); });
    return result.get();
  }

 private:
  toolkit::BrowserUiThread ui_;
  toolkit::WeakCallbackFlag flag_;
};

// The future's value; fails the test (and returns a default) when nothing arrives within a minute.
template <typename T>
T Await(std::future<T>& future) {
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "no result within a minute";
    return T{};
  }
  return future.get();
}

// Polls until done() holds or the wait limit passes; the last answer of done().
bool WaitUntil(const std::function<bool()>& done);

}  // namespace servicestest
