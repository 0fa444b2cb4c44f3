// The time left the page shows for a download run and for a package install: what remains of the whole
// run, not of the phase that runs. An update's download is quick and its patching long; a package install
// unpacks and then removes as many packages. The phases still to come go at the pace the last run of the
// kind had in them until this run has its own; without either the time is not told.
#include <algorithm>
#include <cmath>
#include <climits>

#include "core/cache_file.h"
#include "core/run_time_left.h"
#include "mainwnd/main_wnd.h"

namespace {

constexpr int32_t kNotKnown = -1;

int32_t WholeSeconds(const std::optional<double>& seconds) {
  if (!seconds || !std::isfinite(*seconds)) return kNotKnown;
  return static_cast<int32_t>(std::min<double>(std::ceil(*seconds), INT32_MAX));
}

CacheFile::PhasePace FilesPace(bool update) {
  return update ? CacheFile::PhasePace::kUpdateFiles : CacheFile::PhasePace::kInstallFiles;
}

// The package install's phases in the order they run, with the pace each is stored under.
struct PackagePhase {
  GameInstall::Phase phase;
  CacheFile::PhasePace pace;
};
constexpr PackagePhase kPackagePhases[] = {
    {GameInstall::Phase::kChecking, CacheFile::PhasePace::kPackageCheck},
    {GameInstall::Phase::kUnpacking, CacheFile::PhasePace::kPackageUnpack},
    {GameInstall::Phase::kRemoving, CacheFile::PhasePace::kPackageRemove},
};

}  // namespace

int32_t MainWnd::_downloadRunSecondsLeft() const {
  uint64_t filesDone = m_extract.files_done.load(), filesTotal = m_extract.files_total.load();
  if (CCDNResourceDownloader* downloader = CCDNResourceDownloader::GetInstance()) {
    const CCDNResourceDownloader::FileCount files = downloader->ProcessedFiles();
    filesDone = std::min(files.done, files.total);
    filesTotal = files.total;
  }
  const uint64_t bytesTotal = m_speed.total.load();
  std::vector<run_time_left::Phase> phases;
  // The transfer, and beside it the unpacking or patching of every file it brings, which may lag far behind.
  phases.push_back({bytesTotal, m_speed.current.load(), bytesTotal != 0, m_speed.pace(), 0, false});
  phases.push_back({filesTotal, filesDone, filesTotal != 0, m_extract.files_pace(), m_lastFilesPace.load(), true});
  return WholeSeconds(run_time_left::SecondsLeft(phases));
}

int32_t MainWnd::_packageRunSecondsLeft(const GameInstall::Progress& progress) const {
  const auto running = std::find_if(std::begin(kPackagePhases), std::end(kPackagePhases),
                                    [&](const PackagePhase& p) { return p.phase == progress.phase; });
  if (running == std::end(kPackagePhases)) return kNotKnown;
  // Every phase goes through all the packages of the list; its length is known once the list is read.
  const uint64_t packages = progress.total;
  std::vector<run_time_left::Phase> phases;
  for (const PackagePhase* p = std::begin(kPackagePhases); p != std::end(kPackagePhases); ++p) {
    const double last = m_lastPackagePace[static_cast<int>(p->phase)].load();
    if (p < running) {
      phases.push_back({packages, packages, true, 0, 0, false});
    } else if (p == running) {
      phases.push_back({packages, progress.done, packages != 0, progress.pace, last, false});
    } else {
      phases.push_back({packages, 0, packages != 0, 0, last, false});
    }
  }
  return WholeSeconds(run_time_left::SecondsLeft(phases));
}

void MainWnd::_recallDownloadRunPace(bool update) {
  m_paceRunIsUpdate = update;
  m_lastFilesPace = CacheFile::ReadPhasePace(FilesPace(update));
}

void MainWnd::_rememberDownloadRunPace() {
  // A small run may end between two ticks: the counts are taken from the engine now.
  if (CCDNResourceDownloader* downloader = CCDNResourceDownloader::GetInstance()) {
    const CCDNResourceDownloader::FileCount files = downloader->ProcessedFiles();
    m_extract.files_done = std::min(files.done, files.total);
    m_extract.files_total = files.total;
  }
  if (!m_extract.running.load() || m_extract.files_total.load() == 0) return;
  const double pace = m_extract.files_mean_pace(m_env.now());
  if (pace <= 0) return;
  CacheFile::WritePhasePace(FilesPace(m_paceRunIsUpdate.load()), pace);
  m_lastFilesPace = pace;
}

void MainWnd::_recallPackagePaces() {
  for (const PackagePhase& p : kPackagePhases)
    m_lastPackagePace[static_cast<int>(p.phase)] = CacheFile::ReadPhasePace(p.pace);
}

void MainWnd::_rememberPackagePaces() {
  for (const PackagePhase& p : kPackagePhases) {
    const double pace = m_gameInstall.FinishedPhasePace(p.phase);
    if (pace <= 0) continue;
    CacheFile::WritePhasePace(p.pace, pace);
    m_lastPackagePace[static_cast<int>(p.phase)] = pace;
  }
}
