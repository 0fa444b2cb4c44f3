// The main button and the game client: "UpdateGame" starts the game after an update check, installs a
// pre-downloaded package or starts the download; "UpdateGameCheck" only checks; the tick watches the game
// process by its file name and tells the page when it has ended.
//
// The game client is started from an argument vector in its own process group, never through a shell, and
// only when the configured process name is a plain file name. A game client that already runs is never
// ended by surprise: it becomes the running game (the page shows it, the watch reports its end), and only
// a start the user agreed to after being told that unsaved progress is lost ends it first.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "base/json_text.h"
#include "base/text.h"
#include "core/cache_file.h"
#include "core/log.h"
#include "core/process_utils.h"
#include "mainwnd/game_command.h"
#include "resources/root_version.h"
#include "resources/folder_predownload.h"
#include "resources/game_root.h"
#include "mainwnd/main_wnd.h"
#include "mainwnd/page_argument.h"
#include "platform/process.h"
#include "platform/registry_store.h"
#include "services/dot_manager.h"
#include "services/launcher_config_request.h"
#include "services/vqk_manager.h"
#include "toolkit/framework_thread.h"
#include "toolkit/language.h"

namespace {

constexpr int kGraceTicks = 15;
// A game found running needs no grace: the next tick looks for it.
constexpr int kWatchAtOnce = -1;
// How long the user's "end the game and start again" waits for the game's processes to go.
constexpr std::chrono::seconds kGameEndLimit{3};
constexpr std::chrono::milliseconds kGameEndPoll{20};
// The page's consent to end the running game before a start.
constexpr char kEndRunningGameMember[] = "end_running_game";
constexpr int kHttpOk = 200;
constexpr size_t kRegistryTextUnits = 255;  // the longest text the launcher's value buffer holds

// Leftovers of an earlier game session that would hold the game's files.
const char16_t* const kLeftoverProcesses[] = {u"VorloClient-Win64-Shipping.exe", u"EpicWebHelper.exe"};

void ReportDot(const std::string& name, const std::map<std::string, std::string>& properties) {
  services::DotManager& dots = services::DotManager::GetInstance();
  dots.Report(dots.BuildEvent(name, MapToJsonText(properties)));
}

// One text value of the launcher's registry key: "0" when the key cannot be opened, empty when the value
// is missing, at most the units its buffer holds.
std::u16string ReadLauncherRegistryString(const std::u16string& name) {
  std::u16string value;
  const platform::RegistryStore::Status status =
      platform::RegistryStore::CurrentUser().GetString(kLauncherRegistryKey, name, &value);
  if (status == platform::RegistryStore::Status::kKeyMissing || status == platform::RegistryStore::Status::kIoError)
    return u"0";
  if (status != platform::RegistryStore::Status::kOk) return {};
  value = value.substr(0, value.find(u'\0'));
  if (value.size() > kRegistryTextUnits) value.resize(kRegistryTextUnits);
  return value;
}

// Installed files carry no mode from the manifest: the game client gets the execute bits of its read bits.
void MakeExecutable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) != 0) return;
  const mode_t exec = (info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2;
  if (::chmod(path.c_str(), info.st_mode | exec) != 0) LOG(WARNING) << "the game client could not be made executable";
}

// Ends every one of the user's processes of this name; false when some still run after the limit.
bool EndProcessesNamed(const std::u16string& name) {
  const auto deadline = std::chrono::steady_clock::now() + kGameEndLimit;
  while (IsProcessRunning(name)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    KillProcessByName(name);
    std::this_thread::sleep_for(kGameEndPoll);
  }
  return true;
}

}  // namespace

void MainWnd::_gameVersionCompare() {
  // The version the game folder holds, never the one the launcher last installed into another folder, as the
  // runs found it: a large game's list is megabytes, never read here. Until a run has read it, the check
  // that runs judges the folder (_takeFolderJudgement), and the comparison waits for its end.
  const std::optional<std::u16string> held = resources::RootVersion(_getGameRootPath()).Version();
  if (!held) {
    LOG(INFO) << "the game folder's version is not known yet";
    return;
  }
  const std::string installed = Utf16ToUtf8(*held);
  m_sameVersion = !installed.empty() && installed == m_gameVersion ? 1 : 0;
  LOG(INFO) << "same game version = " << m_sameVersion.load();
}

