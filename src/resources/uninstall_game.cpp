#include "resources/uninstall_game.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/cache_file.h"
#include "core/log.h"
#include "core/memory_release.h"
#include "resources/game_root.h"
#include "resources/folder_chain.h"
#include "resources/folder_paths.h"
#include "resources/game_root_lock.h"
#include "resources/game_file_names.h"
#include "resources/manifest_fetch.h"
#include "resources/record_files.h"
#include "resources/resource_manager.h"

namespace fs = std::filesystem;

namespace {

// What a pass removes below one folder, by name: its files, then its sub-folders, then the folder itself when
// the removals left it empty. A pass stopped part way thus leaves whole folders.
struct PlannedFolder {
  std::string name;
  std::vector<std::string> files;
  std::vector<PlannedFolder> folders;
};

// Counts what the plan holds as it grows, for the figure the page shows while the pass counts.
struct PlanCounter {
  std::atomic<uint64_t>& found;
  uint64_t leftItems = 0;
  uint64_t leftInGameFolder = 0;
  void AddFile(PlannedFolder& folder, std::string name) {
    folder.files.push_back(std::move(name));
    found.fetch_add(1, std::memory_order_relaxed);
  }
};

enum class EntryKind { kFolder, kOther };

// The entries of the deepest folder of chain, each a folder or not (a link is not: it is never entered), as
// the listing's types give them; false when it cannot be listed.
bool ListFolder(FolderChain& chain, std::vector<std::pair<std::string, EntryKind>>& entries) {
  const int folderFd = chain.Deepest();
  if (folderFd < 0) return false;
  // A descriptor of its own for the listing, which the listing closes.
  const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return false;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(name, folder ? EntryKind::kFolder : EntryKind::kOther);
    errno = 0;
  }
  const bool ok = errno == 0;
  ::closedir(dir);
  return ok;
}

// Whether the folder just entered lies on another file system than the game folder (device): something
// mounted below the game folder is the user's, and the removal never enters it. Logged with its path.
bool IsOtherFileSystem(const FolderChain& chain, dev_t device, const fs::path& path) {
  if (chain.DeepestDevice() == device) return false;
  LOG(WARNING) << "uninstall left " << path.string() << ": another file system is mounted there";
  return true;
}

// Walks the folders below "game/" that lead to a name of the game's; a folder that leads to none, or that lies
// on another file system than device (the game folder's), is one item of the user's and is not entered. False
// when a folder cannot be listed.
bool PlanGameFolder(FolderChain& chain, const fs::path& path, const CString& prefix,
                    const resources::GameFileNames& names, const std::atomic<bool>& abandoned, dev_t device,
                    PlannedFolder& folder, PlanCounter& counter) {
  std::vector<std::pair<std::string, EntryKind>> entries;
  if (!ListFolder(chain, entries)) {
    LOG(INFO) << "Failed to list folder:" << path.string();
    return false;
  }
  std::vector<std::pair<std::string, CString>> inner;
  for (auto& [leaf, kind] : entries) {
    if (abandoned.load()) return true;
    const CString name = prefix + Utf8ToUtf16(leaf);
    if (kind == EntryKind::kFolder && names.folders.count(name)) {
      inner.emplace_back(std::move(leaf), name + u"/");
    } else if (kind != EntryKind::kFolder && resources::IsGameFileName(name, names)) {
      counter.AddFile(folder, std::move(leaf));
    } else {
      ++counter.leftItems;
      ++counter.leftInGameFolder;
    }
  }
  entries = {};
  for (auto& [leaf, name] : inner) {
    // Swapped for something else since the listing, or a mount point: not the game's, and stays.
    const bool entered = chain.Enter(leaf);
    if (!entered || IsOtherFileSystem(chain, device, path / leaf)) {
      if (entered) chain.Leave();
      ++counter.leftItems;
      ++counter.leftInGameFolder;
      continue;
    }
    PlannedFolder& sub = folder.folders.emplace_back();
    sub.name = std::move(leaf);
    const bool ok = PlanGameFolder(chain, path / sub.name, name, names, abandoned, device, sub, counter);
    chain.Leave();
    if (!ok) return false;
  }
  return true;
}

