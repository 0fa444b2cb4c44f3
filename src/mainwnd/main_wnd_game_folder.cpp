// Game folder page functions: the current game root, choosing a new one, adopting an existing
// installation, whether the game client is there, opening a folder, and what the settings know of the
// installed game.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/file_helpers.h"
#include "core/log.h"
#include "mainwnd/game_folder_checks.h"
#include "mainwnd/gtk_folder_picker.h"
#include "mainwnd/main_wnd.h"
#include "mainwnd/page_argument.h"
#include "mainwnd/shell_open.h"
#include "resources/root_version.h"
#include "resources/game_root.h"
#include "resources/install_record.h"
#include "toolkit/browser_ui_thread.h"
#include "toolkit/framework_thread.h"

namespace {

constexpr char16_t kProductFolder[] = u"Ostralin";
constexpr char kSaveFailed[] = "{ \"message\": \"保存新路径失败\" }";
constexpr char kSuccessLower[] = "{ \"message\": \"success\" }";
// Why "OpenFolder" opened nothing; the page tells the user in its language, with the folder.
constexpr char kNotAFolder[] = "not an existing folder";
constexpr char kNoFolderOpener[] = "no folder opener";

// How long an opener that has started may take to say that it cannot open the folder. One that still runs
// then is showing it (a file manager in the foreground).
constexpr std::chrono::milliseconds kFolderOpenerVerdict{3000};

// The user asked for the folder: the reply names it, so it can still be opened by hand.
void AnswerNotOpened(const MainWnd::Reply& reply, const char* why, const std::string& folder) {
  Json::Value object(Json::objectValue);
  object["message"] = why;
  object["path"] = folder;
  reply(true, mainwnd::ObjectReply(object));
}

// What "ManualLocate" answers in "ret".
enum LocateResult : int {
  kLocateNotFound = 0,
  kLocateFound = 1,
  kLocateCancelled = 2,
};

// One picker and folder check of "ManualLocate" at a time.
class ManualLocateState {
 public:
  using Callback = std::function<void(int ret, const std::u16string& picked)>;

  static ManualLocateState& Get() {
    static ManualLocateState state;
    return state;
  }

  // Runs the picker and the check, and calls back exactly once before it returns.
  void PickGameFolder(const std::u16string& processName, const Callback& callback, std::u16string initial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::u16string picked = PickFolderDialog(initial);
    if (picked.empty()) {
      callback(kLocateCancelled, std::u16string());
      return;
    }
    const std::u16string root = mainwnd::InstallationRootOf(picked, processName);
    if (root.empty()) {
      callback(kLocateNotFound, picked);
    } else {
      callback(kLocateFound, root);
    }
  }

 private:
  std::mutex m_mutex;  // held from before the picker opens until the callback has returned
};

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

}  // namespace

using mainwnd::ObjectReply;

bool MainWnd::_adoptGameRoot(const std::u16string& root) {
  if (!IsAllowedGameRoot(root)) {
    LOG(WARNING) << "game root refused (the filesystem root, the home folder or a folder holding it): " << root;
    return false;
  }
  _endFailedRun();
  CResourceManager* manager = CResourceManager::GetInstance();
  // The threads of a run that has already ended (the check that sized an offer) are only leaving: the user's
  // folder waits for them rather than being refused.
  if (manager->GetRunState() == CResourceManager::RunState::kIdle && !manager->EndRun())
    LOG(WARNING) << "the ended run's threads did not leave in time";
  if (manager->TransfersInto(_getGameRootPath())) {
    LOG(WARNING) << "game root not changed while a download still writes into the current one";
    return false;
  }
  manager->SetGameRoot(root);
  return true;
}

bool MainWnd::_refuseFolderChangeWhileHeld(const Reply& reply) {
  const mainwnd::GameHolder holder = _gameHolder();
  if (holder == mainwnd::GameHolder::kNone) return false;
  LOG(WARNING) << "game folder change refused, the game folder is held by: " << mainwnd::GameHolderName(holder);
  _replyBusy(reply, holder);
  return true;
}

void MainWnd::_endFailedRun() {
  CResourceManager* manager = CResourceManager::GetInstance();
  if (manager->GetRunState() != CResourceManager::RunState::kParkedAfterError) return;
  LOG(INFO) << "ending the failed run before the user's next choice";
  if (!manager->EndRun()) LOG(WARNING) << "the failed run did not end in time";
}

