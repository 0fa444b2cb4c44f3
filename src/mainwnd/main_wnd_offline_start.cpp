// A game start whose configuration request failed (the platform out of reach): no update check can run, so
// the game starts as it is installed, once its files are on disk as the installed list says (present, of
// their size), as the check with the platform would have found them. With files missing, or the list damaged,
// it is not started: the page hears how many files are missing, and offers the connection the repair needs.
#include "base/text.h"
#include "core/log.h"
#include "mainwnd/main_wnd.h"
#include "toolkit/framework_thread.h"

void MainWnd::_startWithoutPlatform() {
  // Until the look has ended the start holds the game folder as its check would (m_checkRequestPending).
  auto looked = ToWeakCallback([this](const resources::InstalledFilesLook& look) { _onInstalledFilesLooked(look); });
  // One look runs already (a start a run's end took, then pressed again): its result serves this start.
  if (!m_installedFilesCheck.Start(_getGameRootPath(), [looked](const resources::InstalledFilesLook& look) {
        toolkit::ThreadManager::PostTask(toolkit::kThreadMain, [looked, look] { looked(look); });
      }))
    LOG(INFO) << "the installed files are being looked at already";
}

void MainWnd::_onInstalledFilesLooked(const resources::InstalledFilesLook& look) {
  m_checkRequestPending = false;
  // A start that ended meanwhile (the end of a run took it) starts nothing.
  if (m_checkPurpose.End() != mainwnd::kCheckPurposeGameStart) return;
  const bool listDamaged = look.list == resources::InstalledListKind::kDamaged;
  if (!listDamaged && look.missing == 0) {
    _launchGame(false);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_watchMutex);
    m_gameRunning = false;
    m_graceTicks = 0;
  }
  _resetStartProgress();
  if (listDamaged) {
    LOG(WARNING) << "game not started without the platform: the installed list is damaged";
  } else {
    LOG(WARNING) << "game not started without the platform: " << look.missing
                 << " files of the installed list are missing or of another size";
  }
  Json::Value data(Json::objectValue);
  data["game_state"] = mainwnd::kGameOfflineFilesMissing;
  if (listDamaged) {
    data["installed_list_damaged"] = true;
  } else {
    data["missing_files"] = Json::UInt64(look.missing);
  }
  NotifyWeb(NOTIFY_GAME_STATE, data);
}
