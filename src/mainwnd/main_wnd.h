// MainWnd: the launcher's one window. An undecorated GTK window whose whole client area is the browser
// control showing the launcher page; the hub of the page-facing state, the page functions and the
// notifications to the page.
//
// Threads:
//  - browser UI thread (GTK): construction, Create, CenterWindow, ShowWindow, HandleWindowMessage, the
//    1000 ms tick, the deferred show, the window's close handling and destruction. The window deletes
//    itself once it has been destroyed (after Close, or when GTK destroys it).
//  - toolkit thread 0: page loads, page functions, NotifyWeb delivery, the page configuration. The applied
//    flag, the request sequence and the configuration values below are touched on thread 0 only. Its
//    settings writes are queued (CacheFile::ThreadWrites::kQueued): a press is answered, and a poll that
//    passes a progress point or sees a run's end goes on, while the file is replaced; only a change whose
//    answer is whether it was saved (a folder chosen) waits for it.
//  - NotifyWeb, Close, ShowWindow, ActivateWindow and HandleWindowMessage may be called from any thread.
// Destruction waits until every callable bound to the window (page functions, posted tasks) that is running
// on another thread has returned; such a callable must therefore never wait for the browser UI thread.
//
// Start-up (browser UI thread), as the main thread's start-up task does it:
//   auto* wnd = new MainWnd();
//   wnd->SetObserver(this);
//   wnd->Create(u"Ostralin");           // InitWindow runs inside
//   wnd->CenterWindow();
//   wnd->ShowWindow(false, true);       // stays hidden until the page has loaded
// The pointer must not be used after the window is gone: callables made with wnd->ToWeakCallback(...) do
// nothing once the window has started to destroy itself, which is how the tray reaches it safely.
#pragma once

#include <json/value.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "browser/cef_js_bridge.h"
#include "mainwnd/check_run_time_left.h"
#include "mainwnd/connectivity_probe.h"
#include "mainwnd/download_speed.h"
#include "mainwnd/drag_region.h"
#include "mainwnd/files_end.h"
#include "mainwnd/check_purpose.h"
#include "mainwnd/game_holder.h"
#include "mainwnd/game_state.h"
#include "mainwnd/installed_disk_size.h"
#include "mainwnd/installed_files_check.h"
#include "mainwnd/pre_download_run.h"
#include "mainwnd/pre_download_time_left.h"
#include "mainwnd/progress_notifier.h"
#include "mainwnd/repair_run.h"
#include "mainwnd/run_end_handshake.h"
#include "mainwnd/transfer_error.h"
#include "resources/game_install.h"
#include "resources/resource_manager.h"
#include "resources/uninstall_game.h"
#include "services/launcher_ver_check.h"
#include "toolkit/weak_callback.h"

namespace nim_comp {
class CefControlBase;
}
namespace services {
class LauncherConfigRequest;
}
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

