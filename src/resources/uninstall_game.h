// The game uninstaller. On a worker thread of its own it removes the installed game's keys from the
// settings file and the registered game folder (CacheFile::RemoveRegisteredGamePath), then deletes
// everything inside the game root (the settings key "game_path"), and tells its caller through a callback
// whether both succeeded. The game root itself stays, empty.
//
// A root that is empty, relative, the filesystem root, the user's home folder or a folder holding it is
// refused, and so is a root that a resource-manager run is still downloading into; a refused pass deletes
// nothing, keeps the settings keys and reports false. Symbolic links inside the root are removed as links;
// what they point to is never entered.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "base/text.h"

class CUninstallGame {
 public:
  using Callback = std::function<void(bool)>;
  // Whether a run of the resource manager is still transferring into a folder that the root holds (or
  // that holds it). The default asks the resource manager.
  using TransferCheck = std::function<bool(const CString& root)>;

  explicit CUninstallGame(TransferCheck transferCheck = {});
  ~CUninstallGame();
  CUninstallGame(const CUninstallGame&) = delete;
  CUninstallGame& operator=(const CUninstallGame&) = delete;

  // Queues one uninstall pass with this callback (replacing that of a pass not yet begun) and returns at
  // once. The callback runs on the worker thread, once per pass; it must not call stop().
  void StartUninstallGame(Callback callback);
  // Ends the worker; a pass in progress is finished first and its callback called.
  void stop();
  // For a quit, which never waits for an uninstall: a pass in progress stops before its next entry, leaves
  // what it has not deleted (the settings keys are already gone) and calls no callback; the worker then ends.
  // Returns at once; stop() and the destructor join the worker within one entry.
  void Abandon();

  // Deletes everything inside folder, depth first, in each folder its files before its sub-folders and each
  // sub-folder right after its contents; the first failure ends the walk. Links are removed, never
  // followed. True when everything inside was deleted.
  bool delGameResource(const CString& folder);

  // Files (links included, folders not) removed by the pass that runs or ran last, of all it found before
  // it began; counted is false while it still counts them. Any thread.
  struct Progress {
    uint64_t removed = 0;
    uint64_t total = 0;
    bool counted = false;
  };
  Progress progress() const { return {m_filesRemoved.load(), m_filesTotal.load(), m_filesCounted.load()}; }

  // Whether root may be emptied at all: not empty, absolute, not the filesystem root, not the home folder
  // and not a folder that holds it.
  static bool IsDeletableGameRoot(const CString& root);

 private:
  void run();
  // One pass; the result for the callback.
  bool _uninstallOnce();

  const TransferCheck m_transferCheck;
  std::thread m_thread;
  Callback m_callback;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_keepRunning = true;
  bool m_passRequested = false;
  std::atomic<bool> m_abandoned{false};  // read by the deletion walk between entries
  std::atomic<uint64_t> m_filesRemoved{0};
  std::atomic<uint64_t> m_filesTotal{0};
  std::atomic<bool> m_filesCounted{false};
};
