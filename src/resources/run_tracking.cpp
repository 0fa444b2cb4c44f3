// The resource manager's tracking, passed on to the launcher's tracking services.
#include "resources/run_tracking.h"

#include <ctime>

#include <json/value.h>

#include "base/text.h"
#include "services/dot_manager.h"
#include "services/event_reporters.h"
#include "services/vqk_manager.h"

namespace resources {
namespace {

// Forwards each call to a process-wide service: tracking points go to DotManager, sizes and timing
// are written into UpdateEventReporter's fields, and a download's end is reported to VqkManager
// and the reporter.
class ServiceTracking : public IRunTracking {
 public:
  void Dot(const std::string& name, const std::map<std::string, std::string>& properties) override {
    services::DotManager& dot = services::DotManager::GetInstance();
    dot.Report(dot.BuildEvent(name, MapToJsonText(properties)));
  }

  void WorkSize(int64_t bytes) override {
    // Sizes are kept in whole mebibytes, rounded down: 3,000,000 bytes gives 2. A size of zero or
    // less leaves the stored value as it was.
    if (bytes > 0) services::UpdateEventReporter::GetInstance().m_updateSize = bytes / 1048576;
  }

  void UpdateChecked(bool needUpdate) override {
    Json::Value properties(Json::objectValue);
    properties["isneedupdate"] = needUpdate;
    services::UpdateEventReporter::GetInstance().ReportCheckUpdate(properties);
  }

  void Downloaded(int64_t bytes) override {
    if (bytes <= 0) return;
    services::UpdateEventReporter& reporter = services::UpdateEventReporter::GetInstance();
    reporter.m_wholeSize = bytes / 1048576;
    // Seconds since the reporter's start time, by the wall clock.
    reporter.m_updateTime = static_cast<int64_t>(std::time(nullptr)) - reporter.m_startTime;
  }

  // One ending is reported four times, in this order: the track upload, a dot through Dot, the
  // update detail, then the install status.
  void DownloadEnded(bool ok) override {
    Json::Value status(Json::objectValue);
    status["status"] = ok ? "success" : "fail";
    services::VqkManager::GetInstance().UploadTrack("game_download_end", status);
    Dot(ok ? "game_download_success" : "game_download_fail", {{"download_status", ok ? "success" : "fail"}});
    services::UpdateEventReporter& reporter = services::UpdateEventReporter::GetInstance();
    Json::Value detail(Json::objectValue);
    detail["isfinish"] = ok;
    reporter.ReportUpdateDetail(detail);
    Json::Value install(Json::objectValue);
    install["install_status"] = ok ? "complete" : "fail";
    reporter.ReportInstallGame(install);
  }
};

}  // namespace

IRunTracking& ServiceRunTracking() {
  // Made on the first call and never deleted, so the reference stays valid until the process
  // exits.
  static ServiceTracking* tracking = new ServiceTracking();
  return *tracking;
}

}  // namespace resources
