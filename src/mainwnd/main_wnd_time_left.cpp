// The time left the page shows for a download run, a package install and a repair's or verification's
// check: what remains of the whole run, not of the phase that runs. An update's download is quick and its
// patching long; a package install unpacks and then removes as many packages; each ends by recording what
// it did and counting the game's size on disk, seconds for a large game after its last file. A check reads
// and compares the lists of game files for seconds before its first file. The phases still to come go at
// the pace the last run of the kind had in them until this run has its own; the first run of a kind takes
// them from a phase it has measured (a download run from its comparison with the disk, since its files go
// no faster than the connection brings them), by what a unit of each costs against the others; without any
// pace the time is not told.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/cache_file.h"
#include "core/log.h"
#include "core/run_time_left.h"
#include "mainwnd/download_run_time_left.h"
#include "mainwnd/main_wnd.h"
#include "mainwnd/package_run_time_left.h"
#include "mainwnd/pre_download_time_left.h"

namespace {

constexpr int32_t kNotKnown = -1;

int32_t WholeSeconds(const std::optional<double>& seconds) {
  if (!seconds || !std::isfinite(*seconds)) return kNotKnown;
  return run_time_left::WholeSeconds(*seconds);
}

CacheFile::PhasePace FilesPace(bool update) {
  return update ? CacheFile::PhasePace::kUpdateFiles : CacheFile::PhasePace::kInstallFiles;
}

CacheFile::PhasePace EndPace(bool update) {
  return update ? CacheFile::PhasePace::kUpdateEnd : CacheFile::PhasePace::kInstallEnd;
}

int64_t Nanoseconds(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Seconds from `from` (nanoseconds; 0 when the phase has not begun) until now.
double SecondsSince(int64_t from, std::chrono::steady_clock::time_point now) {
  return from == 0 ? 0 : std::max<double>(static_cast<double>(Nanoseconds(now) - from) / 1e9, 0);
}

// Units per second of a phase of that many units from `from` to `to` (nanoseconds); 0 when not measurable.
double PaceOver(uint64_t units, int64_t from, int64_t to) {
  if (from == 0 || to <= from || units == 0) return 0;
  return static_cast<double>(units) * 1e9 / static_cast<double>(to - from);
}

// The package install's phases in the order they run, with the pace each is stored under. The unpacking
// phase counts files put in place, the others packages.
struct PackagePhase {
  GameInstall::Phase phase;
  CacheFile::PhasePace pace;
  mainwnd::PackageStep step;
};
constexpr PackagePhase kPackagePhases[] = {
    {GameInstall::Phase::kPreparing, CacheFile::PhasePace::kPackagePrepare, mainwnd::PackageStep::kListing},
    {GameInstall::Phase::kChecking, CacheFile::PhasePace::kPackageCheck, mainwnd::PackageStep::kChecking},
    {GameInstall::Phase::kUnpacking, CacheFile::PhasePace::kPackageUnpack, mainwnd::PackageStep::kPlacing},
    {GameInstall::Phase::kRemoving, CacheFile::PhasePace::kPackageRemove, mainwnd::PackageStep::kRemoving},
};

}  // namespace

int32_t MainWnd::_downloadRunSecondsLeft() const {
  uint64_t filesDone = m_extract.files_done.load(), filesTotal = m_extract.files_total.load();
  if (CCDNResourceDownloader* downloader = CCDNResourceDownloader::GetInstance()) {
    const CCDNResourceDownloader::FileCount files = downloader->ProcessedFiles();
    filesDone = std::min(files.done, files.total);
    filesTotal = files.total;
  }
  _noteFilesAllDone(filesDone, filesTotal);
  mainwnd::DownloadRunCounts run;
  run.update = m_paceRunIsUpdate.load();
  if (const CResourceManager* manager = CResourceManager::GetInstance()) run.comparedPace = manager->ComparedPace();
  run.bytesTotal = m_speed.total.load();
  run.bytesDone = m_speed.current.load();
  run.bytesPace = m_speed.pace();
  run.filesTotal = filesTotal;
  run.filesDone = filesDone;
  run.filesPace = m_extract.files_pace();
  run.lastFilesPace = m_lastFilesPace.load();
  run.lastEndPace = m_lastRunEndPace.load();
  run.ended = m_downloadStatus.load() == mainwnd::kDownloadIdle;
  run.endSpentSeconds = SecondsSince(m_filesEnd.At(), m_env.now());
  return WholeSeconds(mainwnd::DownloadRunSecondsLeft(run));
}

void MainWnd::_noteFilesAllDone(uint64_t filesDone, uint64_t filesTotal) const {
  m_filesEnd.Observe(filesDone, filesTotal, m_speed.current.load() >= m_speed.total.load(), Nanoseconds(m_env.now()));
}

int32_t MainWnd::_packageRunSecondsLeft(const GameInstall::Progress& progress) const {
  mainwnd::PackageRunCounts run;
  // After the last phase the installer is idle while the install's end runs.
  run.atEnd = m_packageEndBeganAt.load() != 0;
  run.packages = run.atEnd ? m_packageRunPackages.load() : progress.packages;
  run.toPlace = progress.toPlace;
  run.done = progress.done;
  run.pace = progress.pace;
  for (const PackagePhase& p : kPackagePhases) {
    const int at = static_cast<int>(p.step);
    // Reading the lists is the preparing phase before their length is known: no step of its own.
    if (!run.atEnd && p.phase == progress.phase && (p.phase != GameInstall::Phase::kPreparing || progress.total != 0))
      run.running = p.step;
    run.finishedPace[at] = m_gameInstall.FinishedPhasePace(p.phase);
    run.lastRunPace[at] = m_lastPackagePace[static_cast<int>(p.phase)].load();
  }
  run.lastEndPace = m_lastPackageEndPace.load();
  run.endSpentSeconds = SecondsSince(m_packageEndBeganAt.load(), m_env.now());
  run.endDone = m_packageEndDone.load();
  return WholeSeconds(mainwnd::PackageRunSecondsLeft(run));
}

int32_t MainWnd::_preDownloadSecondsLeft() {
  mainwnd::PreDownloadCounts run;
  run.bytesTotal = m_speed.total.load();
  run.bytesDone = m_speed.current.load();
  run.bytesPace = m_speed.pace();
  // Its end runs from the first poll that finds every byte in while the run goes on.
  const bool ending = m_preDownload.status() == mainwnd::kPreDownloadRunning && run.bytesTotal != 0 &&
                      run.bytesDone >= run.bytesTotal;
  run.endSpentSeconds = m_preDownloadEnd.Poll(ending, Nanoseconds(m_env.now()));
  // The card tells no time for 0.
  const std::optional<double> seconds = mainwnd::PreDownloadSecondsLeft(run);
  return seconds && std::isfinite(*seconds) ? run_time_left::WholeSeconds(*seconds) : 0;
}

void MainWnd::_packageEndBegins() {
  m_packageEndDone = false;
  m_packageEndBeganAt = Nanoseconds(m_env.now());
}

void MainWnd::_packageEndEnds(bool success) {
  // The end stays the phase shown until the next start: the page learns of the end a poll or two later, and
  // told nothing meanwhile it would show no time left for the install's last seconds.
  const int64_t began = m_packageEndBeganAt.load();
  m_packageEndDone = true;
  if (!success) return;
  const double pace = PaceOver(m_packageRunPackages.load(), began, Nanoseconds(m_env.now()));
  if (pace <= 0) return;
  LOG(INFO) << "package install of " << m_packageRunPackages.load() << " packages: its end "
            << SecondsSince(began, m_env.now()) << " s, listed " << m_gameInstall.FinishedPhasePace(GameInstall::Phase::kPreparing)
            << " checked " << m_gameInstall.FinishedPhasePace(GameInstall::Phase::kChecking) << " placed "
            << m_gameInstall.FinishedPhasePace(GameInstall::Phase::kUnpacking) << " removed "
            << m_gameInstall.FinishedPhasePace(GameInstall::Phase::kRemoving) << " a second";
  CacheFile::WritePhasePace(CacheFile::PhasePace::kPackageEnd, pace);
  m_lastPackageEndPace = pace;
}

void MainWnd::_recallDownloadRunPace(bool update) {
  m_paceRunIsUpdate = update;
  m_lastFilesPace = CacheFile::ReadPhasePace(FilesPace(update));
  m_lastRunEndPace = CacheFile::ReadPhasePace(EndPace(update));
  m_filesEnd.Forget();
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
  // The end, from the moment every file was seen done until now, after the game's size was counted.
  _noteFilesAllDone(m_extract.files_done.load(), m_extract.files_total.load());
  const int64_t filesEnded = m_filesEnd.Forget();
  const double endPace = PaceOver(m_extract.files_total.load(), filesEnded, Nanoseconds(m_env.now()));
  if (endPace <= 0) return;
  LOG(INFO) << "run of " << m_extract.files_total.load() << " files: " << pace << " files a second, its end "
            << SecondsSince(filesEnded, m_env.now()) << " s";
  CacheFile::WritePhasePace(EndPace(m_paceRunIsUpdate.load()), endPace);
  m_lastRunEndPace = endPace;
}

void MainWnd::_recallPackagePaces() {
  for (const PackagePhase& p : kPackagePhases)
    m_lastPackagePace[static_cast<int>(p.phase)] = CacheFile::ReadPhasePace(p.pace);
  m_lastPackageEndPace = CacheFile::ReadPhasePace(CacheFile::PhasePace::kPackageEnd);
  m_packageEndBeganAt = 0;
  m_packageEndDone = false;
  m_packageRunPackages = 0;
}

void MainWnd::_rememberPackagePaces() {
  for (const PackagePhase& p : kPackagePhases) {
    const double pace = m_gameInstall.FinishedPhasePace(p.phase);
    if (pace <= 0) continue;
    CacheFile::WritePhasePace(p.pace, pace);
    m_lastPackagePace[static_cast<int>(p.phase)] = pace;
  }
}

mainwnd::CheckRunLook MainWnd::_lookAtCheckRun() const {
  CResourceManager* manager = CResourceManager::GetInstance();
  mainwnd::CheckRunLook look;
  look.prep = manager->Preparation();
  look.check = manager->CheckedFiles();
  look.checkBegun = look.check.checks != m_repairRun.CheckBase();
  look.nowNs = resources::RunPreparation::Now();
  return look;
}

int32_t MainWnd::_checkRunSecondsLeft(const mainwnd::CheckRunLook& look) const {
  std::lock_guard<std::mutex> guard(m_checkRunPacesMutex);
  return WholeSeconds(mainwnd::CheckRunSecondsLeft(look, m_lastCheckRunPaces));
}

namespace {

// A verification and a repair check their files apart, at paces that may differ widely.
CacheFile::PhasePace CheckPace(mainwnd::RepairKind kind) {
  return kind == mainwnd::RepairKind::kVerify ? CacheFile::PhasePace::kVerifyCheck : CacheFile::PhasePace::kRepairCheck;
}

}  // namespace

void MainWnd::_recallCheckRunPaces(mainwnd::RepairKind kind) {
  mainwnd::CheckRunPaces last;
  last.read = CacheFile::ReadPhasePace(CacheFile::PhasePace::kCheckRead);
  last.compare = CacheFile::ReadPhasePace(CacheFile::PhasePace::kCheckCompare);
  last.check = CacheFile::ReadPhasePace(CheckPace(kind));
  last.files = CacheFile::ReadCheckedFiles();
  std::lock_guard<std::mutex> guard(m_checkRunPacesMutex);
  m_lastCheckRunPaces = last;
}

void MainWnd::_rememberCheckRunPaces() {
  // What it did not measure is not written: the last run's pace stays.
  const mainwnd::CheckRunPaces measured = mainwnd::MeasuredCheckRunPaces(_lookAtCheckRun());
  CacheFile::WritePhasePace(CacheFile::PhasePace::kCheckRead, measured.read);
  CacheFile::WritePhasePace(CacheFile::PhasePace::kCheckCompare, measured.compare);
  const mainwnd::RepairKind kind = m_repairRun.IsVerify() ? mainwnd::RepairKind::kVerify : mainwnd::RepairKind::kRepair;
  CacheFile::WritePhasePace(CheckPace(kind), measured.check);
  CacheFile::WriteCheckedFiles(measured.files);
}
