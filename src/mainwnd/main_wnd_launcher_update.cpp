// Launcher self-update: the page asks for the version check and its result comes back as notification
// type 7; "UpdateLauncher" hands over to the updater beside the executable with the update location of the
// last analysed answer and ends the launcher. A failed hand-off is told to the page, and the launcher goes
// on running.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/text.h"
#include "core/log.h"
#include "mainwnd/main_wnd.h"
#include "mainwnd/updater_files.h"
#include "platform/process.h"
#include "services/event_reporters.h"
#include "toolkit/browser_ui_thread.h"
#include "toolkit/framework_thread.h"

namespace {

constexpr char kSuccessReply[] = "{ \"message\":\"success\"}";
constexpr char kNoLocationReply[] = "{ \"message\":\"url fail\"}";

}  // namespace

void MainWnd::IsNeedUpdate(services::LauncherVerCheck::CHECK_RET result, std::vector<std::string> updateMsg) {
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this, result, lines = std::move(updateMsg)] {
                                     Json::Value data(Json::objectValue);
                                     data["ret"] = static_cast<int>(result);
                                     data["info"] = Json::Value(Json::arrayValue);
                                     for (const std::string& line : lines) data["info"].append(line);
                                     NotifyWeb(NOTIFY_LAUNCHER_VERSION, data);
                                   }));
}

void MainWnd::CheckUpdateLauncher(const std::string&, Reply reply) {
  LOG(INFO) << "[MainWnd] CheckUpdateLauncher ";
  // The version check lives on the browser UI thread.
  toolkit::PostToBrowserUiThread(ToWeakCallback([this] {
    m_verCheck.SetObserver(this);
    m_verCheck.DownLoadVersionFile(false);
  }));
  reply(false, kSuccessReply);
}

void MainWnd::UpdateLauncher(const std::string&, Reply reply) {
  LOG(INFO) << "[MainWnd] UpdateLauncher ";
  toolkit::PostToBrowserUiThread(ToWeakCallback([this, reply] {
    const std::string location = m_verCheck.current().cdn;
    if (location.empty()) {
      reply(true, kNoLocationReply);
      return;
    }
    reply(false, kSuccessReply);
    toolkit::ThreadManager::PostTask(toolkit::kThreadMain,
                                     ToWeakCallback([this, location] { _updateLauncher(location); }));
  }));
}

void MainWnd::_updateLauncher(const std::string& location) {
  const std::u16string package = m_exeFolder + mainwnd::kUpdatePackageFileName;
  if (std::remove(Utf16ToUtf8(package).c_str()) == 0) {
    LOG(INFO) << "delete updater zip before launch updater path=" << package;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    LOG(INFO) << "delete updater zip before launch updater failed error_code=" << errno << " path=" << package;
  }

  // The location goes to the updater as one argument; no shell reads it.
  const std::vector<std::string> argv = {Utf16ToUtf8(m_exeFolder + mainwnd::kUpdaterFileName), location};
  platform::SpawnOptions options;
  options.new_process_group = true;
  pid_t pid = 0;
  int error = 0;
  if (!platform::SpawnProcess(argv, options, &pid, &error)) {
    LOG(INFO) << "CreateProcess Updater.exe error error_code: " << error;
    _notifyUserMessage(UserMessageAbout::kLauncherUpdate, "_COMMON_TIP_TITLE", "_UPDATER_START_FAILED", argv[0]);
    return;
  }
  services::OnlineTimeReporter::GetInstance().SaveOnlineTime();
  if (m_observer) m_observer->RemoveTrayIconForUpdate();
  LOG(INFO) << "updater started, the launcher ends";
  el::Loggers::flushAll();
  if (m_processExit) {
    m_processExit(0);
    return;
  }
  _exit(0);
}

void MainWnd::_updateLauncherExe(const std::u16string& target, const std::u16string& source) {
  int error = 0;
  switch (mainwnd::ReplaceUpdater(target, source, &error)) {
    case mainwnd::UpdaterReplacement::kReplaced:
      return;
    case mainwnd::UpdaterReplacement::kNothingToDo:
      LOG(INFO) << "无需更新";
      return;
    case mainwnd::UpdaterReplacement::kRenameFailed:
      LOG(INFO) << "重命名新文件失败: " << error;
      return;
  }
}