void MainWnd::_takeFolderJudgement() {
  const std::optional<resources::FolderHolds> holds = CResourceManager::GetInstance()->FolderHoldsFound();
  if (!holds) return;
  // Files that differ from the folder's own list are damage (the repair); a list of another version is an
  // update, whatever version the settings name.
  m_sameVersion = *holds == resources::FolderHolds::kAnotherVersion ? 0 : 1;
  LOG(INFO) << "the game folder holds " << (m_sameVersion.load() ? "the configured version" : "another version");
}

void MainWnd::_resetStartProgress() {
  m_speed.downloaded = 0;
  m_speed.SetLastSampled(0);
  m_speed.current = 0;
  m_speed.total = 0;
  m_runEnd.Forget();
  _resetDownloadProgress();
}

void MainWnd::UpdateGame(const std::string& params, Reply reply) {
  LOG(INFO) << "UpdateGame info:" << params;
  // The road the press took: the game start, or (named, so that the page tells the run as what it is) the
  // install of the pre-downloaded packages or a download.
  enum class Road { kGameStart, kPackageInstall, kDownload };
  auto answer = [](bool running, Road road = Road::kGameStart) {
    Json::Value object(Json::objectValue);
    object["message"] = "success";
    object["game_running"] = running;
    if (road != Road::kGameStart) object["package_install"] = road == Road::kPackageInstall;
    return mainwnd::ObjectReply(object);
  };
  bool endRunningGame = false;
  Json::Value argument;
  if (mainwnd::ParsePageArgument(params, &argument))
    mainwnd::BoolMember(argument, kEndRunningGameMember, &endRunningGame);
  if (endRunningGame) {
    if (!_endRunningGame()) {
      reply(false, answer(true));
      return;
    }
  } else if (m_gameRunning.load() || _followRunningGame()) {
    reply(false, answer(true));
    return;
  }
  if (_refuseWhileHeld(reply, true)) return;
  // Helpers of an earlier game session go only now that no game runs.
  for (const char16_t* name : kLeftoverProcesses) KillProcessByName(name);
  const std::u16string root = _getGameRootPath();
  m_gameRunning = false;

  const int state = m_gameState.load();
  if (state == mainwnd::kGameInstalled || state == mainwnd::kGameManifestUnavailable) {
    _resetStartProgress();
    CResourceManager::GetInstance()->ResetPreparation();
    // The start waits for its check; the watch begins only with a game (_launchGame), however long that takes.
    m_gameRunning = true;
    m_checkPurpose.Begin(mainwnd::kCheckPurposeGameStart);
    m_checkRequestPending = true;
    {
      std::lock_guard<std::mutex> lock(m_watchMutex);
      m_watchedProcessName = m_gameProcessName;
    }
    const std::string body = _buildPageConfigRequestBody();
    LOG(INFO) << "pc/launcher/config/page request" << body;
    // The answer changes the page configuration, which belongs to thread 0.
    ConfigRequest().Post(body, ToWeakCallback([this](int code, const std::string& text) {
                           toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this, code, text] {
                                                              _onStartConfigAnswer(code, text);
                                                            }));
                         }));
    reply(false, answer(true));
    return;
  }
  // Only packages this folder holds are installed; without them the update is downloaded as any other.
  const std::u16string preDownloaded = resources::PreDownloadedVersionIn(root);
  if (!preDownloaded.empty() && preDownloaded == Utf8ToUtf16(m_gameVersion)) {
    if (!IsAllowedGameRoot(root)) {
      LOG(WARNING) << "package install refused, the game root may not hold a game: " << root;
      reply(false, answer(false, Road::kPackageInstall));
      return;
    }
    m_runEnd.Forget();
    // Until the install's first report its polls show its own figures, not those of an earlier run.
    m_speed.current = 0;
    m_speed.total = 0;
    m_installSpeed = 0;
    m_installRemaining = 0;
    m_packageDropped = PackageDrop::kNone;
    m_packageRefusedBy = static_cast<int>(mainwnd::GameHolder::kNone);
    m_packageUsersFile.clear();
    m_packageNoSpace = false;
    _recallPackagePaces();
    // The check behind Play read the whole next version to find the update and waits with it; the
    // packages bring that version, so those lists would only stay behind.
    CResourceManager::GetInstance()->ReleaseIdleRunData();
    m_gameInstall.SetObserver(this);
    m_gameInstall.StartInstall(root);
    m_downloadStatus = mainwnd::kDownloadRunning;
    reply(false, answer(false, Road::kPackageInstall));
    return;
  }
  if (m_downloadStatus.load() == mainwnd::kDownloadIdle) {
    // The download answers once the engine has taken the run (or could not): its refusal reaches the page.
    _startGameDownload([reply, answer](bool error, const std::string& text) {
      if (error || mainwnd::IsBusyReply(text)) {
        reply(error, text);
        return;
      }
      ReportDot("game_download_start", {{"download_game ", "1"}});
      Json::Value none(Json::objectValue);
      services::VqkManager::GetInstance().UploadTrack("game_download_start", none);
      reply(false, answer(false, Road::kDownload));
    });
    return;
  }
  reply(false, answer(false));  // nothing started: a download or package install goes on
}

