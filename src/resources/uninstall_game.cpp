#include "resources/uninstall_game.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/cache_file.h"
#include "core/log.h"
#include "resources/game_root.h"
#include "resources/folder_paths.h"
#include "resources/game_root_lock.h"
#include "resources/resource_manager.h"

namespace fs = std::filesystem;

namespace {

// The walk behind delGameResource; it stops before the next entry once abandoned is set. In each folder the
// files go before the sub-folders: at the root that is the installed manifest and the other records, in the
// game folder the game's own files, so a walk stopped part way never leaves a game that reads as installed
// while a large tree of other files is still being deleted.
bool DeleteContents(const fs::path& folder, const std::atomic<bool>& abandoned, std::atomic<uint64_t>& removed) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    LOG(INFO) << "Failed to list folder:" << folder.string();
    return false;
  }
  std::vector<fs::path> files;
  std::vector<fs::path> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // The entry itself, never what a link points to.
    std::error_code typeError;
    const fs::file_type type = it->symlink_status(typeError).type();
    (!typeError && type == fs::file_type::directory ? folders : files).push_back(it->path());
  }
  if (ec) {
    LOG(INFO) << "Failed to list folder:" << folder.string();
    return false;
  }
  const auto stopsBefore = [&abandoned](const fs::path& next) {
    if (!abandoned.load()) return false;
    LOG(INFO) << "uninstall stopped before " << next.string();
    return true;
  };
  for (const fs::path& full : files) {
    if (stopsBefore(full)) return false;
    fs::remove(full, ec);
    if (ec) {
      LOG(INFO) << "Failed to delete file: " << full.string();
      return false;
    }
    removed.fetch_add(1);
  }
  for (const fs::path& full : folders) {
    if (stopsBefore(full)) return false;
    if (!DeleteContents(full, abandoned, removed)) return false;
    fs::remove(full, ec);
    if (ec) {
      LOG(INFO) << "Failed to remove directory:" << full.string();
      return false;
    }
  }
  return true;
}

// What the walk will delete, for its progress: every entry but the folders, links not followed. A folder
// that cannot be listed ends the count there; the walk reports that failure itself.
uint64_t CountFiles(const fs::path& root, const std::atomic<bool>& abandoned) {
  uint64_t count = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec);
  for (; !ec && it != fs::recursive_directory_iterator() && !abandoned.load(); it.increment(ec)) {
    std::error_code typeError;
    if (it->symlink_status(typeError).type() != fs::file_type::directory) ++count;
  }
  return count;
}

}  // namespace

CUninstallGame::CUninstallGame(TransferCheck transferCheck)
    : m_transferCheck(transferCheck ? std::move(transferCheck) : TransferCheck([](const CString& root) {
        // A paused or parked run is ended first; only one that transfers refuses the uninstall.
        return CResourceManager::GetInstance()->BusyTransferringInto(root);
      })) {}

CUninstallGame::~CUninstallGame() {
  LOG(INFO) << "CUninstallGame destruct";
  stop();
}

void CUninstallGame::StartUninstallGame(Callback callback) {
  LOG(INFO) << "uninstall game StartUninstallGame start";
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = std::move(callback);
    m_keepRunning = true;
    m_abandoned = false;
    m_passRequested = true;
    // A poll right after the start must not show the figures of the pass before.
    m_filesCounted = false;
    m_filesRemoved = 0;
    m_filesTotal = 0;
    if (!m_thread.joinable()) {
      try {
        m_thread = std::thread(&CUninstallGame::run, this);
      } catch (const std::system_error& e) {
        LOG(WARNING) << "uninstall game could not start its worker thread: " << e.what();
        m_passRequested = false;
      }
    }
  }
  m_condition.notify_all();
  LOG(INFO) << "uninstall game StartUninstallGame end";
}

void CUninstallGame::stop() {
  LOG(INFO) << "uninstall game stop start";
  if (m_thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_keepRunning = false;
      m_passRequested = false;
    }
    m_condition.notify_all();
    if (m_thread.get_id() == std::this_thread::get_id()) {
      // Called from the callback: the worker ends after it returns and is joined by the next stop.
      LOG(WARNING) << "uninstall game stop called on its own worker thread";
    } else {
      m_thread.join();
      m_thread = std::thread();
    }
  }
  LOG(INFO) << "uninstall game stop end";
}

void CUninstallGame::Abandon() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_thread.joinable()) return;
    m_abandoned = true;
    m_keepRunning = false;
    m_passRequested = false;
  }
  m_condition.notify_all();
  LOG(INFO) << "uninstall game abandoned";
}

void CUninstallGame::run() {
  LOG(INFO) << "del game thread run start";
  std::unique_lock<std::mutex> lock(m_mutex);
  while (true) {
    m_condition.wait(lock, [this] { return m_passRequested || !m_keepRunning; });
    if (!m_keepRunning) break;
    m_passRequested = false;
    // The pass keeps its own callback, so a start made meanwhile cannot replace it during the call.
    const Callback callback = m_callback;
    lock.unlock();
    const bool ok = _uninstallOnce();
    // An abandoned pass is nobody's result any more: its owner is going away.
    if (callback && !m_abandoned.load()) callback(ok);
    lock.lock();
  }
  LOG(INFO) << "del game thread run end";
}

bool CUninstallGame::_uninstallOnce() {
  m_filesCounted = false;
  m_filesRemoved = 0;
  m_filesTotal = 0;
  const CString root = CacheFile::ReadGamePath();
  // A refused pass changes nothing: the files stay and so do the keys that describe them.
  if (!IsDeletableGameRoot(root)) {
    LOG(WARNING) << "uninstall refused, the game path may not be deleted: \"" << root << "\"";
    return false;
  }
  if (m_transferCheck(root)) {
    LOG(WARNING) << "uninstall refused, a download is still writing into " << root;
    return false;
  }
  GameRootLock::Outcome outcome;
  const std::unique_ptr<GameRootLock> lock = GameRootLock::TryAcquire(root, &outcome);
  if (!lock) {
    LOG(WARNING) << "uninstall refused, game root busy: another run is using " << root;
    return false;
  }
  // Counting 100,000 entries takes a moment; the page says so meanwhile.
  m_filesTotal = CountFiles(fs::path(Utf16ToUtf8(root)), m_abandoned);
  m_filesCounted = true;
  // The game is forgotten before its first file goes, so a pass stopped part way (a quit) leaves no
  // installed version behind: what the next start finds is judged by the files alone, and an install
  // after it is an install. Nor does a lost settings file lead back to the folder through the registry.
  const bool removed = CacheFile::RemoveGameInfoCache();
  CacheFile::RemoveRegisteredGamePath();
  const bool deleted = delGameResource(root);
  if (m_abandoned.load()) {
    LOG(INFO) << "uninstall stopped part way, the files not reached stay";
    return false;
  }
  return deleted && removed;
}

bool CUninstallGame::delGameResource(const CString& folder) {
  if (!IsDeletableGameRoot(folder)) {
    LOG(WARNING) << "refused to delete the contents of \"" << folder << "\"";
    return false;
  }
  return DeleteContents(fs::path(Utf16ToUtf8(folder)), m_abandoned, m_filesRemoved);
}

bool CUninstallGame::IsDeletableGameRoot(const CString& root) { return IsAllowedGameRoot(root); }
