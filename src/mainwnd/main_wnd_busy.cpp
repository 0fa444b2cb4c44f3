// One run holds the game folder at a time. A start that finds it held by another run begins nothing and
// fails at nothing: its answer (or, for a start that had already answered, notification type 13) tells
// the page what holds the folder, no failure is recorded, and the next start goes ahead once that run has
// ended.
#include <functional>
#include <string>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/log.h"
#include "mainwnd/main_wnd.h"
#include "mainwnd/page_argument.h"
#include "resources/game_root_lock.h"

using mainwnd::GameHolder;

GameHolder MainWnd::_holderBesideRuns() {
  // Both take the folder's lock at their start and keep it until their result.
  if (GameRootLock::HeldInProcessBy(GameRootLock::Holder::kUninstall)) return GameHolder::kUninstall;
  if (GameRootLock::HeldInProcessBy(GameRootLock::Holder::kPackageInstall)) return GameHolder::kPackageInstall;
  if (m_checkRequestPending.load()) return GameHolder::kUpdateCheck;
  return GameHolder::kNone;
}

GameHolder MainWnd::_gameHolder() {
  if (const GameHolder beside = _holderBesideRuns(); beside != GameHolder::kNone) return beside;
  // The manager's run that holds the folder, if one does (a paused or parked one does not).
  const std::optional<int> mode = CResourceManager::GetInstance()->ModeHoldingRoot();
  return mode ? _holderOfRun(*mode) : GameHolder::kNone;
}

GameHolder MainWnd::_holderOfRefusal(const resources::RunStart& refusal) {
  if (const GameHolder beside = _holderBesideRuns(); beside != GameHolder::kNone) return beside;
  return refusal.holderMode ? _holderOfRun(*refusal.holderMode) : GameHolder::kOther;
}

GameHolder MainWnd::_holderOfRun(int mode) {
  switch (mode) {
    case CResourceManager::kModeInstall:
      return m_downloadStatus.load() == mainwnd::kDownloadIdle ? GameHolder::kGameCheck : GameHolder::kDownload;
    case CResourceManager::kModeUpdateCheck:
    case CResourceManager::kModeUpdate:
      return GameHolder::kUpdateCheck;
    case CResourceManager::kModeRepair:
      return m_repairRun.IsVerify() ? GameHolder::kVerify : GameHolder::kRepair;
    case CResourceManager::kModePreDownload:
      return GameHolder::kPreDownload;
    default:
      return GameHolder::kOther;
  }
}

namespace {

std::string BusyReply(GameHolder holder) {
  Json::Value object(Json::objectValue);
  object["message"] = "busy";
  object["busy"] = mainwnd::GameHolderName(holder == GameHolder::kNone ? GameHolder::kOther : holder);
  return mainwnd::ObjectReply(object);
}

}  // namespace

bool MainWnd::_refuseWhileHeld(const Reply& reply, bool afterDownloadCheck) {
  const GameHolder holder = _gameHolder();
  if (holder == GameHolder::kNone || (afterDownloadCheck && holder == GameHolder::kGameCheck)) return false;
  LOG(WARNING) << "start refused, the game folder is held by: " << mainwnd::GameHolderName(holder);
  if (reply) reply(false, BusyReply(holder));
  return true;
}

void MainWnd::_replyBusy(const Reply& reply, GameHolder holder) {
  if (reply) reply(false, BusyReply(holder));
}

bool MainWnd::_refusedWhileStarting(const std::function<resources::RunStart()>& start, const Reply& reply) {
  const resources::RunStart started = start();
  if (!started.busy()) return false;
  if (reply) reply(false, BusyReply(_holderOfRefusal(started)));
  return true;
}

namespace {

// The start a refusal of the manager ended, named for the page by its run mode.
const char* RefusedStartName(int mode) {
  switch (mode) {
    case CResourceManager::kModeInstall: return "download";
    case CResourceManager::kModeUpdateCheck: return "update_check";
    case CResourceManager::kModeRepair: return "repair";
    case CResourceManager::kModePreDownload: return "pre_download";
    case CResourceManager::kModeUpdate: return "game_start";
    default: return "other";
  }
}

}  // namespace

void MainWnd::_tellPageBusy(int mode, GameHolder holder) {
  Json::Value data(Json::objectValue);
  data["busy"] = mainwnd::GameHolderName(holder == GameHolder::kNone ? GameHolder::kOther : holder);
  data["start"] = RefusedStartName(mode);
  NotifyWeb(NOTIFY_GAME_BUSY, data);
}

void MainWnd::StartRefusedBusy(int mode) {
  const GameHolder holder = _gameHolder();
  LOG(WARNING) << "a start of mode " << mode << " found the game folder held by: "
               << mainwnd::GameHolderName(holder);
  switch (mode) {
    case CResourceManager::kModeUpdate: {
      // The game start that waited for this check: nothing starts, and the main button is free again.
      std::lock_guard<std::mutex> lock(m_watchMutex);
      if (!m_gameLaunched) {
        m_gameRunning = false;
        m_graceTicks = 0;
      }
      m_checkPurpose.End();
      break;
    }
    case CResourceManager::kModeRepair:
      _onRepairRefusedBusy(holder);
      break;
    case CResourceManager::kModePreDownload:
      _onPreDownloadRefusedBusy();
      break;
    case CResourceManager::kModeInstall:
      m_downloadResumeWhenSized = false;
      break;
    case CResourceManager::kModeUpdateCheck:
      m_checkPurpose.End();
      break;
    default:
      break;
  }
  // A start that is still to answer answers so itself too (_refusedWhileStarting); one that had answered
  // already learns of the refusal here.
  _tellPageBusy(mode, holder);
}