// The whole root: the launcher's records (regular files that read as their kind: a link or a note of such a
// name is not one it wrote, but for a link in the installed list's place, which every run takes for that list
// damaged and which goes as a link), the game folder, and one item for every other entry.
bool PlanRoot(const fs::path& root, const resources::RecordedGameFiles& recorded, const std::atomic<bool>& abandoned,
              PlannedFolder& plan, PlanCounter& counter) {
  const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    LOG(INFO) << "Failed to list folder:" << root.string();
    return false;
  }
  FolderChain chain(rootFd);
  std::vector<std::pair<std::string, EntryKind>> entries;
  if (!ListFolder(chain, entries)) {
    LOG(INFO) << "Failed to list folder:" << root.string();
    return false;
  }
  bool hasGameFolder = false;
  for (auto& [name, kind] : entries) {
    struct stat st {};
    if (kind != EntryKind::kFolder && recorded.records.count(name) &&
        ::fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && Utf8ToUtf16(name) == resources::kVersionRecord + 1))) {
      counter.AddFile(plan, std::move(name));
    } else if (name == "game" && kind == EntryKind::kFolder) {
      hasGameFolder = true;
    } else {
      ++counter.leftItems;
    }
  }
  if (!hasGameFolder) return true;
  if (!chain.Enter("game")) {
    ++counter.leftItems;
    return true;
  }
  PlannedFolder& game = plan.folders.emplace_back();
  game.name = "game";
  return PlanGameFolder(chain, root / "game", CString(), recorded.names, abandoned, chain.DeepestDevice(), game,
                        counter);
}

// Whether the game folder below root holds anything at all.
bool GameFolderHoldsAnything(const fs::path& root) {
  std::error_code ec;
  const fs::path game = root / "game";
  return fs::symlink_status(game, ec).type() == fs::file_type::directory && !fs::is_empty(game, ec) && !ec;
}

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct CUninstallGame::Plan {
  PlannedFolder root;      // its name unused: the root itself is never removed
  bool listed = false;     // some list named the game's files
  bool unknown = false;    // no list could be had while the game folder holds something
  uint64_t leftItems = 0;  // entries that are not the game's
  bool leftInGameFolder = false;
};

CUninstallGame::CUninstallGame(TransferCheck transferCheck, ManifestSource manifestSource)
    : m_transferCheck(transferCheck ? std::move(transferCheck) : TransferCheck([](const CString& root) {
        // A paused or parked run is ended first; only one that transfers refuses the uninstall. The threads of
        // a run that has ended (the manifest fetch of the check that sized an offer) only leave, writing
        // nothing into the folder; the root's lock keeps out a run that is still under way.
        CResourceManager* manager = CResourceManager::GetInstance();
        return manager->GetRunState() != CResourceManager::RunState::kIdle && manager->BusyTransferringInto(root);
      })),
      m_manifestSource(manifestSource ? std::move(manifestSource)
                                      : ManifestSource([](const std::vector<std::string>& urls,
                                                          const std::atomic<bool>& cancel) {
                                          return resources::FetchManifest(urls, cancel);
                                        })) {}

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
    m_entriesRead = 0;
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
  m_entriesRead = 0;
  m_removalStart = 0;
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
  Plan plan;
  const bool planned = _plan(root, plan);
  {
    std::lock_guard<std::mutex> guard(m_leftoversMutex);
    m_leftovers = Leftovers{root, plan.leftItems, plan.unknown ? Knowledge::kUnknown : Knowledge::kListed,
                            plan.leftInGameFolder};
  }
  if (m_abandoned.load()) {
    LOG(INFO) << "uninstall stopped while it counted, nothing was removed";
    return false;
  }
  // Without a list the game's files cannot be told from the user's: the records that name them and the
  // registered folder stay, so that a pass that can read a list finds them again.
  if (plan.unknown) {
    LOG(WARNING) << "uninstall could not tell the game's files from others in " << root
                 << ": no list of the game's files could be read, nothing was removed";
    return false;
  }
  // The game is forgotten before its first file goes, so a pass stopped part way (a quit) leaves no
  // installed version behind, and an install after it is an install; the records, which go last, still name
  // what is left, so a later pass finishes without the CDN, and until one has, "version.txt" is read as what
  // the pass left, not as an installed game. Nor does a lost settings file lead back to the folder through the
  // registry.
  const bool removed = CacheFile::RemoveGameInfoCache();
  CacheFile::RemoveRegisteredGamePath();
  CacheFile::WriteUninstallUnfinished(root);
  if (m_beforeRemoval) m_beforeRemoval();
  const bool deleted = planned && _remove(root, plan);
  if (deleted) CacheFile::ClearUninstallUnfinished();
  plan = {};
  // The pass's lists of a large game's names go back to the system, not to the worker's arena.
  ReturnFreedMemory();
  if (m_abandoned.load()) {
    LOG(INFO) << "uninstall stopped part way, the files not reached stay";
    return false;
  }
  if (deleted) {
    const Leftovers left = leftovers();
    if (left.items > 0) LOG(INFO) << "uninstall left " << left.items << " items that are not the game's in " << root;
    // What a pass that knew the game's files left in the game folder is not the game's: nothing offers to
    // uninstall it again.
    if (left.gameFolderKept) CacheFile::WriteUninstallKept(root);
  }
  return deleted && removed;
}