class MainWnd : public CResourceManager::IObserver,
                public services::LauncherVerCheck::IObserver,
                public GameInstall::IObserver,
                public virtual toolkit::SupportWeakCallback {
 public:
  // Implemented by the window's owner (the main thread object).
  class IObserver {
   public:
    // The page changed the language: set the notification-area tip again.
    virtual void RefreshTrayTip() = 0;
    // The launcher is about to end itself for its self-update: remove the notification-area icon.
    virtual void RemoveTrayIconForUpdate() = 0;
    // Whether a notification-area icon is shown, from which a hidden window can be brought back. Any thread.
    virtual bool HasTrayIcon() const = 0;
    virtual ~IObserver() = default;
  };

  // Notification types of NotifyWeb; the payloads are listed where each type is sent.
  enum NOTIFY_TYPE : int {
    NOTIFY_GAME_STATE = 1,
    NOTIFY_DOWNLOAD_PAUSED = 2,
    NOTIFY_UNINSTALL_FINISHED = 3,
    NOTIFY_UPDATE_CHECK = 4,
    NOTIFY_PRE_DOWNLOAD_PAUSED = 5,
    NOTIFY_PRE_DOWNLOAD_SIZE = 6,
    NOTIFY_LAUNCHER_VERSION = 7,
    NOTIFY_RUN_ENDED = 8,
    NOTIFY_PAGE_CONFIG = 9,
    NOTIFY_USER_MESSAGE = 10,
    NOTIFY_GAME_STARTED = 11,  // the game's process has been created (null payload)
    NOTIFY_SETTINGS_RESET = 12,  // the settings could not be read at start: {"damaged_copy": path or ""}
    // A start found the game folder held by another run and began nothing: {"busy": what holds it
    // (mainwnd::GameHolderName), "start": "game_start", "update_check", "download", "repair" or
    // "pre_download"}.
    NOTIFY_GAME_BUSY = 13,

    // While an uninstall runs, about once a second and once more as it ends, always before type 3:
    // {"phase": "counting" | "removing", "count_done", "count_total"} (files removed of all found).
    NOTIFY_UNINSTALL_PROGRESS = 14,

    // While the check behind the main button's game start reads the lists of game files and compares them
    // with the disk, at most once a tick and only when a figure moved:
    // {"phase": "reading" | "comparing", "count_done", "count_total"} (entries read; files compared of all),
    // while reading also "read_bytes" and "read_total" (bytes of the lists read, of all known so far) and, while
    // a list arrives, "list_bytes" (its bytes received).
    NOTIFY_START_CHECK_PROGRESS = 15,
    // A change of the settings could not be saved (sent once per run): {"path": the settings file}.
    NOTIFY_SETTINGS_UNSAVED = 16,
    // The card's pre-download ended without a run of its own (null payload): a run removed its packages or
    // installed another version, the game was uninstalled, the game folder changed, or the folder holds no
    // installed game to pre-download for. Whatever the card offered for it is gone; a version still offered
    // is asked for again once the game is ready.
    NOTIFY_PRE_DOWNLOAD_ENDED = 17,
  };

  // The message a second launcher sends to the first one: show the window with focus and raise it.
  static constexpr uint32_t kShowMainWindowMessage = 3912;

  // What the window takes from its surroundings; tests replace parts of it. Unset members keep defaults.
  struct Environment {
    // The executable's folder with a trailing separator (default: GetExeDirectory).
    std::function<std::u16string()> exe_directory;
    // The per-user data folder with a trailing separator (default: GetAppDataFolder).
    std::function<std::u16string()> app_data_folder;
    // The clock of the speed measurements (default: steady_clock::now).
    std::function<std::chrono::steady_clock::time_point()> now;
    // Where page-configuration requests go (default: the process-wide LauncherConfigRequest).
    services::LauncherConfigRequest* config_request = nullptr;
    // The window's close handling asks this to end the main thread's loop once no browser is left
    // (default: the engine manager's quit sequence).
    std::function<void()> quit;
    // The tick and the deferred show; 0 ms turns the tick off (tests call OnTimerTickForTest).
    std::chrono::milliseconds tick_interval{1000};
    std::chrono::milliseconds deferred_show_delay{3000};
    // How often a running uninstall tells the page how far it is.
    std::chrono::milliseconds uninstall_progress_interval{1000};
    // The connectivity probe: where it connects ("host" or "host:port"; empty: the deployment's probe
    // host) and how long one attempt may take.
    std::string connectivity_probe_host;
    std::chrono::milliseconds connectivity_probe_timeout{3000};
    // The window's size before the page decides anything (GTK scales it by the monitor's factor); it opens
    // no larger than the screen's work area.
    int width = 1280;
    int height = 720;
  };

  MainWnd();
  explicit MainWnd(Environment environment);
  ~MainWnd() override;
  MainWnd(const MainWnd&) = delete;
  MainWnd& operator=(const MainWnd&) = delete;

  void SetObserver(IObserver* observer) { m_observer = observer; }
  IObserver* GetObserver() const { return m_observer; }

  // --- window (browser UI thread) -----------------------------------------------------------------
  // Creates the window hidden with its browser and runs InitWindow. False when the browser engine has not
  // started; the object then stays without a window and the caller deletes it.
  bool Create(const std::u16string& title);
  void CenterWindow();
  void ShowWindow(bool show = true, bool take_focus = true);
  // Brings the shown window to the front with focus.
  void ActivateWindow();
  bool IsWindowVisible() const;
  GtkWindow* GetWindow() const;
  // Whether a press at the point (client pixels) moves the window: inside the page's drag areas.
  bool InDragArea(int x, int y) const;
  // Window messages that reach the window from outside (the single-instance socket): 3912 shows it.
  void HandleWindowMessage(uint32_t message);
  // Hides the browser and the window and posts the close (code as the close result) to the browser UI
  // thread, whose handling starts the quit sequence and destroys the window. Any thread.
  void Close(unsigned int code = 0);

  // --- page notifications (any thread) ------------------------------------------------------------
  // Delivers {"data": payload, "type": type} to the page function "NotifyWeb" on toolkit thread 0; queued
  // while the browser control is not bound. flush: only send what is queued.
  void NotifyWeb(NOTIFY_TYPE type, Json::Value payload, bool flush = false);
  // The text the page receives (one line, members by key, trailing line feed).
  static std::string BuildNotifyText(NOTIFY_TYPE type, const Json::Value& payload);

  // --- game state -----------------------------------------------------------------------------------
  // Sends notification type 1 with the game state.
  void InitDataWeb(uint64_t game_package_size);
  // Tells the page, once, that the settings file could not be read at start and was reset; damagedCopy is
  // where its text was kept (empty when there was none). Any thread.
  void NoticeSettingsReset(const std::u16string& damagedCopy);
  // Starts the resource manager's install check with the CDN list. A game root that no run may use (a
  // relative one, the home folder) is checked by nobody: the page hears at once that nothing is installed
  // there, so it offers a new folder instead of waiting.
  void InitGame(const std::vector<std::string>& cdn_list);
  // The game root: settings "game_path", else the default folder.
  std::u16string _getGameRootPath() const;
  // What the disk holds of the installed game ("game_size" of GetGameInfo); the recorded size when its
  // files are not known, 0 when none is recorded. Thread 0.

  // --- for tests --------------------------------------------------------------------------------------
  void OnTimerTickForTest() { _onTimerTick(); }
  // Progress counters that the download threads write and the tick reads.
  DownloadSpeedMeter& SpeedMeterForTest() { return m_speed; }
  ExtractSpeedMeter& ExtractMeterForTest() { return m_extract; }
  // Thread 0: the progress points of a download, as its start sets them.
  void ArmProgressPointsForTest() { ReqeustDownloadSizeEvent(); }
  // Thread 0: the page-load request as a load end sends it; what is applied; texts waiting for the browser.
  void RequestPageConfigForTest();
  bool PageConfigAppliedForTest() const { return m_pageConfigApplied; }
  std::vector<std::string> CdnListForTest() const { return m_cdnList; }
  std::vector<std::string> QueuedNotificationsForTest() const;

  // --- LauncherVerCheck::IObserver (browser UI thread) ---------------------------------------------
  void IsNeedUpdate(services::LauncherVerCheck::CHECK_RET result, std::vector<std::string> updateMsg) override;
  void OnLauncherConfigReady(const std::string& body) override;

  // --- CResourceManager::IObserver (any thread) -------------------------------------------------------
  // Each report names its run: the card's reports (OnPreDownload*, PreDownloadPause) are taken for the
  // card's own run, or the manager's current one before the card has heard its start's id; the others for
  // the manager's current run. A late report of any other run changes nothing.
  void OnResourceMessage(RunId run, int message, ResourceManagerProgressInfoBase* info) override;
  void OnResourceMessageCopy(int message, ResourceManagerProgressInfoBase* info) override;
  void OnResourceCheckProgress(RunId run, int kind, uint64_t total, uint64_t done, double speed,
                               double remainingSeconds) override;
  void FixGameComplete(RunId run, PublicInfo::FIX_GAME_COMPLETE_ERROR_CODE code, CString text) override;
  void OnPreDownloadProgress(RunId run, int64_t downloaded, int64_t total) override;
  void OnPreDownloadStatus(RunId run) override;
  void OnPreDownloadComplete(RunId run, int code, CString text) override;
  void DetectUpdatesRet(RunId run, bool needUpdate, uint64_t size) override;
  // The update check's answer, once what it was for has been taken from m_checkPurpose. listDamaged: the
  // installed list could not be read, so a start is told the repair whatever the versions.
  void _onUpdateCheckResult(bool forStart, bool needUpdate, uint64_t size, bool listDamaged = false);
  void PreDownloadPause(RunId run) override;
  void OnPreDownloadSize(RunId run, bool loaded, int64_t total) override;
  void DownloadError(RunId run, const PublicInfo::DOWNLOAD_RETURN_TYPE& code, const CString& text) override;
  void StartRefusedBusy(int mode) override;

  // --- page functions (toolkit thread 0): the argument text and the reply ---------------------------
  using Reply = nim_comp::ReplyCallback;
  // page configuration
  void SetConfigInfo(const std::string& params, Reply reply);
  void RefreshPageConfig(const std::string& params, Reply reply);

  // --- preferences, game folder, download control (toolkit thread 0) -------------------------------
  // preferences and window
  void GetLanguage(const std::string& params, Reply reply);
  void SetLanguage(const std::string& params, Reply reply);
  void GetDXVersion(const std::string& params, Reply reply);
  void SetDXVersion(const std::string& params, Reply reply);
  void GetspeedLimit(const std::string& params, Reply reply);
  void SetspeedLimit(const std::string& params, Reply reply);
  void GetTurnOffPreferences(const std::string& params, Reply reply);
  void SetTurnOffPreferences(const std::string& params, Reply reply);
  void GetSelfStarting(const std::string& params, Reply reply);
  void SetSelfStarting(const std::string& params, Reply reply);
  void GetVersion(const std::string& params, Reply reply);
  void VQKReport(const std::string& params, Reply reply);
  void OpenInBrowser(const std::string& params, Reply reply);
  void WndMinimize(const std::string& params, Reply reply);
  void WndClose(const std::string& params, Reply reply);
  // game folder
  void GetGamePath(const std::string& params, Reply reply);
  void SelectFolderDialog(const std::string& params, Reply reply);
  void ManualLocate(const std::string& params, Reply reply);
  void CheckGameExe(const std::string& params, Reply reply);
  void OpenFolder(const std::string& params, Reply reply);
  void GetGameInfo(const std::string& params, Reply reply);
  // download control and progress
  void NewDownload(const std::string& params, Reply reply);
  void StopDownload(const std::string& params, Reply reply);
  void RestartDownload(const std::string& params, Reply reply);
  void DownloadVelocity(const std::string& params, Reply reply);
  void DecompressVelocity(const std::string& params, Reply reply);

  // How long "NewDownload" waits for the download engine to let go of a previous run before it gives up.
  void SetIdleEngineWaitLimitForTest(std::chrono::milliseconds limit) { m_idleEngineWaitLimitMs = limit.count(); }
  int GameStateForTest() const { return m_gameState.load(); }
  void SetGameStateForTest(int state) { m_gameState = state; }
  int DownloadStatusForTest() const { return m_downloadStatus.load(); }
  void SetGameProcessNameForTest(std::u16string name) { m_gameProcessName = std::move(name); }  // thread 0
  void SetCdnListForTest(std::vector<std::string> list) { m_cdnList = std::move(list); }         // thread 0

 private:
  friend struct PageFunctionTable;

  // window
  void InitWindow();
  void _bindBrowserControls();
  void OnLoadStart();
  void OnLoadEnd(int http_status);
  void OnExecuteCppFunc(const std::u16string& function_name, const std::u16string& argument);
  void OnDraggableRegionsChanged(std::vector<DraggableRegion> regions);
  void OnCloseRequested(unsigned int code);
  void OnWindowDestroyed();
  std::u16string _pageAddress() const;
  void _onTimerTick();
  // Between ticks while a run moves: the recent paces only.
  void _samplePaces();
  bool _transferRunning() const;
  // The unpacking (or patching) of the download's files is measured.
  bool _extractMeasured() const;
  void _resetDownloadSpeed();
  void _updateDecompressSpeed();
  void _scheduleDeferredShowTimeout();
  void _tryShowMainWindowForFirstLaunch();
  static int OnButtonPress(GtkWidget* widget, void* event, MainWnd* self);

  // notifications (thread 0)
  void DeliverNotification(NOTIFY_TYPE type, const Json::Value& payload, bool flush);
  void ClearNotifyWebCacheVec();

  // page functions

  // page configuration
  std::string _buildPageConfigRequestBody() const;
  void _requestInitialPageConfig();
  void OnInitialPageConfigAnswer(int64_t sequence, int code, const std::string& text);
  void ApplyLauncherConfigAnswer(const std::string& body);
  bool _applyPageConfigResponse(const std::string& text);
  bool _applyPageConfigData(const Json::Value& data);
  void _configInfoAnalysis(Json::Value data);
  void _configInfoAnalysis(const std::u16string& text);
  void _gameVersionCompare();
  // Takes what the manager's last check found the game folder to hold as whether it holds the configured
  // version (m_sameVersion); nothing when no check has judged it.
  void _takeFolderJudgement();
  void _canAccessInternet();
  void _onConnectivityProbed(bool reachable);

  // game start and watch
  void _listenGameProcess();
  // The tick tells the page how far the check behind a game start is (type 15).
  void _tellStartCheckProgress();
  // What the page was told last of that check; thread 0 only.
  resources::RunPreparation::Snapshot m_startCheckTold;
  std::optional<uint64_t> m_startCheckListTold;  // bytes of the list in transfer told with it; thread 0 only
  std::pair<uint64_t, uint64_t> m_startCheckReadTold;  // bytes of the lists read, of all, told with it; thread 0
  services::LauncherConfigRequest& ConfigRequest() const;

  const Environment m_env;
  std::unique_ptr<nim_comp::CefControlBase> m_browser;  // "cef_control"; the window is its window
  IObserver* m_observer = nullptr;
  std::u16string m_exeFolder;

  // The page's drag areas: rebuilt on thread 0, read by the press handler on the browser UI thread.
  mutable std::mutex m_dragMutex;  // guards m_dragRegion
  DraggableRegionSet m_dragRegion;

  std::atomic<bool> m_firstShown{false};  // set once by the first of page load and deferred show
  toolkit::WeakCallbackFlag m_tickFlag;
  toolkit::WeakCallbackFlag m_deferredShowFlag;

  std::deque<std::u16string> m_notifyQueue;  // thread 0
  std::atomic<bool> m_browserBound{false};

  // page configuration (thread 0)
  bool m_pageConfigApplied = false;
  int64_t m_pageConfigSequence = 0;
  std::vector<std::string> m_cdnList;
  std::string m_gameVersion;
  std::u16string m_gameProcessName;
  std::vector<std::u16string> m_launchParams;

  services::LauncherVerCheck m_verCheck;  // browser UI thread

  // game state (written by several threads)
  std::atomic<int> m_gameState{mainwnd::kGameInstalled};
  // Why the last CDN manifest a check or repair asked for could not be read; kNone once one was.
  std::atomic<ManifestFault> m_downloadServerFault{ManifestFault::kNone};
  std::atomic<ManifestFault> m_downloadServerTold{ManifestFault::kNone};  // as the last game state told it
  mainwnd::CheckPurposeSlot m_checkPurpose;  // what the update check asked for last is for, until its result
  std::atomic<int> m_downloadStatus{mainwnd::kDownloadIdle};
  bool m_pageLoaded = false;                         // a page has loaded; thread 0 only
  std::optional<std::u16string> m_settingsResetCopy;  // a settings reset not yet told; thread 0 only
  std::optional<std::u16string> m_settingsUnsavedPath;  // an unsaved change not yet told; thread 0 only
  bool m_settingsUnsavedTold = false;                   // thread 0 only
  std::atomic<int> m_sameVersion{1};

  // download and extract progress (written by worker threads, sampled by the tick)
  DownloadSpeedMeter m_speed;
  ExtractSpeedMeter m_extract;

  // --- time left of the whole run (main_wnd_time_left.cpp) ---------------------------------------------
  // Seconds until the run ends, its phases still to come included; -1 while that cannot be estimated.
  int32_t _downloadRunSecondsLeft() const;
  int32_t _packageRunSecondsLeft(const GameInstall::Progress& progress) const;
  // The pre-download's, its end included, for the card; 0 while not known.
  int32_t _preDownloadSecondsLeft();
  // A download run starts: what its files' post-processing is measured against before its own pace is seen.
  void _recallDownloadRunPace(bool update);
  // A download run ended well: its post-processing pace is what the next run of its kind expects.
  void _rememberDownloadRunPace();
  void _recallPackagePaces();
  void _rememberPackagePaces();
  // Looks at the download run's counts for the end of its files (m_filesEnd). Any thread.
  void _noteFilesAllDone(uint64_t filesDone, uint64_t filesTotal) const;
  // The package install's end (its version's sizes counted) begins and ends; the installer's thread.
  void _packageEndBegins();
  void _packageEndEnds(bool success);
  // Written when a run starts or ends (any thread), read by the page's polls.
  std::atomic<bool> m_paceRunIsUpdate{false};
  std::atomic<double> m_lastFilesPace{0};  // files per second of the last such run's post-processing
  std::atomic<double> m_lastRunEndPace{0};  // the run's files per second of the last such run's end
  mutable FilesEnd m_filesEnd;  // nanoseconds of m_env.now
  std::array<std::atomic<double>, GameInstall::kPhaseCount> m_lastPackagePace{};  // packages per second
  std::atomic<double> m_lastPackageEndPace{0};  // packages per second of the last package install's end
  std::atomic<uint64_t> m_packageRunPackages{0};  // packages of the running package install, once known
  std::atomic<int64_t> m_packageEndBeganAt{0};    // nanoseconds of m_env.now since its end began; 0 before
  std::atomic<bool> m_packageEndDone{false};      // its end's work is done; the page has yet to poll the end
  // When a poll first found every byte of the running pre-download in.
  mainwnd::PreDownloadEndClock m_preDownloadEnd;
  // The repair's or verification's checking run: the time left of its lists read and compared and its files
  // checked; what the last run of its kind went at, taken as it starts; its paces kept once it ended well.
  mainwnd::CheckRunLook _lookAtCheckRun() const;  // as a poll sees the run now
  int32_t _checkRunSecondsLeft(const mainwnd::CheckRunLook& look) const;  // -1 while it cannot be estimated
  void _recallCheckRunPaces(mainwnd::RepairKind kind);
  void _rememberCheckRunPaces();
  mutable std::mutex m_checkRunPacesMutex;  // guards m_lastCheckRunPaces
  mainwnd::CheckRunPaces m_lastCheckRunPaces;

  // --- preferences, game folder, download control ---------------------------------------------------
  void WndMinimize();
  void WndClose(bool isClose);
  void OpenInBrowser(std::string url);
  static void _setAutoStart(const std::string& status);
  // Asks the resource manager to adopt a new root (only one its runs accept); false changes nothing.
  bool _adoptGameRoot(const std::u16string& root);
  // Ends a run that failed and waits for a retry, so that it blocks no other choice of the user (another
  // folder, a located install, an uninstall, a new download). A paused or transferring run stays.
  void _endFailedRun();
  // Ends a paused or failed download before a repair, verification or pre-download, which would end it
  // anyway: the page then has no download left to resume.
  void _endWaitingDownload();
  // The folder picker runs on the browser UI thread, which owns every window; its result comes back to
  // thread 0 through done while the window exists. Thread 0 never waits for the user.
  using PickerDone = std::function<void(int ret, const std::u16string& picked)>;
  void _runFolderPicker(std::function<void(const PickerDone&)> picker, PickerDone done);
  void _answerSelectFolder(const Reply& reply, const std::u16string& picked);
  void _answerManualLocate(const Reply& reply, int ret, const std::u16string& picked);
  // Answers busy and true while a run holds the game folder: another folder, or a located one, would be
  // adopted under it. Thread 0.
  bool _refuseFolderChangeWhileHeld(const Reply& reply);
  // Starts a full download; reply (may be empty) answers once it has started or has been refused, and a
  // refusal leaves the download status at statusBefore.
  void _startGameDownload(Reply reply, int statusBefore = mainwnd::kDownloadIdle);
  void _continueGameDownloadWhenIdle(Reply reply, std::chrono::steady_clock::time_point deadline,
                                     int statusBefore, int storedBefore);
  // Goes on with the sized download, or sizes it again when its offer was replaced; what the manager did.
  resources::RunStart _beginGameResourceCheck();
  // A download sized again (its offer was replaced) goes on once the engine has let go of the sizing run.
  void _goOnWithResizedDownload();
  // The download being sized again goes on when its size arrives (set on thread 0, cleared on any thread).
  std::atomic<bool> m_downloadResumeWhenSized{false};
  void ReqeustDownloadSizeEvent();
  void _resetDownloadProgress();
  void _resetDecompressProgress();
  void _onRunComplete();
  // Whose a report is, by the run it names (see the listener above).
  bool _reportIsMainRun(RunId run, const char* report) const;
  bool _reportIsCards(RunId run, const char* report) const;
  // The reports' work once they are taken as the current run's.
  void _onUpdateDetected(bool needUpdate, uint64_t size);
  // server: why the download server could not be read, when the run failed for its manifest.
  void _onDownloadFailed(PublicInfo::DOWNLOAD_RETURN_TYPE code, const CString& text,
                         ManifestFault server = ManifestFault::kNone);
  void _onPreDownloadPaused();
  // What the interrupted download of game state kGameResumable was.
  RunKind _interruptedRunKind() const;
  // An unsaved settings change (CacheFile::SetUnsavedChangeListener), told only the first time in a run:
  // every later change fails the same way (thread 0).
  void _noticeSettingsUnsaved(const std::u16string& path);
  // Sends the settings notices held so far (the reset, an unsaved change) once the page has loaded (thread 0).
  void _sendSettingsNotices();
  void _onRunCompleteOnMainThread();

  // Bytes this run has to download, as the listener last heard it (worker threads, thread 0).
  std::atomic<uint64_t> m_runTotalBytes{0};
  mainwnd::RunEndHandshake m_runEnd;  // how a run's end reaches the page's polls
  std::atomic<bool> m_transfersFinished{false};
  mainwnd::TransferError m_downloadError;  // a PublicInfo::DOWNLOAD_RETURN_TYPE and its text
  std::chrono::steady_clock::time_point m_extractPauseTime{};  // guarded by m_extractPauseMutex
  std::mutex m_extractPauseMutex;                              // guards m_extractPauseTime
  ProgressNotifier m_progressPoints;                           // thread 0
  bool m_downloadStarting = false;                             // thread 0: waiting for an idle engine
  std::atomic<bool> m_folderPickerOpen{false};                 // a picker is open; a second is not opened
  std::atomic<int64_t> m_idleEngineWaitLimitMs{10000};
  // How often a start that waits for the engine or for a check holding the folder looks again.
  static constexpr std::chrono::milliseconds kIdlePollInterval{16};

  // --- pre-download, package install, repair, game start, uninstall, self-update, probe, crash dump ---
 public:
  // pre-download and package install (thread 0)
  void GetPreDownloadInfo(const std::string& params, Reply reply);
  void PreDownloadStart(const std::string& params, Reply reply);
  void StopPreDownload(const std::string& params, Reply reply);
  void RestartPreDownload(const std::string& params, Reply reply);
  void PreDownloadVelocity(const std::string& params, Reply reply);
  void PreExtractVelocity(const std::string& params, Reply reply);
  void StopPreDownloadInstall(const std::string& params, Reply reply);
  void RestartPreDownloadInstall(const std::string& params, Reply reply);
  // GameInstall::IObserver (the installer's worker thread)
  void InstallComplete(bool success, CString message) override;
  void OnInstallProgress(int64_t done, int64_t total, int64_t speed, int32_t remaining) override;
  void OnInstallPhase(int phase, uint64_t done, uint64_t total) override;
  // repair and verification (thread 0)
  void FixGameStart(const std::string& params, Reply reply);
  void VerifyGameStart(const std::string& params, Reply reply);
  void GetFixGameInfo(const std::string& params, Reply reply);
  // game start and update (thread 0). "UpdateGame" never ends a running game unless its argument holds
  // {"end_running_game": true}, which the page sends once the user agreed that unsaved progress is lost.
  void UpdateGame(const std::string& params, Reply reply);
  void UpdateGameCheck(const std::string& params, Reply reply);
  // uninstall (thread 0)
  void UninstallGame(const std::string& params, Reply reply);
  // launcher self-update (thread 0)
  void CheckUpdateLauncher(const std::string& params, Reply reply);
  void UpdateLauncher(const std::string& params, Reply reply);

  // Tests: the process end after a successful updater start (default: _exit(0)).
  void SetProcessExitForTest(std::function<void(int)> exit) { m_processExit = std::move(exit); }
  bool GameRunningForTest() const { return m_gameRunning.load(); }
  int RepairStatusForTest() const { return m_repairRun.Read().status; }
  int PreDownloadStatusForTest() const { return m_preDownload.status(); }
  // Thread 0, the test's stand-in for a page load: the pre-download record and the probe.
  void CanAccessInternetForTest() { _canAccessInternet(); }
  // Returns once no probe runs; its result is then posted to thread 0.
  void WaitConnectivityProbeForTest() { m_probe.Wait(); }
  void UploadCrashDumpForTest() { _uploadCrashDump(); }
  void WaitCrashDumpUploadForTest();
  void UpdateLauncherExeForTest(const std::u16string& target, const std::u16string& source) {
    _updateLauncherExe(target, source);
  }
  // Tests: called on the installer's worker thread with each phase report of the package install (the
  // installer, then the report's phase and counts); set while no package install runs.
  using InstallPhaseProbe = std::function<void(GameInstall& installer, int phase, uint64_t done, uint64_t total)>;
  void SetInstallPhaseProbeForTest(InstallPhaseProbe probe) { m_installPhaseProbe = std::move(probe); }
  // Called with each notification as it is delivered to the page, on thread 0; set it there.
  using NotificationProbe = std::function<void(NOTIFY_TYPE type)>;
  void SetNotificationProbeForTest(NotificationProbe probe) { m_notificationProbe = std::move(probe); }

 private:
  // A version entry of the page configuration that offers a pre-download ("preStatus" 1): its CDN list
  // and version become the pre-download record. Any thread that analyses a configuration.
  static bool IsPreDownloadEntry(const Json::Value& element);
  void _preDownloadVersionAnalysis(const Json::Value& versions);
  // resume: a retry after a failure; the check's size report starts the download from the bytes on disk.
  resources::RunStart _runPreDownloadCheck(bool resume = false);
  // The sizing asked for while a check for updates holds the folder begins once the check lets it go, or at
  // the deadline, when the manager refuses it as any start it finds the folder held for.
  void _sizePreDownloadAfterTheCheck(bool resume, std::chrono::steady_clock::time_point deadline);
  resources::RunStart _beginPreDownloadCheck(bool resume);
  // The offered version's packages are all downloaded already: the card is told so without a run.
  bool _tellPreDownloadComplete();
  resources::RunStart _startPreDownloadTransfer();
  void _onInstallCompleteOnMainThread(bool success, const CString& message);
  // Why the last package install gave its pre-download up; the page's install poll says so until the next
  // install, and the normal update is offered.
  enum class PackageDrop : int {
    kNone,
    kDamaged,          // a package failed its own check and the pre-download is gone
    kNoneFound,        // the game folder held no packages to install
    kRecordsNotWhole,  // its records cannot install the version whole; they go with the update
  };
  void _onPackageDropped(PackageDrop why);
  void _beginRepairRun(mainwnd::RepairKind kind);
  void _tellPageRefreshedConfig(const std::string& body);
  // A pre-download is transferring: the tick measures its speed as it does a game download's.
  bool _preDownloadTransferring() const;
  void _runRepair(const char* logLine);
  // Keeps why the download server could not be read (kNone: it was); true when that changed what the page
  // is told with the game state.
  bool _noteDownloadServer(ManifestFault fault);
  // Whether a configuration read again is applied once more, and the game checked again with its download
  // server: while the last one could not be read and nothing runs. Thread 0.
  bool _asksDownloadServerAgain() const;
  // A CDN manifest could not be read by the install, update or start check.
  void _onManifestFailed(const ManifestFailedInfo* info);
  // A run found the installed list damaged and ended before asking the CDN.
  void _onInstalledListDamaged();
  void _resetStartProgress();
  void _onStartConfigAnswer(int code, const std::string& body);
  // A game start whose configuration request failed: no update check can run, and the game starts as it is
  // installed once its files are as the installed list says; the look runs off thread 0. Thread 0.
  void _startWithoutPlatform();
  void _onInstalledFilesLooked(const resources::InstalledFilesLook& look);
  void _onUpdateCheckAnswer(int code, const std::string& body);
  void _launchGame(bool withParameters);
  // A game client of the configured name that runs while this window watches none becomes the watched game
  // and the page hears that it runs; true when it did. Thread 0.
  bool _followRunningGame();
  // The user agreed to lose the running game to start it again: its processes are ended and the watch
  // forgets it. False while a start still waits for its check, or when the game did not end. Thread 0.
  bool _endRunningGame();
  void _handleGameStartFailure(uint32_t error, const std::u16string& path);
  void _onUninstallFinished(bool ok);
  void _startUninstallProgress();
  void _scheduleUninstallProgress(uint64_t run);
  void _updateLauncher(const std::string& location);
  void _updateLauncherExe(const std::u16string& target, const std::u16string& source);
  void _uploadCrashDump();
  // What a message for the user (notification type 10) tells of, sent as its "about" so that the page tells
  // the failure as what it is.
  enum class UserMessageAbout { kGameStart, kLauncherUpdate };
  void _notifyUserMessage(UserMessageAbout about, const std::string& titleKey, const std::string& contentKey,
                          const std::string& detail);

  mainwnd::PreDownloadRun m_preDownload;  // the card's offer and run
  // What the disk holds of the installed game: counted by the thread that ends a run, read by GetGameInfo.
  mainwnd::InstalledDiskSize m_diskSize;
  // Why the last package install gave its pre-download up, until the next install.
  std::atomic<PackageDrop> m_packageDropped{PackageDrop::kNone};
  // The installer's own speed and time left (its worker writes, the page's polls read).
  std::atomic<int64_t> m_installSpeed{0};
  std::atomic<int32_t> m_installRemaining{0};

  mainwnd::RepairRun m_repairRun;  // the repair or verification the page polls
  // The last install check found nothing installed, yet files of the CDN manifest in the game folder.
  std::atomic<bool> m_gameFilesLeft{false};

  // game start and watch (thread 0, the browser UI thread's tick and download threads)
  std::atomic<bool> m_gameRunning{false};
  std::atomic<int> m_graceTicks{0};
  std::atomic<bool> m_showToast{true};
  // guards m_watchedProcessName, m_gameLaunched, and the changes of m_gameRunning and m_graceTicks that
  // go with them
  std::mutex m_watchMutex;
  std::u16string m_watchedProcessName;   // the name the tick looks for, set where a start begins
  // A game runs that the watch follows (this window started it, or found it running) and that has not
  // been seen ending yet.
  bool m_gameLaunched = false;

  mainwnd::ConnectivityProbeRunner m_probe;  // one probe at a time; a running one is waited for at the end
  mainwnd::InstalledFilesCheck m_installedFilesCheck;  // the look behind a start without the platform
  std::function<void(int)> m_processExit;  // set before the window is used
  std::thread m_crashUploadThread;         // started and joined on the browser UI thread

  // What holds the game folder now; a start (of a download, package install, repair, verification,
  // pre-download, game start, update check or uninstall) finds it busy while it is not kNone. Any thread.
  mainwnd::GameHolder _gameHolder();
  // What holds the folder besides the manager's runs: an uninstall, a package install, an update check
  // whose configuration is on its way; kNone for none of them.
  mainwnd::GameHolder _holderBesideRuns();
  // The manager's run of that RunMode, as the page names it.
  mainwnd::GameHolder _holderOfRun(int mode);
  // What held the folder when the manager refused a start as busy: never kNone.
  mainwnd::GameHolder _holderOfRefusal(const resources::RunStart& refusal);
  // Answers a start with {"message": "busy", "busy": what} and true while the game folder is held; the start
  // then changes nothing. A download continues the run the check of the game files prepared: it waits for
  // that check (afterDownloadCheck) as it waits for the engine. Thread 0.
  bool _refuseWhileHeld(const Reply& reply, bool afterDownloadCheck = false);
  // Answers {"message": "busy", "busy": what holds the folder}. Thread 0.
  static void _replyBusy(const Reply& reply, mainwnd::GameHolder holder);
  // The run the card's pre-download waits for: one that holds the game folder, or rests paused or parked for
  // the user, and is not the pre-download's own; kNone while the card's press may reach its run. Thread 0.
  mainwnd::GameHolder _preDownloadWaitsFor();
  // Answers busy and true while the pre-download waits for another run: a check, start or resume of the card
  // would end or resume that run. Thread 0.
  bool _refuseWhilePreDownloadWaits(const Reply& reply);
  // The platform names the card's version as the version to have: the card offers nothing more for it, and
  // the update uses or removes what was kept. Thread 0.
  bool _preDownloadReleased() const;
  // A configuration released the version of a paused or failed pre-download: the card forgets it. Thread 0.
  void _forgetReleasedPreDownload();
  void _tellPageBusy(int mode, mainwnd::GameHolder holder);
  // A refused repair or verification ends as refused (the poll says what holds the folder), a refused
  // pre-download leaves the pre-download idle.
  void _onRepairRefusedBusy(mainwnd::GameHolder holder);
  void _onPreDownloadRefusedBusy();
  // Ends the manager's run of a pre-download that is still paused: the packages stay on disk, and Resume
  // goes on from them in a new run. Returns once the run has let the folder go (or could not). Thread 0.
  void _endPausedPreDownload();
  // The game, or the pre-download's packages, are gone: nothing is left to resume, and the page hears that
  // the card's offer ended. Any thread.
  void _forgetEndedPreDownload();
  // After an install run or a package install, which remove an unfinished pre-download once they installed a
  // version of their own. Thread 0.
  void _forgetPreDownloadAnUpdateEnded(bool packagesInstalled = false);
  // The game folder changed: the pre-download of the folder left ends there, its packages stay in it.
  // Thread 0.
  void _endPreDownloadOfFolderLeft();
  // Whether the game folder holds an installed game (its installed list) for a pre-download to build on;
  // with none, nothing is pre-downloaded into it. Any thread.
  bool _holdsGameToPreDownloadFor();
  // Answers fail, ends the card's offer and returns true when the folder holds no installed game. Thread 0.
  bool _refuseWithoutInstalledGame(const Reply& reply);
  // mainwnd::GameHolder that refused the last package install; kNone once another starts.
  std::atomic<int> m_packageRefusedBy{0};
  // The file of the user's, named like a record the install needs, that refused the last package install;
  // empty once another starts. Thread 0.
  std::string m_packageUsersFile;
  // The last package install was stopped by a full disk; false once another starts. Thread 0.
  bool m_packageNoSpace = false;
  // The page configuration request of an update check (the menu's or a game start's) is on its way, or, for a
  // start it failed, the look at the installed files that stands in for the check runs; the check's run holds
  // the game folder once the answer has come. Thread 0.
  std::atomic<bool> m_checkRequestPending{false};
  // Runs start, which asks the manager for a run; answers the start as busy, true, when the manager refused
  // it so. Thread 0.
  bool _refusedWhileStarting(const std::function<resources::RunStart()>& start, const Reply& reply);
  // The uninstall whose progress the ticks send: whether one runs and which (thread 0).
  bool m_uninstallRuns = false;
  uint64_t m_uninstallRun = 0;

  InstallPhaseProbe m_installPhaseProbe;  // tests only; read by the installer's worker thread
  NotificationProbe m_notificationProbe;  // tests only; thread 0

  // Workers last: they are ended first when the window goes, while everything their reports touch exists.
  GameInstall m_gameInstall;
  CUninstallGame m_uninstall;
};
