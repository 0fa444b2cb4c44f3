// Two small reporters that turn download and session facts into tracking events. Every event goes to
// both trackers with the same object: first the log service (VqkManager, which adds "event_name"), then
// the HTTP tracker (DotManager).
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>

namespace services {

// Download statistics written by the resource manager and the main window from their own threads, read
// by the reports; each member is atomic, so a report may only combine values of slightly different
// moments.
class UpdateEventReporter {
 public:
  static UpdateEventReporter& GetInstance();
  UpdateEventReporter();

  std::atomic<int64_t> m_updateSize{0};   // MiB still to download in the current work list
  std::atomic<int64_t> m_updateTime{0};   // seconds from m_startTime to the latest progress report
  std::atomic<int64_t> m_wholeSize{0};    // MiB downloaded so far in the run
  std::atomic<int64_t> m_updatePeak{0};   // highest speed sample, KiB/s
  std::atomic<int64_t> m_updateSpeed{0};  // latest speed sample, KiB/s
  std::atomic<int64_t> m_startTime{0};    // start of the latest game download, seconds since 1970
  std::atomic<int64_t> m_lastSpeed{0};    // latest speed sample, KiB/s
  const bool m_isFirstInstall;            // "first_update_detail" unset when the reporter was created

  // "checkupdate" (+ "isfirstcheck"); the caller passes "isneedupdate".
  void ReportCheckUpdate(Json::Value& properties);
  // "update_speed" (+ "isfirstupdate", "updatetime", "updatespeed"); the caller passes "updatestage".
  void ReportUpdateSpeed(Json::Value& properties);
  // "install_game" (+ "install_time", "install_peak", "install_speed") only while m_isFirstInstall; the
  // caller passes "install_status".
  void ReportInstallGame(Json::Value& properties);
  // "updatedetail" (+ "isfirstupdate" and the statistics); the caller passes "isfinish".
  void ReportUpdateDetail(Json::Value& properties);
};

class OnlineTimeReporter {
 public:
  static OnlineTimeReporter& GetInstance();

  // "starter_open", then "launcher_logout" with the previous session's stored length when above 0.
  void ReportLauncherStart();
  // Stores this session's length in seconds under "online_time".
  void SaveOnlineTime();

 private:
  std::atomic<int64_t> start_time_{0};
};

}  // namespace services