bool CUninstallGame::_plan(const CString& folder, Plan& plan) {
  // A large game's list takes seconds to read: its entries are the figure meanwhile.
  resources::RecordedGameFiles recorded = resources::ReadGameFileNames(folder, &m_entriesRead);
  plan.listed = recorded.installed == ResourceSerializer::ManifestFileState::kRead;
  if (recorded.incomplete) {
    std::vector<std::string> urls;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      urls = m_manifestUrls;
    }
    if (std::optional<std::vector<ResoureConfigInfo>> configured = m_manifestSource(urls, m_abandoned)) {
      recorded.names.AddEntries(*configured);
      plan.listed = true;
    } else {
      LOG(WARNING) << "uninstall has no manifest of the configured version for " << folder;
    }
  }
  const fs::path root(Utf16ToUtf8(folder));
  if (!plan.listed && GameFolderHoldsAnything(root)) {
    plan.unknown = true;
    return true;
  }
  // Without any list of the game's files only the launcher's records go.
  if (!plan.listed) recorded.names = {};
  PlanCounter counter{m_filesTotal};
  const bool planned = PlanRoot(root, recorded, m_abandoned, plan.root, counter);
  plan.leftItems = counter.leftItems;
  plan.leftInGameFolder = counter.leftInGameFolder > 0;
  m_filesCounted = true;
  return planned;
}

namespace {

// Which goes first in a folder: its files or its sub-folders.
enum class RemovalOrder {
  kFilesFirst,    // below the game folder: a pass stopped part way leaves whole folders
  kFoldersFirst,  // the root: its records name what the game folder holds, so they go once it has gone
};

struct RemovalWalk {
  FolderChain& chain;
  const std::atomic<bool>& abandoned;
  std::atomic<uint64_t>& removed;
  uint64_t linksLeft = 0;  // planned folders found to be something else (a link, a mount) by the time of the removal
  dev_t gameDevice = 0;    // the file system of the game folder, once entered

  // A pass stopped part way (a quit, an entry it may not remove) thus leaves the root's records naming what is
  // left, and a later pass can finish without the CDN.
  bool RemoveIn(const PlannedFolder& folder, const fs::path& path, RemovalOrder order) {
    if (order == RemovalOrder::kFilesFirst && !RemoveFiles(folder, path)) return false;
    if (!RemoveFolders(folder, path)) return false;
    return order == RemovalOrder::kFilesFirst || RemoveFiles(folder, path);
  }

