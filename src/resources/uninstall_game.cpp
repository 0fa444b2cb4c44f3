#include "resources/uninstall_game.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/cache_file.h"
#include "core/log.h"
#include "core/memory_release.h"
#include "resources/game_root.h"
#include "resources/folder_paths.h"
#include "resources/game_root_lock.h"
#include "resources/game_file_names.h"
#include "resources/manifest_fetch.h"
#include "resources/resource_manager.h"

namespace fs = std::filesystem;

namespace {

// What a pass will do in a root, in order: the records first, then below "game/" in each folder its files,
// then its sub-folders, then the folder itself, removed when the removals left it empty. A pass stopped part
// way thus leaves whole folders, and nothing that reads as an installed game.
struct RemovalPlan {
  struct Step {
    fs::path path;
    bool folder = false;
  };
  std::vector<Step> steps;
  uint64_t files = 0;
  uint64_t leftItems = 0;
  uint64_t leftInGameFolder = 0;

  void AddFile(fs::path path) {
    steps.push_back({std::move(path), false});
    ++files;
  }
};

bool IsFolder(const fs::directory_entry& entry) {
  // The entry itself, never what a link points to.
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::directory && !ec;
}

// Walks the folders below "game/" that lead to a name of the game's; a folder that leads to none is one item of
// the user's and is not entered. False when a folder cannot be listed.
bool PlanGameFolder(const fs::path& folder, const CString& prefix, const resources::GameFileNames& names,
                    const std::atomic<bool>& abandoned, RemovalPlan& plan) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  std::vector<std::pair<fs::path, CString>> inner;
  for (; !ec && it != fs::directory_iterator() && !abandoned.load(); it.increment(ec)) {
    const CString name = prefix + Utf8ToUtf16(it->path().filename().string());
    if (IsFolder(*it) && names.folders.count(name)) {
      inner.emplace_back(it->path(), name + u"/");
    } else if (!IsFolder(*it) && resources::IsGameFileName(name, names)) {
      plan.AddFile(it->path());
    } else {
      ++plan.leftItems;
      ++plan.leftInGameFolder;
    }
  }
  if (ec) {
    LOG(INFO) << "Failed to list folder:" << folder.string();
    return false;
  }
  for (const auto& [path, name] : inner) {
    if (!PlanGameFolder(path, name, names, abandoned, plan)) return false;
  }
  plan.steps.push_back({folder, true});
  return true;
}

// The whole root: the launcher's records (regular files only: a link of that name is not one it wrote), the
// game folder, and one item for every other entry.
bool PlanRoot(const fs::path& root, const resources::GameFileNames& names, const std::atomic<bool>& abandoned,
              RemovalPlan& plan) {
  const std::vector<std::string>& records = resources::LauncherRecordFiles();
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  bool hasGameFolder = false;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    const fs::file_type type = it->symlink_status(typeError).type();
    if (!typeError && type == fs::file_type::regular &&
        std::find(records.begin(), records.end(), name) != records.end()) {
      plan.AddFile(it->path());
    } else if (name == "game" && IsFolder(*it)) {
      hasGameFolder = true;
    } else {
      ++plan.leftItems;
    }
  }
  if (ec) {
    LOG(INFO) << "Failed to list folder:" << root.string();
    return false;
  }
  return !hasGameFolder || PlanGameFolder(root / "game", CString(), names, abandoned, plan);
}

}  // namespace

CUninstallGame::CUninstallGame(TransferCheck transferCheck, ManifestSource manifestSource)
    : m_transferCheck(transferCheck ? std::move(transferCheck) : TransferCheck([](const CString& root) {
        // A paused or parked run is ended first; only one that transfers refuses the uninstall. The threads of
        // a run that has ended (the manifest fetch of the check that sized an offer) only leave, writing
        // nothing into the folder; the root's lock keeps out a run that is still under way.
        CResourceManager* manager = CResourceManager::GetInstance();
        return manager->GetRunState() != CResourceManager::RunState::kIdle && manager->BusyTransferringInto(root);
      })),
      m_manifestSource(manifestSource ? std::move(manifestSource) : ManifestSource(&resources::FetchManifest)) {}

CUninstallGame::~CUninstallGame() {
  LOG(INFO) << "CUninstallGame destruct";
  stop();
}

void CUninstallGame::StartUninstallGame(Callback callback, std::vector<std::string> manifestUrls) {
  LOG(INFO) << "uninstall game StartUninstallGame start";
  const CString root = CacheFile::ReadGamePath();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A pass not yet begun on this folder already holds it; a folder that may not be emptied is refused by
    // the pass without a lock.
    if (!m_passLock || m_passLock->key() != GameRootLock::Key(root)) {
      m_passLock.reset();
      GameRootLock::Outcome outcome;
      if (IsDeletableGameRoot(root))
        m_passLock = GameRootLock::TryAcquire(root, GameRootLock::Holder::kUninstall, &outcome);
    }
    m_passRoot = root;
    m_callback = std::move(callback);
    m_manifestUrls = std::move(manifestUrls);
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
      m_passLock.reset();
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
    m_passLock.reset();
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
    const CString root = m_passRoot;
    std::unique_ptr<GameRootLock> rootLock = std::move(m_passLock);
    lock.unlock();
    const bool ok = _uninstallOnce(root, std::move(rootLock));
    // An abandoned pass is nobody's result any more: its owner is going away.
    if (callback && !m_abandoned.load()) callback(ok);
    lock.lock();
  }
  LOG(INFO) << "del game thread run end";
}

