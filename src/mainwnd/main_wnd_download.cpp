// Download control and progress: "NewDownload" starts a full download of the game once the download
// engine has let go of any earlier run, "StopDownload" and "RestartDownload" pause and resume it, and the
// page's polls "DownloadVelocity" and "DecompressVelocity" read the progress that the resource-manager
// listener and the tick keep, with the completion handshake at the end of a run.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/file_helpers.h"
#include "core/log.h"
#include "download/cdn_resource_downloader.h"
#include "download/downloader_task_dispatcher.h"
#include "mainwnd/game_folder_checks.h"
#include "resources/game_root.h"
#include "mainwnd/main_wnd.h"
#include "mainwnd/page_argument.h"
#include "services/dot_manager.h"
#include "services/event_reporters.h"
#include "toolkit/framework_thread.h"

namespace {

constexpr char kNewDownloadSuccess[] = "{ \"message\": \"Success.\" }";
constexpr char kNewDownloadBusy[] = "{ \"message\": \"download engine busy\" }";
constexpr char kNewDownloadRefused[] = "{ \"message\": \"game folder refused\" }";

// Milestones of a game download, in percent.
const std::vector<int> kProgressPoints = {20, 40, 60, 80, 90, 95};

bool DownloadEngineIdle() {
  CCDNResourceDownloader* downloader = CCDNResourceDownloader::GetInstance();
  if (!downloader) return true;
  DownloaderTaskDispatcher* dispatcher = downloader->GetDispatcher();
  return dispatcher == nullptr || dispatcher->GetRunningTaskCount() == 0;
}

std::string MessageReply(const char* message) {
  Json::Value object(Json::objectValue);
  object["message"] = message;
  return mainwnd::ObjectReply(object);
}

void ReportDot(const std::string& name, const std::map<std::string, std::string>& properties) {
  services::DotManager& dots = services::DotManager::GetInstance();
  dots.Report(dots.BuildEvent(name, MapToJsonText(properties)));
}

}  // namespace

using mainwnd::ObjectReply;

void MainWnd::NewDownload(const std::string&, Reply reply) {
  if (_refuseWhileHeld(reply, true)) return;
  if (m_downloadStarting) {
    LOG(WARNING) << "NewDownload: a download is already being started";
    reply(true, kNewDownloadBusy);
    return;
  }
  const int statusBefore = m_downloadStatus.load();
  _resetDownloadProgress();
  m_downloadStatus = mainwnd::kDownloadIdle;
  _startGameDownload(std::move(reply), statusBefore);
}

void MainWnd::_startGameDownload(Reply reply, int statusBefore) {
  const std::u16string root = _getGameRootPath();
  if (!IsAllowedGameRoot(root)) {
    LOG(WARNING) << "download refused, the game root may not hold a game: " << root;
    m_downloadStatus = statusBefore;
    if (reply) reply(true, kNewDownloadRefused);
    return;
  }
  _endFailedRun();
  _resetStartProgress();
  m_runTotalBytes = 0;
  // The last run's end (an install before an uninstall) is no part of this one: its bytes are still to come.
  m_transfersFinished = false;

  services::UpdateEventReporter& reporter = services::UpdateEventReporter::GetInstance();
  Json::Value properties(Json::objectValue);
  properties["install_status"] = "start";
  reporter.ReportInstallGame(properties);
  reporter.m_startTime = static_cast<int64_t>(std::time(nullptr));

  const int storedBefore = CacheFile::ReadDownloadStatus();
  m_downloadStatus = mainwnd::kDownloadRunning;
  ReqeustDownloadSizeEvent();
  CacheFile::WriteDownloadStatus(mainwnd::kDownloadRunning);

  // The engine may still be winding down an earlier run; wait for it without holding this thread.
  m_downloadStarting = true;
  _continueGameDownloadWhenIdle(std::move(reply),
                                m_env.now() + std::chrono::milliseconds(m_idleEngineWaitLimitMs.load()),
                                statusBefore, storedBefore);
}

void MainWnd::_continueGameDownloadWhenIdle(Reply reply, std::chrono::steady_clock::time_point deadline,
                                            int statusBefore, int storedBefore) {
  if (!DownloadEngineIdle()) {
    if (m_env.now() < deadline) {
      toolkit::ThreadManager::PostDelayedTask(
          toolkit::kThreadMain, ToWeakCallback([this, reply = std::move(reply), deadline, statusBefore, storedBefore] {
            _continueGameDownloadWhenIdle(reply, deadline, statusBefore, storedBefore);
          }),
          kIdlePollInterval);
      return;
    }
    // Nothing was started: the status is what it was, so a later start or resume finds it unchanged.
    LOG(WARNING) << "NewDownload: the download engine did not become idle in time; nothing started";
    m_downloadStarting = false;
    m_downloadStatus = statusBefore;
    CacheFile::WriteDownloadStatus(storedBefore);
    if (reply) reply(true, kNewDownloadBusy);
    return;
  }
  m_downloadStarting = false;
  if (_refusedWhileStarting([this] { return _beginGameResourceCheck(); }, reply)) {
    // Another run held the folder: the download is where it was, and nothing failed.
    _resetDownloadProgress();
    m_downloadStatus = statusBefore == mainwnd::kDownloadFailed ? mainwnd::kDownloadIdle : statusBefore;
    CacheFile::WriteDownloadStatus(m_downloadStatus.load());
    return;
  }
  if (reply) reply(false, kNewDownloadSuccess);
}