  bool RemoveFiles(const PlannedFolder& folder, const fs::path& path) {
    for (const std::string& file : folder.files) {
      if (abandoned.load()) {
        LOG(INFO) << "uninstall stopped before " << (path / file).string();
        return false;
      }
      if (::unlinkat(chain.Deepest(), file.c_str(), 0) != 0 && errno != ENOENT) {
        LOG(INFO) << "Failed to delete file: " << (path / file).string();
        return false;
      }
      removed.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
  }

  bool RemoveFolders(const PlannedFolder& folder, const fs::path& path) {
    for (const PlannedFolder& sub : folder.folders) {
      if (abandoned.load()) return false;
      if (!chain.Enter(sub.name)) {
        if (errno == ENOENT) continue;
        // A link, or anything but a folder, put there since the plan: never entered, it stays.
        if (errno == ELOOP || errno == ENOTDIR) {
          LOG(WARNING) << "uninstall did not enter " << (path / sub.name).string() << ": it is no folder now";
          ++linksLeft;
          continue;
        }
        LOG(INFO) << "Failed to list folder:" << (path / sub.name).string();
        return false;
      }
      // The game folder's file system is the one the removal stays on; a mount made there since the plan stays.
      if (chain.depth() == 1) {
        gameDevice = chain.DeepestDevice();
      } else if (IsOtherFileSystem(chain, gameDevice, path / sub.name)) {
        chain.Leave();
        ++linksLeft;
        continue;
      }
      const bool ok = RemoveIn(sub, path / sub.name, RemovalOrder::kFilesFirst);
      chain.Leave();
      if (!ok) return false;
      // Only a folder the removals left empty goes; one that still holds anything stays, and so does a game
      // folder that is itself a mount point (emptied, it is the user's file system).
      if (::unlinkat(chain.Deepest(), sub.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST &&
          errno != ENOENT) {
        if (errno == EBUSY) {
          LOG(WARNING) << "uninstall left " << (path / sub.name).string() << ": another file system is mounted there";
          ++linksLeft;
          continue;
        }
        LOG(INFO) << "Failed to remove directory:" << (path / sub.name).string();
        return false;
      }
    }
    return true;
  }
};

}  // namespace

bool CUninstallGame::_remove(const CString& folder, const Plan& plan) {
  const fs::path root(Utf16ToUtf8(folder));
  const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    LOG(INFO) << "Failed to list folder:" << root.string();
    return false;
  }
  FolderChain chain(rootFd);
  m_removalStart = SteadyNanoseconds();
  RemovalWalk walk{chain, m_abandoned, m_filesRemoved};
  const bool ok = walk.RemoveIn(plan.root, root, RemovalOrder::kFoldersFirst);
  if (walk.linksLeft > 0) {
    std::lock_guard<std::mutex> guard(m_leftoversMutex);
    m_leftovers.items += walk.linksLeft;
    m_leftovers.gameFolderKept = true;
  }
  return ok;
}

bool CUninstallGame::delGameResource(const CString& folder) {
  if (!IsDeletableGameRoot(folder)) {
    LOG(WARNING) << "refused to delete the contents of \"" << folder << "\"";
    return false;
  }
  Plan plan;
  if (!_plan(folder, plan) || plan.unknown) return false;
  return _remove(folder, plan);
}

CUninstallGame::Progress CUninstallGame::progress() const {
  Progress progress{m_filesRemoved.load(), m_filesTotal.load(), m_filesCounted.load(), m_entriesRead.load()};
  const int64_t start = m_removalStart.load();
  if (progress.counted && start > 0) {
    const double elapsed = static_cast<double>(SteadyNanoseconds() - start) / 1e9;
    progress.secondsLeft = SecondsLeft(progress.removed, progress.total, elapsed);
  }
  return progress;
}

int64_t CUninstallGame::SecondsLeft(uint64_t removed, uint64_t total, double elapsed) {
  // The pace of the first moments says little; from a second on it holds for a large tree.
  if (removed == 0 || removed >= total || !(elapsed >= 1.0)) return -1;
  const double perFile = elapsed / static_cast<double>(removed);
  return static_cast<int64_t>(std::ceil(perFile * static_cast<double>(total - removed)));
}

CUninstallGame::Leftovers CUninstallGame::leftovers() const {
  std::lock_guard<std::mutex> guard(m_leftoversMutex);
  return m_leftovers;
}

bool CUninstallGame::IsDeletableGameRoot(const CString& root) { return IsAllowedGameRoot(root); }
