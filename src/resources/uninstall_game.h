// The game uninstaller. On a worker thread of its own it removes the installed game's keys from the
// settings file and the registered game folder (CacheFile::RemoveRegisteredGamePath), then deletes what in
// the game root (the settings key "game_path") is the game's, and tells its caller through a callback
// whether both succeeded.
//
// What is the game's (game_file_names.h): the files the launcher's lists name below "game/", the part files
// and packages the engine writes beside them, the launcher's records at the root, and the folders these
// removals leave empty, "game/" included. Anything else stays, however the root was chosen, and the pass
// tells how many such items it left. A record is the launcher's or the user's by the judge every run uses
// (IsUsersFileAtRecord): empty, cut short or damaged it is the launcher's and goes; a note that bears a
// record's name is the user's and stays. When the records cannot name all the game has (no whole "version.txt",
// an unfinished run), the configured version's manifest is read from the CDN as well (bounded in time and
// size); when no list at all can be had and the game folder holds anything, nothing is removed and the game
// stays known, records and registered folder included, so that a later pass can tell its files apart.
// Nothing is deleted on a guess.
//
// The pass first plans (the figure of files found moves meanwhile), then removes: each folder is opened
// without following a link and its entries are removed relative to it, so a folder swapped for a link after
// the plan leads nowhere; the link stays as the user's. The removal stays on the game folder's file system: a
// folder below it on another one (a mount point) is one of the user's items, never entered.
//
// A root that is empty, relative, the filesystem root, the user's home folder or a folder holding it is
// refused, and so is a root that a resource-manager run is still downloading into; a refused pass deletes
// nothing, keeps the settings keys and reports false. Links are never followed: one named like a game file is
// removed as a link, any other stays. The root itself is opened as the user chose it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "download/resource_config_info.h"
#include "resources/game_root_lock.h"

class CUninstallGame {
 public:
  using Callback = std::function<void(bool)>;
  // Whether a run of the resource manager is still transferring into a folder that the root holds (or
  // that holds it). The default asks the resource manager.
  using TransferCheck = std::function<bool(const CString& root)>;
  // Reads the configured version's manifest from these URLs; none when it cannot be had or cancel is set.
  // The default reads it over HTTP (manifest_fetch.h).
  using ManifestSource = std::function<std::optional<std::vector<ResoureConfigInfo>>(
      const std::vector<std::string>& urls, const std::atomic<bool>& cancel)>;

  explicit CUninstallGame(TransferCheck transferCheck = {}, ManifestSource manifestSource = {});
  ~CUninstallGame();
  CUninstallGame(const CUninstallGame&) = delete;
  CUninstallGame& operator=(const CUninstallGame&) = delete;

  // Queues one uninstall pass of the recorded game folder with this callback (replacing that of a pass not
  // yet begun) and returns at once; manifestUrls are the configured version's manifest URLs, read only when
  // the game folder's records cannot name the game's files. The callback runs on the worker thread, once per
  // pass; it must not call stop(). The folder's lock is taken here, on the caller's thread, so that the
  // folder is known held from the start on; a pass whose start found it held tries once more after its
  // transfer check (which ends a paused run), and is refused if it is still held.
  void StartUninstallGame(Callback callback, std::vector<std::string> manifestUrls = {});
  // Ends the worker; a pass in progress is finished first and its callback called.
  void stop();
  // For a quit, which never waits for an uninstall: a pass in progress stops before its next entry, leaves
  // what it has not deleted (the settings keys are already gone) and calls no callback; the worker then ends.
  // Returns at once; stop() and the destructor join the worker within one entry.
  void Abandon();

  // Deletes what in the game root folder is the game's: below "game/" in each folder its files before its
  // sub-folders, each folder once it is left empty, then the launcher's records at the root, which name what
  // a walk stopped part way leaves; the first failure ends the walk. True when everything that was the game's
  // was deleted.
  bool delGameResource(const CString& folder);

  // Files (links included, folders not) removed by the pass that runs or ran last, of all it found before
  // it began; counted is false while it still counts them, total then being those found so far. Before the
  // count, entriesRead grows as the game folder's lists are read. Any thread.
  struct Progress {
    uint64_t removed = 0;
    uint64_t total = 0;
    bool counted = false;
    uint64_t entriesRead = 0;
    int64_t secondsLeft = -1;  // from the pace of the removal so far; -1 before it is known
  };
  Progress progress() const;
  // Seconds until the pass has removed all of total files, at the pace it removed the first `removed` in
  // `elapsed` seconds; -1 while that pace says little (under a second, nothing removed yet) or nothing is left.
  static int64_t SecondsLeft(uint64_t removed, uint64_t total, double elapsed);

  // For tests: runs on the worker once a pass has planned, before it removes anything.
  void SetBeforeRemoval(std::function<void()> hook) { m_beforeRemoval = std::move(hook); }

  // What the pass that ran last left in the root. Any thread, once its callback has been called.
  enum class Knowledge {
    kListed,   // the game's files were named by its manifest
    kUnknown,  // no list could be had: nothing was removed, the game stays known
  };
  struct Leftovers {
    CString root;
    uint64_t items = 0;  // entries that are not the game's (a folder holding nothing of the game is one)
    Knowledge knowledge = Knowledge::kListed;
    bool gameFolderKept = false;  // some of them are in the game folder "game/", which therefore stays
  };
  Leftovers leftovers() const;

  // Whether root may be emptied at all: not empty, absolute, not the filesystem root, not the home folder
  // and not a folder that holds it.
  static bool IsDeletableGameRoot(const CString& root);

 private:
  void run();
  // One pass over root, holding its lock (null: the start found the folder held); the result for the
  // callback.
  bool _uninstallOnce(const CString& root, std::unique_ptr<GameRootLock> lock);
  struct Plan;
  // Reads the records (and the configured manifest when they name too little) and lists what of root is
  // the game's; false when a folder cannot be listed.
  bool _plan(const CString& root, Plan& plan);
  // Removes what plan names, each folder opened without following a link; false at the first failure.
  bool _remove(const CString& root, const Plan& plan);

  const TransferCheck m_transferCheck;
  const ManifestSource m_manifestSource;
  std::thread m_thread;
  std::mutex m_mutex;  // guards m_callback, m_manifestUrls, m_keepRunning, m_passRequested, m_passRoot, m_passLock
  Callback m_callback;
  CString m_passRoot;                        // the requested pass's game folder
  std::unique_ptr<GameRootLock> m_passLock;  // its lock, until the pass takes it over
  std::vector<std::string> m_manifestUrls;
  std::condition_variable m_condition;
  bool m_keepRunning = true;
  bool m_passRequested = false;
  std::atomic<bool> m_abandoned{false};  // read by the deletion walk between entries
  std::atomic<uint64_t> m_filesRemoved{0};
  std::atomic<uint64_t> m_filesTotal{0};
  std::atomic<bool> m_filesCounted{false};
  std::atomic<uint64_t> m_entriesRead{0};
  std::atomic<int64_t> m_removalStart{0};  // steady-clock nanoseconds when the removal began; 0 before
  std::function<void()> m_beforeRemoval;   // set before the first start
  mutable std::mutex m_leftoversMutex;  // guards m_leftovers
  Leftovers m_leftovers;
};