// The check that follows may find a newer version: the page names it from the configuration it was told last.
// The menu's check reads and compares the same lists, and is waited for as long.
void MainWnd::_tellStartCheckProgress() {
  if (!m_checkPurpose.RunsFor(mainwnd::kCheckPurposeGameStart) && !m_checkPurpose.RunsFor(mainwnd::kCheckPurposeMenu))
    return;
  const resources::RunPreparation::Snapshot prep = CResourceManager::GetInstance()->Preparation();
  // A list that arrives slowly holds the count of entries still: its bytes are what moves meanwhile.
  CCDNResourceDownloader* downloader = CCDNResourceDownloader::GetInstance();
  const std::optional<uint64_t> listBytes = downloader ? downloader->ListBytesArriving() : std::nullopt;
  if (prep.step == resources::RunPreparation::Step::kIdle && !listBytes) return;
  // While a list arrives the check reads, also before its own list or after a comparison ("diff.json").
  const bool reading = listBytes || prep.step == resources::RunPreparation::Step::kReadingLists;
  // The reading moves by the bytes of its lists.
  const resources::RunPreparation::ListsRead read =
      reading ? resources::RunPreparation::ReadOfAll(prep, listBytes, downloader ? downloader->ListBytesAnnounced() : 0)
              : resources::RunPreparation::ListsRead{};
  if (prep.step == m_startCheckTold.step && prep.done == m_startCheckTold.done && prep.total == m_startCheckTold.total &&
      listBytes == m_startCheckListTold && read.done == m_startCheckReadTold.first &&
      read.total == m_startCheckReadTold.second)
    return;
  m_startCheckTold = prep;
  m_startCheckListTold = listBytes;
  m_startCheckReadTold = {read.done, read.total};
  Json::Value data(Json::objectValue);
  data["phase"] = resources::RunPreparation::StepName(reading ? resources::RunPreparation::Step::kReadingLists
                                                               : prep.step);
  data["count_done"] = Json::UInt64(prep.done);
  data["count_total"] = Json::UInt64(prep.total);
  if (listBytes) data["list_bytes"] = Json::UInt64(*listBytes);
  if (reading) {
    data["read_bytes"] = Json::UInt64(read.done);
    data["read_total"] = Json::UInt64(read.total);
  }
  NotifyWeb(NOTIFY_START_CHECK_PROGRESS, data);
}

void MainWnd::_tellPageRefreshedConfig(const std::string& body) {
  Json::Value answer;
  if (!ParseJsonText(body, &answer) || !answer.isObject() || !answer["code"].isInt() || answer["code"].asInt() != 0)
    return;
  NotifyWeb(NOTIFY_PAGE_CONFIG, answer);
}

void MainWnd::_onStartConfigAnswer(int code, const std::string& body) {
  LOG(INFO) << "pc/launcher/config/page response";
  if (code != kHttpOk) {
    LOG(INFO) << "pc/launcher/config/page request failed, code=" << code;
    _startWithoutPlatform();
    return;
  }
  m_checkRequestPending = false;
  _configInfoAnalysis(Utf8ToUtf16(body));
  _tellPageRefreshedConfig(body);
  LOG(INFO) << "version= " << m_gameVersion;
  CResourceManager* manager = CResourceManager::GetInstance();
  manager->m_observer = this;
  manager->StartUpdate(m_cdnList, CResourceManager::kModeUpdate);
}

void MainWnd::DetectUpdatesRet(RunId run, bool needUpdate, uint64_t size) {
  if (!_reportIsMainRun(run, "update check result")) return;
  _takeFolderJudgement();
  _onUpdateDetected(needUpdate, size);
}

void MainWnd::_onUpdateDetected(bool needUpdate, uint64_t size) {
  // The check has answered: what it was for ends with it, so a later check (the install check after an
  // uninstall, say) starts nothing.
  _onUpdateCheckResult(m_checkPurpose.End() == mainwnd::kCheckPurposeGameStart, needUpdate, size);
}