resources::RunStart MainWnd::_beginGameResourceCheck() {
  CResourceManager* manager = CResourceManager::GetInstance();
  if (!manager->HoldsOffer(CResourceManager::Offer::kDownload)) {
    // Another run (a verification, say) came between the check that sized the download and this start, and
    // replaced its lists: the download is sized again from the disk and goes on once sized.
    LOG(INFO) << "the sized download was replaced by another run; sizing it again";
    m_downloadResumeWhenSized = true;
    manager->m_observer = this;
    const resources::RunStart sizing = manager->Start(_getGameRootPath(), m_cdnList, CResourceManager::kModeInstall);
    if (!sizing) m_downloadResumeWhenSized = false;
    return sizing;
  }
  m_extract.extracted_at_start = manager->m_downloadedSize.load();
  m_speed.downloaded = static_cast<int64_t>(manager->m_downloadTempSize.load());
  m_extract.SetStartTime(m_env.now());
  m_extract.running = true;
  m_extract.paused = false;
  _resetDownloadSpeed();

  const int gameState = m_gameState.load();
  _recallDownloadRunPace(gameState == mainwnd::kGameResumable ? _interruptedRunKind() == RunKind::kUpdate
                                                              : gameState != mainwnd::kGameNothingInstalled);
  const resources::RunStart started = manager->GoOnWithOffer(CResourceManager::Offer::kDownload, gameState);

  if (gameState == mainwnd::kGameNothingInstalled) {
    CacheFile::WriteGameInstallTime(TodayDateString());
    CacheFile::WriteGameInstallName(m_gameProcessName);
    const std::u16string root = _getGameRootPath();
    CacheFile::WriteRegisteredGamePath(root);
    CacheFile::WriteGamePath(root);
  }
  return started;
}

void MainWnd::_goOnWithResizedDownload() {
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this] {
                                     if (m_downloadStatus.load() != mainwnd::kDownloadRunning) return;  // stopped meanwhile
                                     _continueGameDownloadWhenIdle(
                                         nullptr, m_env.now() + std::chrono::milliseconds(m_idleEngineWaitLimitMs.load()),
                                         mainwnd::kDownloadFailed, mainwnd::kDownloadFailed);
                                   }));
}

void MainWnd::ReqeustDownloadSizeEvent() {
  m_progressPoints.Reset(kProgressPoints, [](int point) {
    LOG(INFO) << "ProgressNotifier point= " << point;
    Json::Value properties(Json::objectValue);
    properties["updatestage"] = std::to_string(point) + "%";
    services::UpdateEventReporter::GetInstance().ReportUpdateSpeed(properties);
  });
}

void MainWnd::StopDownload(const std::string&, Reply reply) {
  LOG(INFO) << "MainWnd::StopDownload 开始";
  reply(false, MessageReply("success"));
  int running = mainwnd::kDownloadRunning;
  if (m_downloadStatus.compare_exchange_strong(running, mainwnd::kDownloadStopRequested)) {
    CResourceManager::GetInstance()->Stop(1);
    CacheFile::WriteDownloadStatus(mainwnd::kDownloadStopRequested);
  }
  ReportDot("stop_download", {{"stop_download", "1"}});
}

void MainWnd::RestartDownload(const std::string&, Reply reply) {
  // A failure whose run is gone (a start refused before its run began) has nothing to resume: it starts
  // anew, as the main button would, instead of waiting on a run that does not exist.
  const int status = m_downloadStatus.load();
  if (status == mainwnd::kDownloadFailed && !m_downloadStarting &&
      CResourceManager::GetInstance()->GetRunState() == CResourceManager::RunState::kIdle) {
    LOG(INFO) << "RestartDownload: no run to resume, the download starts anew";
    m_downloadError.Clear();
    _resetDownloadProgress();
    m_downloadStatus = mainwnd::kDownloadIdle;
    _startGameDownload(
        [reply](bool error, const std::string& text) {
          reply(error, text);
          ReportDot("restart_download", {{"restart_download", text}});
        },
        status);
    return;
  }
  bool restarted = false;
  for (int from : {mainwnd::kDownloadPaused, mainwnd::kDownloadFailed}) {
    int expected = from;
    if (m_downloadStatus.compare_exchange_strong(expected, mainwnd::kDownloadRunning)) {
      restarted = true;
      break;
    }
  }
  if (restarted) {
    m_downloadError.Clear();
    CacheFile::WriteDownloadStatus(mainwnd::kDownloadRunning);
    _resetDownloadSpeed();
    if (m_extract.running && m_extract.paused) {
      std::lock_guard<std::mutex> lock(m_extractPauseMutex);
      m_extract.SetStartTime(m_extract.start_time() + (m_env.now() - m_extractPauseTime));
      m_extract.ResetRecent();  // the pause is no part of the pace
      m_extract.paused = false;
    }
    CResourceManager::GetInstance()->Restart();
  }
  const std::string text = MessageReply(restarted ? "success" : "fail");
  reply(!restarted, text);
  ReportDot("restart_download", {{"restart_download", text}});
}

