/*
 * Empties and frees a GameRun's state. ClearForReuse resets lists, flags and optional results for
 * a next run, but keeps vectors' buffers and leaves packages, finished and a few other lists
 * alone. Release clears first, then swaps every container with an empty one and asks the process
 * to return the freed memory.
 */
#include "resources/game_run.h"

#include "core/memory_release.h"

namespace resources {

namespace {

// Empties a container and frees what it reserved: clear() keeps a vector's buffer.
template <typename Container>
void FreeAll(Container& container) {
  // Swapping with a fresh container hands the old buffer to the temporary, which frees it on
  // return.
  Container().swap(container);
}

}  // namespace

void GameRun::ClearForReuse() {
  {
    std::lock_guard<std::mutex> guard(localMutex);
    local.clear();
    versionInstalled = false;
    localAsRead.reset();
  }
  cdn.clear();
  fullCdn.clear();
  work.clear();
  removal.clear();
  staleParts.clear();
  {
    std::lock_guard<std::mutex> guard(invalidMutex);
    invalid.clear();
  }
  retryCount = 0;
  tryDiffManifest = true;
  localFilesLookedAt = false;
  localDiskBytes.reset();
  filesFetched = false;
  listNotItsVersion = false;
  compared.reset();
  listIsConfiguredManifest.reset();
  offer = Offer::kNone;
  // The guard lasts until the function returns, so linkLeadingOut is reset under linkMutex.
  std::lock_guard<std::mutex> guard(linkMutex);
  linkLeadingOut.reset();
}

void GameRun::Release() {
  ClearForReuse();
  {
    std::lock_guard<std::mutex> guard(localMutex);
    FreeAll(local);
  }
  {
    std::lock_guard<std::mutex> guard(invalidMutex);
    FreeAll(invalid);
  }
  {
    std::lock_guard<std::mutex> guard(packagesMutex);
    FreeAll(packages);
  }
  FreeAll(cdn);
  FreeAll(fullCdn);
  FreeAll(work);
  FreeAll(removal);
  FreeAll(finished);
  FreeAll(preDownloadBase);
  FreeAll(emptyFilePaths);
  FreeAll(emptyEntries);
  FreeAll(staleParts);
  ReturnFreedMemory();
}

// Each mutex-guarded container is counted under its own lock, one after another, so the sum need
// not be one consistent snapshot.
std::size_t GameRun::HeldEntries() {
  std::size_t held = 0;
  {
    std::lock_guard<std::mutex> guard(localMutex);
    held += local.size();
  }
  {
    std::lock_guard<std::mutex> guard(invalidMutex);
    held += invalid.size();
  }
  {
    std::lock_guard<std::mutex> guard(packagesMutex);
    held += packages.size();
  }
  return held + cdn.size() + fullCdn.size() + work.size() + removal.size() + finished.size() +
         preDownloadBase.size() + emptyFilePaths.size() + emptyEntries.size();
}

RunKind GameRun::DownloadKind() {
  // Repair mode decides before the installed manifest is looked at.
  if (mode == kModeRepair) return RunKind::kRepair;
  std::lock_guard<std::mutex> guard(localMutex);
  // Over an installed manifest the run brings another version; without one it installs the game.
  return versionInstalled ? RunKind::kUpdate : RunKind::kInstall;
}

}  // namespace resources