bool CUninstallGame::_uninstallOnce(const CString& root, std::unique_ptr<GameRootLock> lock) {
  m_filesCounted = false;
  m_filesRemoved = 0;
  m_filesTotal = 0;
  {
    std::lock_guard<std::mutex> guard(m_leftoversMutex);
    m_leftovers = Leftovers{root, 0, Knowledge::kListed};
  }
  // A refused pass changes nothing: the files stay and so do the keys that describe them.
  if (!IsDeletableGameRoot(root)) {
    LOG(WARNING) << "uninstall refused, the game path may not be deleted: \"" << root << "\"";
    return false;
  }
  if (m_transferCheck(root)) {
    LOG(WARNING) << "uninstall refused, a download is still writing into " << root;
    return false;
  }
  // The transfer check may have ended a paused run that held the folder at the start.
  GameRootLock::Outcome outcome;
  if (!lock) lock = GameRootLock::TryAcquire(root, GameRootLock::Holder::kUninstall, &outcome);
  if (!lock) {
    LOG(WARNING) << "uninstall refused, game root busy: another run is using " << root;
    return false;
  }
  // The game is forgotten before its first file goes, so a pass stopped part way (a quit) leaves no
  // installed version behind: what the next start finds is judged by the files alone, and an install
  // after it is an install. Nor does a lost settings file lead back to the folder through the registry.
  const bool removed = CacheFile::RemoveGameInfoCache();
  CacheFile::RemoveRegisteredGamePath();
  const bool deleted = delGameResource(root);
  // The pass's lists of a large game's names go back to the system, not to the worker's arena.
  ReturnFreedMemory();
  if (m_abandoned.load()) {
    LOG(INFO) << "uninstall stopped part way, the files not reached stay";
    return false;
  }
  if (deleted) {
    const Leftovers left = leftovers();
    if (left.knowledge == Knowledge::kUnknown) {
      LOG(WARNING) << "uninstall could not tell the game's files from others in " << root
                   << ": only the launcher's records were removed";
    } else if (left.items > 0) {
      LOG(INFO) << "uninstall left " << left.items << " items that are not the game's in " << root;
    }
    // What a pass that knew the game's files left in the game folder is not the game's: nothing offers to
    // uninstall it again. Without a list it may be, and stays on offer.
    if (left.knowledge == Knowledge::kListed && left.gameFolderKept) CacheFile::WriteUninstallKept(root);
  }
  return deleted && removed;
}

bool CUninstallGame::delGameResource(const CString& folder) {
  if (!IsDeletableGameRoot(folder)) {
    LOG(WARNING) << "refused to delete the contents of \"" << folder << "\"";
    return false;
  }
  resources::RecordedGameFiles recorded = resources::ReadGameFileNames(folder);
  bool listed = recorded.installed == ResourceSerializer::ManifestFileState::kRead;
  if (recorded.incomplete) {
    std::vector<std::string> urls;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      urls = m_manifestUrls;
    }
    if (std::optional<std::vector<ResoureConfigInfo>> configured = m_manifestSource(urls, m_abandoned)) {
      recorded.names.AddEntries(*configured);
      listed = true;
    } else {
      LOG(WARNING) << "uninstall has no manifest of the configured version for " << folder;
    }
  }
  // Without any list of the game's files only the names the launcher's own records give are removed.
  if (!listed) recorded.names.keys.clear();

  const fs::path root(Utf16ToUtf8(folder));
  RemovalPlan plan;
  const bool planned = PlanRoot(root, recorded.names, m_abandoned, plan);
  recorded = {};
  m_filesTotal = plan.files;
  m_filesCounted = true;
  {
    std::lock_guard<std::mutex> guard(m_leftoversMutex);
    m_leftovers = Leftovers{folder, plan.leftItems, listed ? Knowledge::kListed : Knowledge::kUnknown,
                            plan.leftInGameFolder > 0};
  }
  if (!planned) return false;
  for (const RemovalPlan::Step& step : plan.steps) {
    if (m_abandoned.load()) {
      LOG(INFO) << "uninstall stopped before " << step.path.string();
      return false;
    }
    if (step.folder) {
      // Only a folder the removals left empty goes; one that still holds anything stays.
      if (::rmdir(step.path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT) {
        LOG(INFO) << "Failed to remove directory:" << step.path.string();
        return false;
      }
      continue;
    }
    std::error_code ec;
    fs::remove(step.path, ec);
    if (ec) {
      LOG(INFO) << "Failed to delete file: " << step.path.string();
      return false;
    }
    m_filesRemoved.fetch_add(1);
  }
  return true;
}

CUninstallGame::Leftovers CUninstallGame::leftovers() const {
  std::lock_guard<std::mutex> guard(m_leftoversMutex);
  return m_leftovers;
}

bool CUninstallGame::IsDeletableGameRoot(const CString& root) { return IsAllowedGameRoot(root); }