void MainWnd::_endWaitingDownload() {
  CResourceManager* manager = CResourceManager::GetInstance();
  const CResourceManager::RunState state = manager->GetRunState();
  if (state != CResourceManager::RunState::kPaused && state != CResourceManager::RunState::kParkedAfterError) return;
  LOG(INFO) << "ending the paused or failed download before the user's next run";
  if (!manager->EndRun()) {
    LOG(WARNING) << "the paused or failed download did not end in time";
    return;
  }
  // Ended, it is no download the page could resume or retry; the next download sizes its work again.
  m_downloadStatus = mainwnd::kDownloadIdle;
  CacheFile::WriteDownloadStatus(mainwnd::kDownloadIdle);
}

void MainWnd::GetGamePath(const std::string&, Reply reply) {
  LOG(INFO) << "[MainWnd] GetGamePath";
  Json::Value object(Json::objectValue);
  object["path"] = Utf16ToUtf8(_getGameRootPath());
  object["message"] = "success";
  reply(false, ObjectReply(object));
}

void MainWnd::SelectFolderDialog(const std::string& params, Reply reply) {
  std::u16string initial;
  Json::Value argument;
  std::string given;
  if (!mainwnd::ParsePageArgument(params, &argument)) {
    LOG(INFO) << "SelectFolderDialog parse error";
  } else if (!mainwnd::StringMember(argument, "initial_path", &given)) {
    LOG(INFO) << "SelectFolderDialog 参数异常";
  } else {
    initial = Utf8ToUtf16(given);
  }
  if (initial.empty()) initial = _getGameRootPath();
  if (_refuseFolderChangeWhileHeld(reply)) return;

  if (m_folderPickerOpen.exchange(true)) {
    LOG(INFO) << "SelectFolderDialog: a folder picker is open already, answered as cancelled";
    _answerSelectFolder(reply, std::u16string());
    return;
  }
  mainwnd::EnsureFolderPicker();
  _runFolderPicker([initial](const PickerDone& done) { done(0, PickFolderDialog(initial)); },
                   [this, reply](int, const std::u16string& picked) { _answerSelectFolder(reply, picked); });
}

void MainWnd::_answerSelectFolder(const Reply& reply, const std::u16string& picked) {
  const std::u16string before = _getGameRootPath();
  // A cancelled picker changes nothing: the answer is the root as it stays. The folder in use picked again
  // is not adopted anew, so a failed run there stays for its retry.
  if (!picked.empty()) {
    // A run that began while the picker was open holds the folder now.
    if (_refuseFolderChangeWhileHeld(reply)) return;
    const std::u16string chosen =
        IsSeparator(picked.back()) ? picked + kProductFolder : picked + u"/" + kProductFolder;
    const bool adopted = chosen == before ? IsAllowedGameRoot(chosen) : _adoptGameRoot(chosen);
    if (!adopted || !CacheFile::WriteJsonValue(u"game_path", chosen)) {
      LOG(INFO) << "保存新路径失败";
      reply(true, kSaveFailed);
      return;
    }
    // The registered folder follows the root: a folder left behind is no game to recover.
    CacheFile::WriteRegisteredGamePath(chosen);
    if (chosen != before) _endPreDownloadOfFolderLeft();
  }
  const std::u16string root = _getGameRootPath();
  Json::Value object(Json::objectValue);
  object["new_path"] = Utf16ToUtf8(root);
  object["path_disk_size"] = Json::UInt64(mainwnd::FreeBytesNear(root));
  object["message"] = "success";
  reply(false, ObjectReply(object));
  // The game state belongs to the old root: check the new one at once, so the page never offers to play
  // (or to repair, which would download the whole game) from a folder that holds no game. A running
  // download keeps its state; its own end reports the new one.
  if (root != before && m_pageConfigApplied && m_downloadStatus == mainwnd::kDownloadIdle) {
    LOG(INFO) << "SelectFolderDialog: game root changed, checking the new one";
    InitGame(m_cdnList);
  }
}

void MainWnd::_runFolderPicker(std::function<void(const PickerDone&)> picker, PickerDone done) {
  PickerDone back = ToWeakCallback([this, done](int ret, const std::u16string& picked) {
    toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this, done, ret, picked] {
                                       m_folderPickerOpen = false;
                                       done(ret, picked);
                                     }));
  });
  // Not bound to the window: closing the window while the picker is open must not wait for the user.
  toolkit::Task task = [picker = std::move(picker), back] { picker(back); };
  if (!toolkit::PostToBrowserUiThread(task)) task();  // no browser UI thread (tools, tests): here
}

