// Launcher self-update: the version check's result reaches the page as notification type 7.
#include "mainwnd/main_wnd.h"
#include "toolkit/framework_thread.h"

void MainWnd::IsNeedUpdate(services::LauncherVerCheck::CHECK_RET result, std::vector<std::string> updateMsg) {
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this, result, lines = std::move(updateMsg)] {
                                     Json::Value data(Json::objectValue);
                                     data["ret"] = static_cast<int>(result);
                                     data["info"] = Json::Value(Json::arrayValue);
                                     for (const std::string& line : lines) data["info"].append(line);
                                     NotifyWeb(NOTIFY_LAUNCHER_VERSION, data);
                                   }));
}
