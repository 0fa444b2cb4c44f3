// LauncherVerCheck: does the platform offer a newer launcher than the running one?
//
// The platform lists launcher versions in every configuration answer ("data"."gameVersion"); the entry
// with "status" 1 is the current one. Its four-number version is compared with the executable's file
// version, major, minor, revision and build in that order. Two roads lead here:
//  - ApplyConfigInfo with an answer the caller already has (page load): reports 1 or 3;
//  - DownLoadVersionFile, which sends its own signed request: reports 1, or 2 (3 when configReady).
// Results go to one observer, on the thread that delivers the answer (the browser UI thread). The object
// has no lock: everything that touches it runs on that one thread. Answers that arrive after the object
// is destroyed are dropped.
#pragma once

#include <json/value.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/weak_callback.h"

namespace services {

class LauncherConfigRequest;

struct LauncherVersionInfo {
  std::string cdn;
  std::string env;
  std::string version;
  int status = 0;
  std::vector<std::string> updateMsg;
};

// The numbers of a version text split at every "."; each part read like a C integer (leading blanks and
// a sign allowed, reading stops at the first non-digit) and kept as an unsigned 32-bit number. A trailing
// "." adds no part. Empty when a part holds no digit or lies outside the int range: such a text names no
// version.
std::vector<uint32_t> SplitVersionNumbers(const std::string& text);

class LauncherVerCheck {
 public:
  enum CHECK_RET {
    CHECK_RET_NEED_UPDATE = 1,      // a newer launcher exists
    CHECK_RET_NO_UPDATE = 2,        // none (explicit check)
    CHECK_RET_NO_UPDATE_CONFIG = 3  // none (configuration-ready road)
  };

  class IObserver {
   public:
    virtual void IsNeedUpdate(CHECK_RET result, std::vector<std::string> updateMsg) = 0;
    virtual void OnLauncherConfigReady(const std::string& body) = 0;
    virtual ~IObserver() = default;
  };

  // major, minor, build, revision of the running launcher.
  using VersionReader = std::function<std::array<uint32_t, 4>()>;

  // Requests go through the process's LauncherConfigRequest unless another is given; the local version is
  // the executable's file version unless a reader is given.
  explicit LauncherVerCheck(LauncherConfigRequest* request = nullptr, VersionReader local_version = {});
  ~LauncherVerCheck();
  LauncherVerCheck(const LauncherVerCheck&) = delete;
  LauncherVerCheck& operator=(const LauncherVerCheck&) = delete;

  void SetObserver(IObserver* observer) { observer_ = observer; }
  void DownLoadVersionFile(bool configReady);
  void ApplyConfigInfo(const std::u16string& text);

  // The last entry with status 1 of any answer; its "cdn" is the updater's download location.
  const LauncherVersionInfo& current() const { return current_; }

 private:
  void OnVersionAnswer(bool configReady, int code, const std::string& body);
  bool _verCompare();
  bool _LauncherVersionAnalysis(Json::Value data);

  LauncherConfigRequest* request_;
  VersionReader local_version_;
  std::u16string response_;
  LauncherVersionInfo current_;
  std::vector<LauncherVersionInfo> entries_;
  IObserver* observer_ = nullptr;
  toolkit::WeakCallbackFlag flag_;  // last: cancelled before anything else goes
};

}  // namespace services