void MainWnd::ManualLocate(const std::string&, Reply reply) {
  LOG(INFO) << "[MainWnd] ManualLocate";
  const std::u16string initial = _getGameRootPath();
  if (_refuseFolderChangeWhileHeld(reply)) return;
  if (m_folderPickerOpen.exchange(true)) {
    LOG(INFO) << "ManualLocate: a folder picker is open already, answered as cancelled";
    _answerManualLocate(reply, kLocateCancelled, std::u16string());
    return;
  }
  mainwnd::EnsureFolderPicker();
  _runFolderPicker(
      [name = m_gameProcessName, initial](const PickerDone& done) {
        ManualLocateState::Get().PickGameFolder(name, done, initial);
      },
      [this, reply](int ret, const std::u16string& picked) { _answerManualLocate(reply, ret, picked); });
}

void MainWnd::_answerManualLocate(const Reply& reply, int ret, const std::u16string& picked) {
  // A run that began while the picker was open holds the folder now.
  if (ret == kLocateFound && _refuseFolderChangeWhileHeld(reply)) return;
  const std::u16string before = _getGameRootPath();
  // The filesystem root or the home folder is never adopted, and neither is any folder while a download
  // still writes into the current root: both answer as not found.
  if (ret == kLocateFound && !_adoptGameRoot(picked)) ret = kLocateNotFound;
  Json::Value object(Json::objectValue);
  object["path"] = Utf16ToUtf8(picked);
  object["ret"] = ret;
  reply(false, ObjectReply(object));
  if (ret != kLocateFound) return;

  if (picked != before) _endPreDownloadOfFolderLeft();
  m_gameState = mainwnd::kGameInstalled;
  CacheFile::WriteGamePath(picked);
  CacheFile::WriteRegisteredGamePath(picked);
  // The disk is counted once the size is recorded: the count belongs to the size it was counted with.
  CResourceManager::GetInstance()->RecordInstalledSizeLater(
      ToWeakCallback([this, picked] { m_diskSize.CountLater(picked); }));
  CacheFile::WriteGameInstallTime(TodayDateString());
  LOG(INFO) << "InitDataWeb";
  InitGame(m_cdnList);
}

void MainWnd::CheckGameExe(const std::string&, Reply reply) {
  bool exists = false;
  if (!m_gameProcessName.empty()) {
    const std::string path = Utf16ToUtf8(_getGameRootPath() + u"/game/" + m_gameProcessName);
    struct stat st;
    exists = ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }
  Json::Value object(Json::objectValue);
  object["state_existence"] = exists;
  object["message"] = "success";
  object["preference"] = Utf16ToUtf8(CacheFile::ReadTurnOffPreferences());
  reply(false, ObjectReply(object));
}

void MainWnd::OpenFolder(const std::string& params, Reply reply) {
  std::string folder;
  Json::Value argument;
  if (!mainwnd::ParsePageArgument(params, &argument)) {
    LOG(INFO) << "OpenFolder parse error";
  } else if (!mainwnd::StringMember(argument, "path", &folder)) {
    LOG(INFO) << "OpenFolder 参数异常";
  }
  // Only an existing folder goes to the desktop; a file there would be opened, and so perhaps run.
  if (mainwnd::IsExistingFolder(folder)) {
    // The answer waits for the opener's verdict; it is given on this thread, while the window lives.
    auto answer = ToWeakCallback([reply, folder](bool opened) {
      if (opened) reply(false, kSuccessLower);
      else AnswerNotOpened(reply, kNoFolderOpener, folder);
    });
    mainwnd::OpenFolderWithDesktop(folder, kFolderOpenerVerdict, [answer](bool opened) {
      toolkit::ThreadManager::PostTask(toolkit::kThreadMain, [answer, opened] { answer(opened); });
    });
  } else if (!folder.empty()) {
    LOG(WARNING) << "OpenFolder refused: not an existing folder";
    AnswerNotOpened(reply, kNotAFolder, folder);
  } else {
    reply(false, kSuccessLower);
  }
}

void MainWnd::GetGameInfo(const std::string&, Reply reply) {
  std::u16string installed;
  if (!CacheFile::ReadJsonValue(u"game_install_time", installed)) LOG(INFO) << "read game install time error";
  Json::Value object(Json::objectValue);
  object["message"] = "success";
  // The version the folder holds: a located copy of an older install is that version. One the folder cannot
  // name, and one no run has read yet, is told as the settings tell no version: the page shows none.
  const std::u16string version = resources::RootVersion(_getGameRootPath()).Version().value_or(std::u16string());
  object["version"] = Utf16ToUtf8(version.empty() ? std::u16string(CacheFile::kNoInstalledVersion) : version);
  object["installation_time"] = Utf16ToUtf8(installed);
  object["game_size"] = Json::UInt64(m_diskSize.Known(_getGameRootPath()));
  const std::string text = ObjectReply(object);
  LOG(INFO) << "[MainWnd] GetGameInfo: " << text;
  reply(false, text);
}