void MainWnd::DownloadVelocity(const std::string&, Reply reply) {
  const int status = m_downloadStatus.load();
  const uint64_t current = m_speed.current.load(), total = m_speed.total.load();
  if (total != 0 && status == mainwnd::kDownloadRunning) {
    const int percent = static_cast<int>(static_cast<float>(current) / static_cast<float>(total) * 100.0f);
    if (!m_progressPoints.skipped()) {
      m_progressPoints.SkipPassed(percent);
      m_progressPoints.set_skipped();
    }
    m_progressPoints.FirePassed(percent);
  }
  int reported = status;
  if (status == mainwnd::kDownloadIdle && m_runEnd.DownloadPollShowsRunning()) reported = mainwnd::kDownloadRunning;
  const uint64_t speed = m_speed.speed();
  Json::Value object(Json::objectValue);
  object["message"] = "success";
  object["str_cur"] = Json::UInt64(current);
  object["str_total"] = Json::UInt64(total);
  object["velocity"] = Json::UInt64(speed);
  object["need_time"] = m_speed.remaining_seconds();
  object["run_need_time"] = _downloadRunSecondsLeft();
  object["download_completed"] = reported;
  // Every byte in is the network's part done, though the transfers report their end only once the files
  // they brought are written: the page shows those files being unpacked instead of a full bar standing still.
  object["network_download_completed"] = m_transfersFinished.load() || (total != 0 && current >= total);
  m_downloadError.WriteTo(&object);

  services::UpdateEventReporter& reporter = services::UpdateEventReporter::GetInstance();
  const auto kib = static_cast<int64_t>(static_cast<double>(speed) * (1.0 / 1024));
  if (kib > reporter.m_updatePeak) reporter.m_updatePeak = kib;
  reporter.m_lastSpeed = kib;
  reporter.m_updateSpeed = kib;
  reply(false, ObjectReply(object));
}

void MainWnd::DecompressVelocity(const std::string&, Reply reply) {
  const int status = m_downloadStatus.load();
  int reported = status;
  if (status == mainwnd::kDownloadIdle && m_runEnd.UnpackPollShowsRunning()) reported = mainwnd::kDownloadRunning;
  Json::Value object(Json::objectValue);
  object["message"] = "success";
  object["str_cur"] = Json::UInt64(m_extract.extracted.load());
  object["str_total"] = Json::UInt64(m_extract.extract_total.load());
  object["velocity"] = Json::UInt64(m_extract.speed());
  object["need_time"] = m_extract.remaining_seconds();
  object["download_completed"] = reported;
  object["decompress_active"] = m_extract.active.load();
  // Files finished of all the run fetches, with the time left at their recent pace: an update's patches
  // move files while its bytes hardly move.
  uint64_t filesDone = m_extract.files_done.load(), filesTotal = m_extract.files_total.load();
  if (CCDNResourceDownloader* downloader = CCDNResourceDownloader::GetInstance()) {
    const CCDNResourceDownloader::FileCount files = downloader->ProcessedFiles();
    filesDone = std::min(files.done, files.total);
    filesTotal = files.total;
  }
  object["count_done"] = Json::UInt64(filesDone);
  object["count_total"] = Json::UInt64(filesTotal);
  object["count_need_time"] = m_extract.files_remaining_seconds();
  object["run_need_time"] = _downloadRunSecondsLeft();
  reply(false, ObjectReply(object));
}

void MainWnd::_resetDownloadProgress() {
  m_speed.Arm(m_env.now());
  _resetDecompressProgress();
}

void MainWnd::_resetDecompressProgress() {
  m_extract.extracted = 0;
  m_extract.extract_total = 0;
  m_extract.extracted_at_start = 0;
  m_extract.SetSpeed(0);
  m_extract.SetRemainingSeconds(0);
  m_extract.active = false;
  m_extract.running = false;
  m_extract.paused = false;
  m_extract.files_done = 0;
  m_extract.files_total = 0;
  m_extract.ResetRecent();
}