void MainWnd::_onUpdateCheckResult(bool forStart, bool needUpdate, uint64_t size, bool listDamaged) {
  if (forStart && !needUpdate) {
    // The command is built from thread 0's page configuration.
    toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this] {
                                       if (m_gameProcessName.empty()) return;
                                       _launchGame(true);
                                     }));
    return;
  }
  bool repairCase = false;
  if (forStart) {
    _resetStartProgress();
    m_gameRunning = false;
    m_graceTicks = 0;
    repairCase = listDamaged || m_sameVersion.load() != 0;
    m_gameState = repairCase ? mainwnd::kGameFilesDamaged : mainwnd::kGameNeedsDownload;
    LOG(INFO) << "[MainWnd] start game resource check result=" << (repairCase ? "repair" : "update")
              << " need_update=" << needUpdate << " same_version=" << m_sameVersion.load() << " total_size=" << size;
    InitDataWeb(size);
  }
  if (!forStart) {
    // A check that read the manifest after one that could not: the game is ready again, and the page no
    // longer tells of the download server.
    int unavailable = mainwnd::kGameManifestUnavailable;
    const bool ready = !needUpdate && m_gameState.compare_exchange_strong(unavailable, mainwnd::kGameInstalled);
    if (ready || m_downloadServerTold.load() != m_downloadServerFault.load()) InitDataWeb(size);
  }
  Json::Value data(Json::objectValue);
  data["ret"] = repairCase ? false : needUpdate;
  data["show_toast"] = repairCase ? false : m_showToast.load();
  NotifyWeb(NOTIFY_UPDATE_CHECK, data);
}

void MainWnd::_launchGame(bool withParameters) {
  mainwnd::GameCommandInput input;
  input.root = _getGameRootPath();
  input.process_name = m_gameProcessName;
  input.extras = withParameters;
  if (withParameters) {
    input.launch_params = m_launchParams;
    input.dx = CacheFile::ReadDxVersion();
    input.click_id = ReadLauncherRegistryString(u"clickid");
  }
  const mainwnd::GameCommand command = mainwnd::BuildGameCommand(input);
  {
    std::lock_guard<std::mutex> lock(m_watchMutex);
    m_watchedProcessName = m_gameProcessName;
  }
  LOG(INFO) << "running game:" << command.Text();

  int error = 0;
  if (!mainwnd::IsPlainFileName(m_gameProcessName)) {
    LOG(WARNING) << "the game process name is not a plain file name; nothing started";
    error = EINVAL;
  } else {
    std::vector<std::string> argv = {Utf16ToUtf8(command.program)};
    MakeExecutable(argv[0]);
    for (const std::u16string& arg : command.args) argv.push_back(Utf16ToUtf8(arg));
    platform::SpawnOptions options;
    options.working_folder = Utf16ToUtf8(mainwnd::GameFolder(input.root));
    options.new_process_group = true;
    pid_t pid = 0;
    if (platform::SpawnProcess(argv, options, &pid, &error)) {
      platform::ReapInBackground(pid);
      error = 0;
    } else if (error == 0) {
      error = ENOENT;
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_watchMutex);
    m_gameLaunched = error == 0;
    m_gameRunning = error == 0;
    m_graceTicks = kGraceTicks;
  }
  LOG(INFO) << "running game status: " << m_gameRunning.load();
  if (error == 0) {
    // The page shows "starting" until it hears that the game runs.
    NotifyWeb(NOTIFY_GAME_STARTED, Json::Value());
    toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this] { WndMinimize(); }));
    ReportDot("start_game_success", {{"start_game ", "success"}});
    return;
  }
  _notifyUserMessage(UserMessageAbout::kGameStart, "_COMMON_TIP_TITLE", "_GAME_START_FAILED",
                     Utf16ToUtf8(command.Text()));
  _handleGameStartFailure(static_cast<uint32_t>(error), command.Text());
}

bool MainWnd::_followRunningGame() {
  const std::u16string name = m_gameProcessName;
  if (!mainwnd::IsPlainFileName(name) || !IsProcessRunning(name)) return false;
  {
    std::lock_guard<std::mutex> lock(m_watchMutex);
    if (m_gameRunning.load()) return false;
    m_watchedProcessName = name;
    m_gameLaunched = true;
    m_gameRunning = true;
    m_graceTicks = kWatchAtOnce;
  }
  LOG(INFO) << "the game already runs, watching it: " << name;
  NotifyWeb(NOTIFY_GAME_STARTED, Json::Value());
  return true;
}

bool MainWnd::_endRunningGame() {
  {
    std::lock_guard<std::mutex> lock(m_watchMutex);
    if (m_gameRunning.load() && !m_gameLaunched) return false;  // a start waits for its check: nothing to end
    // The end the user asked for is no end to report: the start that follows takes the game's place.
    m_gameLaunched = false;
    m_gameRunning = false;
    m_graceTicks = 0;
  }
  const std::u16string name = m_gameProcessName;
  if (!mainwnd::IsPlainFileName(name)) return true;
  LOG(INFO) << "ending the running game to start it again, as the user agreed: " << name;
  if (EndProcessesNamed(name)) return true;
  LOG(WARNING) << "the running game did not end";
  // Gone meanwhile after all: nothing stands in the start's way.
  return !_followRunningGame();
}

void MainWnd::_notifyUserMessage(UserMessageAbout about, const std::string& titleKey, const std::string& contentKey,
                                 const std::string& detail) {
  const std::string language = Utf16ToUtf8(CacheFile::ReadLanguageCache());
  Json::Value data(Json::objectValue);
  data["about"] = about == UserMessageAbout::kLauncherUpdate ? "launcher_update" : "game_start";
  data["title"] = Utf16ToUtf8(toolkit::LanguageTable::GetText(language + titleKey));
  data["content"] = Utf16ToUtf8(toolkit::LanguageTable::GetText(language + contentKey)) + " " + detail;
  NotifyWeb(NOTIFY_USER_MESSAGE, data);
}

void MainWnd::_handleGameStartFailure(uint32_t error, const std::u16string& path) {
  m_gameRunning = false;
  m_graceTicks = 0;
  LOG(INFO) << "running game error: " << error << "error game path: " << path;
  ReportDot("start_game_fail", {{"start_game_error", std::to_string(error)}});
  Json::Value data(Json::objectValue);
  data["error_code"] = Json::UInt(error);
  NotifyWeb(NOTIFY_RUN_ENDED, data);
}

void MainWnd::_listenGameProcess() {
  if (!m_gameRunning.load()) return;
  std::u16string name;
  {
    std::lock_guard<std::mutex> lock(m_watchMutex);
    // A start still waiting for its check has no game to look for yet.
    if (!m_gameLaunched) return;
    name = m_watchedProcessName;
  }
  if (m_graceTicks.load() >= 0) {
    --m_graceTicks;
    return;
  }
  if (IsProcessRunning(name)) return;
  LOG(INFO) << "game over";
  {
    std::lock_guard<std::mutex> lock(m_watchMutex);
    m_gameLaunched = false;
    m_gameRunning = false;
  }
  NotifyWeb(NOTIFY_RUN_ENDED, Json::Value());
}

void MainWnd::UpdateGameCheck(const std::string& params, Reply reply) {
  if (_refuseWhileHeld(reply)) return;
  _resetStartProgress();
  CResourceManager::GetInstance()->ResetPreparation();
  m_checkPurpose.Begin(mainwnd::kCheckPurposeMenu);
  LOG(INFO) << "[MainWnd] UpdateGameCheck";
  Json::Value argument;
  bool showToast = false;
  if (mainwnd::ParsePageArgument(params, &argument) && mainwnd::BoolMember(argument, "show_toast", &showToast))
    m_showToast = showToast;
  m_checkRequestPending = true;
  ConfigRequest().Post(_buildPageConfigRequestBody(), ToWeakCallback([this](int code, const std::string& text) {
                         toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this, code, text] {
                                                            _onUpdateCheckAnswer(code, text);
                                                          }));
                       }));
  reply(false, "{\"message\":\"success\"}\n");
}

void MainWnd::_onUpdateCheckAnswer(int code, const std::string& body) {
  LOG(INFO) << "UpdateGameCheck response";
  m_checkRequestPending = false;
  if (code != kHttpOk) {
    LOG(INFO) << "UpdateGameCheck request failed, code=" << code;
    m_checkPurpose.End();  // no check runs
    // Without the server's answer the latest version is not known: comparing the files with the version
    // configured before would call the game up to date. The page hears that the check failed, and why.
    Json::Value data(Json::objectValue);
    data["ret"] = false;
    data["show_toast"] = m_showToast.load();
    data["error_code"] = code;
    NotifyWeb(NOTIFY_UPDATE_CHECK, data);
    return;
  }
  _configInfoAnalysis(Utf8ToUtf16(body));
  _tellPageRefreshedConfig(body);
  LOG(INFO) << "version= " << m_gameVersion;
  CResourceManager* manager = CResourceManager::GetInstance();
  manager->m_observer = this;
  manager->StartUpdate(m_cdnList, CResourceManager::kModeUpdateCheck);
}
