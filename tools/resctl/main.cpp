// quor-resctl: the game resource manager without a window, for operators, tests and benchmarks.
//
//   quor-resctl MODE --root DIR --cdn URL[;URL...] --version VER [--speed-limit BYTES_PER_SECOND]
//
// MODE: install (install or resume the game), check (report whether an update is needed), update
// (install what changed, delete what was removed), repair (check every file by MD5 and fetch the damaged
// ones again), predownload (fetch the packages of the next version VER and keep them packed),
// apply-predownload (install the pre-downloaded packages; --cdn is not used, VER when given is recorded as
// the installed version), uninstall (delete what in DIR is the game's and the game's settings; --cdn, when
// given, names the configured version's manifest, read only when DIR's own records cannot name the game's
// files; --version is not used). DIR is taken as given in every mode: an empty, relative, root or home folder, or
// one that holds the home folder, is refused before anything below it is read or written.
// DIR is the game root (the game lands in DIR/game/), URL the CDN manifest URL of version VER. Progress goes
// to standard output, one line per event; the exit code is 0 when the run ended well, otherwise 1 with
// "error CODE: TEXT" on standard error (2 for a wrong command line). Settings, log and registry store follow
// XDG_DATA_HOME and XDG_CONFIG_HOME.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/folders.h"
#include "core/log.h"
#include "download/cdn_resource_downloader.h"
#include "download/downloader_task_dispatcher.h"
#include "resources/folder_predownload.h"
#include "resources/game_install.h"
#include "resources/game_root.h"
#include "resources/game_root_lock.h"
#include "resources/root_version.h"
#include "resources/install_record.h"
#include "resources/resource_manager.h"
#include "resources/uninstall_game.h"
#include "services/event_reporters.h"
#include "toolkit/browser_ui_thread.h"
#include "toolkit/framework_thread.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kProgressInterval = 500ms;
// How long a failed run may take to park its transfers, and a finished one to let its threads go idle.
constexpr auto kPauseGrace = 30s;
constexpr auto kIdleGrace = 10s;

// " (download server: <why>)" for a manifest that could not be read; nothing otherwise.
std::string ServerCause(ManifestFault fault) {
  const char* name = ManifestFaultName(fault);
  return name ? std::string(" (download server: ") + name + ")" : std::string();
}

enum class Mode { kInstall, kCheck, kUpdate, kRepair, kPreDownload, kApplyPreDownload, kUninstall };

constexpr std::pair<const char*, Mode> kModes[] = {
    {"install", Mode::kInstall},         {"check", Mode::kCheck},
    {"update", Mode::kUpdate},           {"repair", Mode::kRepair},
    {"predownload", Mode::kPreDownload}, {"apply-predownload", Mode::kApplyPreDownload},
    {"uninstall", Mode::kUninstall},
};

struct Options {
  Mode mode = Mode::kInstall;
  bool rootGiven = false;
  std::string root;
  std::vector<std::string> urls;
  std::string version;
  std::optional<uint64_t> speedLimit;
};

int Usage(const char* problem) {
  std::fprintf(stderr,
               "quor-resctl: %s\n"
               "usage: quor-resctl install|check|update|repair|predownload --root DIR --cdn URL[;URL...] "
               "--version VER [--speed-limit BYTES_PER_SECOND]\n"
               "       quor-resctl apply-predownload --root DIR [--version VER]  (--cdn is not used; VER, when "
               "given, is recorded as the installed version)\n"
               "       quor-resctl uninstall --root DIR [--cdn URL[;URL...]]  (--cdn names the game's files when DIR's "
               "records cannot; DIR is taken as given)\n",
               problem);
  return 2;
}

std::optional<Options> ParseArguments(int argc, char** argv, std::string* problem) {
  Options options;
  if (argc < 2) {
    *problem = "no mode given";
    return std::nullopt;
  }
  const std::string mode = argv[1];
  const auto known = std::find_if(std::begin(kModes), std::end(kModes), [&](const auto& m) { return mode == m.first; });
  if (known == std::end(kModes)) {
    *problem = "unknown mode " + mode;
    return std::nullopt;
  }
  options.mode = known->second;
  for (int i = 2; i < argc; i += 2) {
    const std::string name = argv[i];
    if (i + 1 >= argc) {
      *problem = "missing value of " + name;
      return std::nullopt;
    }
    const std::string value = argv[i + 1];
    if (name == "--root") {
      options.rootGiven = true;
      options.root = value;
    } else if (name == "--cdn") {
      options.urls = SplitBySemicolon(value);
    } else if (name == "--version") {
      options.version = value;
    } else if (name == "--speed-limit") {
      char* end = nullptr;
      errno = 0;
      const unsigned long long limit = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno != 0 || limit == 0 || value[0] == '-') {
        *problem = "--speed-limit needs a positive number of bytes per second";
        return std::nullopt;
      }
      options.speedLimit = limit;
    } else {
      *problem = "unknown option " + name;
      return std::nullopt;
    }
  }
  std::erase_if(options.urls, [](const std::string& url) { return url.empty(); });
  if (options.mode == Mode::kUninstall) {
    // The uninstaller judges the folder itself; resolving it here could turn "." into a real folder.
    if (!options.rootGiven) *problem = "--root is required";
    return options.rootGiven ? std::optional<Options>(options) : std::nullopt;
  }
  if (options.mode == Mode::kApplyPreDownload) {
    if (options.root.empty()) {
      *problem = "--root is required";
      return std::nullopt;
    }
  } else if (options.root.empty() || options.urls.empty() || options.version.empty()) {
    *problem = "--root, --cdn and --version are required";
    return std::nullopt;
  }
  // Taken as given in every mode: the resource manager and the installer judge the root themselves, and a
  // relative one is refused rather than turned into a folder below wherever the tool was started.
  return options;
}


class ResCtl : public CResourceManager::IObserver, public GameInstall::IObserver {
 public:
  ResCtl(Options options, toolkit::MainLoopThread& loop, FILE* out)
      : m_options(std::move(options)), m_loop(loop), m_out(out) {}

  int exitCode() const { return m_exitCode; }

  // On the main thread.
  void Run() {
    const CString root = Utf8ToUtf16(m_options.root);
    const CString version = Utf8ToUtf16(m_options.version);
    switch (m_options.mode) {
      case Mode::kApplyPreDownload:
        m_installer = std::make_unique<GameInstall>();
        m_installer->SetObserver(this);
        m_installer->StartInstall(root);
        return;
      case Mode::kUninstall:
        // The uninstaller only says whether it succeeded; a busy root is worth saying as such.
        if (RootBusy(root)) return;
        // The uninstaller removes what the settings name as the game root.
        CacheFile::WriteGamePath(root);
        m_uninstaller = std::make_unique<CUninstallGame>();
        m_uninstaller->StartUninstallGame([this](bool ok) { Post([this, ok] { OnUninstalled(ok); }); },
                                          m_options.urls);
        Tick();
        return;
      default:
        break;
    }
    CResourceManager* manager = CResourceManager::GetInstance();
    manager->m_observer = this;
    // The version of a pre-download is the next one; the current version stays what it is.
    if (m_options.mode != Mode::kPreDownload) CacheFile::WriteCurrentVersion(version);
    switch (m_options.mode) {
      case Mode::kInstall:
      case Mode::kRepair:
        CacheFile::WriteGamePath(root);  // as the launcher records the game it installs
        if (!manager->Start(root, m_options.urls, m_options.mode == Mode::kInstall ? 1 : 3)) return FailRefusedStart(root);
        break;
      case Mode::kPreDownload:
        if (!manager->Start(root, m_options.urls, 4)) return FailRefusedStart(root);
        break;
      default:
        manager->SetGameRoot(root);
        if (!manager->StartUpdate(m_options.urls, m_options.mode == Mode::kCheck ? 2 : 5)) return FailRefusedStart(root);
        break;
    }
    if (m_options.speedLimit) manager->SetSpeedLimit(true, *m_options.speedLimit);
    Tick();
  }

  // A start the manager refused: a root that is no game folder was reported by the run's own failure
  // report; otherwise another run holds the root.
  void FailRefusedStart(const CString& root) {
    if (IsAllowedGameRoot(root)) FailBusy();
  }
  // A run refused at its start because another run holds the game root.
  void FailBusy() { Fail(1, "busy: another run is using the game root " + m_options.root); }
  bool RootBusy(const CString& root) {
    GameRootLock::Outcome outcome;
    if (GameRootLock::TryAcquire(root, GameRootLock::Holder::kResourceRun, &outcome) || outcome != GameRootLock::Outcome::kBusy) return false;
    FailBusy();
    return true;
  }

  // After the main loop: the installer's and uninstaller's workers have reported and only wait; end them.
  void Shutdown() {
    m_installer.reset();
    m_uninstaller.reset();
  }

  // ---- CResourceManager::IObserver, on any thread ----

  void OnResourceMessage(resources::RunId, int message, ResourceManagerProgressInfoBase* info) override {
    std::unique_ptr<ResourceManagerProgressInfoBase> owned(info);
    switch (message) {
      case CResourceManager::MSG_MANIFEST_REQUESTED:
        Post([this] { Print("manifest requested"); });
        break;
      case CResourceManager::MSG_MANIFEST_LOADED:
        Post([this] { Print("manifest loaded"); });
        break;
      case CResourceManager::MSG_DOWNLOAD_SIZE:
        if (auto* size = dynamic_cast<RequestDownloadTotalSizeNoticeInfo*>(info)) {
          const RequestDownloadTotalSizeNoticeInfo copy = *size;
          Post([this, copy] { OnWorkSized(copy); });
        }
        break;
      case CResourceManager::MSG_MANIFEST_FAILED: {
        // Why, and what a comparison with the installed list found meanwhile.
        const auto* failure = dynamic_cast<ManifestFailedInfo*>(info);
        const std::string text = "CDN manifest could not be loaded" +
                                 ServerCause(failure ? failure->fault : ManifestFault::kNone) + ", " +
                                 std::to_string(failure ? failure->missingFiles : 0) + " installed files missing";
        Post([this, text] { Fail(PublicInfo::NETWORK_ERROR, text); });
        break;
      }
      case CResourceManager::MSG_DOWNLOAD_PROGRESS:
        if (auto* progress = dynamic_cast<ResourceManagerUpdateProgressInfo*>(info)) {
          m_downloaded = progress->downloaded;
          m_downloadTotal = progress->total;
        }
        break;
      case CResourceManager::MSG_DECOMPRESS_PROGRESS:
        if (auto* progress = dynamic_cast<ResourceManagerDecompressProgressInfo*>(info)) {
          m_unpacked = progress->done;
          m_unpackTotal = progress->total;
        }
        break;
      case CResourceManager::MSG_COMPLETE:
        Post([this] { OnComplete(); });
        break;
      case CResourceManager::MSG_STOPPED:
        Post([this] { OnStopped(); });
        break;
      case CResourceManager::MSG_ALL_FILES_DOWNLOADED:
        Post([this] { Print("transfers finished"); });
        break;
      case CResourceManager::MSG_LOCAL_MANIFEST_DAMAGED:
        Post([this] { Fail(PublicInfo::VALIDATE_ERROR, "the installed list version.txt is damaged; repair restores it"); });
        break;
      default:
        break;
    }
  }
  void OnResourceMessageCopy(int, ResourceManagerProgressInfoBase*) override {}
  void OnResourceCheckProgress(resources::RunId, int kind, uint64_t total, uint64_t done, double, double) override {
    if (kind == CResourceManager::kProgressFileCheck) {
      m_checked = static_cast<int64_t>(done);
      m_checkTotal = static_cast<int64_t>(total);
    } else {
      m_downloaded = static_cast<int64_t>(done);
      m_downloadTotal = static_cast<int64_t>(total);
    }
  }

  void FixGameComplete(resources::RunId, PublicInfo::FIX_GAME_COMPLETE_ERROR_CODE code, CString text) override {
    // A link that stopped the run comes as the link alone.
    std::string narrow =
        (code == PublicInfo::FIX_GAME_LINK_LEADS_OUT ? "link leads out of the game folder: " : "") + Utf16ToUtf8(text);
    // Without the manifest the files were checked against the installed list: why, and what it found.
    CResourceManager* manager = CResourceManager::GetInstance();
    if (const ManifestFault fault = manager->RunManifestFault(); fault != ManifestFault::kNone)
      narrow += ServerCause(fault) + ", " + std::to_string(manager->m_damagedFileCount.load()) +
                " files missing or damaged";
    Post([this, code, narrow] { OnResult(code == PublicInfo::FIX_GAME_SUCCESS, code, narrow); });
  }

  void OnPreDownloadProgress(resources::RunId, int64_t downloaded, int64_t total) override {
    m_downloaded = downloaded;
    m_downloadTotal = total;
  }
  void OnPreDownloadStatus(resources::RunId) override {}
  void OnPreDownloadSize(resources::RunId, bool loaded, int64_t total) override {
    Post([this, loaded, total] {
      if (!loaded) {
        Fail(PublicInfo::NETWORK_ERROR, "CDN manifest could not be loaded");
        return;
      }
      Print("work download=" + std::to_string(total));
      StartDownload();
    });
  }
  // Fetched, or nothing to fetch: both leave a complete pre-download.
  void OnPreDownloadComplete(resources::RunId, int code, CString text) override {
    const std::string narrow = Utf16ToUtf8(text);
    Post([this, code, narrow] {
      if (code == CResourceManager::kPreDownloadFinished)
        resources::RecordFinishedPreDownload(Utf8ToUtf16(m_options.root), Utf8ToUtf16(m_options.version));
      OnResult(code == CResourceManager::kPreDownloadFinished || code == CResourceManager::kPreDownloadNothingToFetch,
               code, narrow);
    });
  }
  void PreDownloadPause(resources::RunId) override {
    Post([this] { OnStopped(); });
  }

  // ---- GameInstall::IObserver, on the installer's thread ----

  void InstallComplete(bool success, CString message) override {
    const std::string narrow = Utf16ToUtf8(message);
    Post([this, success, narrow] {
      // The packages' version is installed, recorded as a finished update records its version.
      if (success && !m_options.version.empty()) {
        resources::RecordFinishedInstall(Utf8ToUtf16(m_options.version));
        resources::RootVersion(Utf8ToUtf16(m_options.root)).LearnHeldVersion(Utf8ToUtf16(m_options.version));
        CacheFile::WritePreDownloadInstallation(0);
      }
      // Records that cannot install the version whole stay, and the update brings the version instead.
      if (!success && narrow == Utf16ToUtf8(GameInstall::kRecordsNotWhole)) resources::ForgetFinishedPreDownload();
      OnResult(success, 1, narrow);
    });
  }
  void OnInstallProgress(int64_t done, int64_t total, int64_t, int32_t) override {
    Post([this, done, total] {
      Print("installed done=" + std::to_string(done) + " total=" + std::to_string(total));
    });
  }

  void DetectUpdatesRet(resources::RunId, bool needUpdate, uint64_t size) override {
    Post([this, needUpdate, size] { OnDetected(needUpdate, size); });
  }

  void DownloadError(resources::RunId, const PublicInfo::DOWNLOAD_RETURN_TYPE& code, const CString& text) override {
    const std::string narrow = Utf16ToUtf8(text);
    Post([this, code, narrow] { OnDownloadError(code, narrow); });
  }
  // Also a run's own later check that finds the root taken.
  void StartRefusedBusy(int) override {
    Post([this] { FailBusy(); });
  }

 private:
  void Post(toolkit::Task task) { m_loop.PostTask(std::move(task)); }

  void Print(const std::string& line) {
    std::fprintf(m_out, "%s\n", line.c_str());
    std::fflush(m_out);
  }

  void PrintProgress() {
    const int64_t checked = m_checked;
    if (checked != m_printedChecked && m_checkTotal > 0) {
      Print("checked done=" + std::to_string(checked) + " total=" + std::to_string(m_checkTotal.load()));
      m_printedChecked = checked;
    }
    const int64_t downloaded = m_downloaded, total = m_downloadTotal, unpacked = m_unpacked;
    if (downloaded != m_printedDownloaded && total > 0) {
      Print("progress downloaded=" + std::to_string(downloaded) + " total=" + std::to_string(total));
      m_printedDownloaded = downloaded;
    }
    if (unpacked != m_printedUnpacked && m_unpackTotal > 0) {
      Print("unpacked done=" + std::to_string(unpacked) + " total=" + std::to_string(m_unpackTotal.load()));
      m_printedUnpacked = unpacked;
    }
    // The counts the page shows for a check and an uninstall of many small files.
    if (m_options.mode == Mode::kRepair) {
      const CheckFileMgr::FileCount files = CResourceManager::GetInstance()->CheckedFiles();
      if (files.total > 0 && files.started != m_printedFilesChecked) {
        Print("files checked done=" + std::to_string(files.started) + " total=" + std::to_string(files.total));
        m_printedFilesChecked = files.started;
      }
    }
    if (m_uninstaller) {
      const CUninstallGame::Progress removed = m_uninstaller->progress();
      if (removed.counted && removed.removed != m_printedFilesRemoved) {
        Print("files removed done=" + std::to_string(removed.removed) + " total=" + std::to_string(removed.total));
        m_printedFilesRemoved = removed.removed;
      }
    }
  }

  void Tick() {
    if (m_finishing) return;
    PrintProgress();
    m_loop.PostDelayedTask([this] { Tick(); }, kProgressInterval);
  }

  // Starts the download of the work list the comparison found, as the main window does: once the engine
  // has let go of the manifest run.
  void StartDownload() {
    m_idleDeadline = std::chrono::steady_clock::now() + kIdleGrace;
    StartDownloadWhenIdle();
  }

  void StartDownloadWhenIdle() {
    if (m_finishing) return;
    if (!EngineIdle()) {
      if (std::chrono::steady_clock::now() > m_idleDeadline) {
        Fail(PublicInfo::NETWORK_ERROR, "the download engine did not become idle");
        return;
      }
      m_loop.PostDelayedTask([this] { StartDownloadWhenIdle(); }, 16ms);
      return;
    }
    CResourceManager* manager = CResourceManager::GetInstance();
    services::UpdateEventReporter::GetInstance().m_startTime = static_cast<int64_t>(std::time(nullptr));
    if (m_options.mode != Mode::kPreDownload) {
      manager->CreateEmptyResourceFiles();
      manager->SetRunMode(CResourceManager::kModeInstall);
    }
    manager->CheckGameResource(CResourceManager::kCheckRun);
  }

  static bool EngineIdle() {
    DownloaderTaskDispatcher* dispatcher = CCDNResourceDownloader::GetInstance()->GetDispatcher();
    return dispatcher == nullptr || dispatcher->GetRunningTaskCount() == 0;
  }

  void OnWorkSized(const RequestDownloadTotalSizeNoticeInfo& info) {
    Print("work download=" + std::to_string(info.needDownloadSize) + " present=" + std::to_string(info.presentSize) +
          " whole=" + std::to_string(info.wholeSize));
    if (m_options.mode == Mode::kCheck) {
      Print("result: update needed bytes=" + std::to_string(info.needDownloadSize));
      Finish(0);
      return;
    }
    StartDownload();
  }

  void OnDetected(bool needUpdate, uint64_t size) {
    if (m_options.mode == Mode::kCheck) {
      Print("result: up to date");
      Finish(0);
      return;
    }
    Print(needUpdate ? "update needed whole=" + std::to_string(size) : std::string("no file to download"));
    // Also without a download: removed files go and the version is recorded.
    StartDownload();
  }

  void OnComplete() {
    PrintProgress();
    Print("complete version=" + m_options.version);
    Finish(0);
  }

  // The end of a repair, pre-download or package install: "result: TEXT", or the error with its code.
  void OnResult(bool ok, int code, const std::string& text) {
    if (!ok) {
      Fail(code, text);
      return;
    }
    PrintProgress();
    Print("result: " + text);
    Finish(0);
  }

  void OnUninstalled(bool ok) {
    const CUninstallGame::Leftovers left = m_uninstaller->leftovers();
    if (!ok) {
      Fail(1, left.knowledge == CUninstallGame::Knowledge::kUnknown
                  ? "no list of the game's files could be read: they cannot be told from others, nothing was removed"
                  : "uninstall refused or incomplete, see the log");
      return;
    }
    PrintProgress();
    if (left.items > 0) {
      Print("left: " + std::to_string(left.items) + " items that are not the game's");
    }
    Print("result: uninstalled");
    Finish(0);
  }

  void OnStopped() {
    if (!m_pausing) {
      Fail(PublicInfo::NETWORK_ERROR, "download stopped");
      return;
    }
    Finish(1);
  }

  void OnDownloadError(PublicInfo::DOWNLOAD_RETURN_TYPE code, const std::string& text) {
    // A run refused before it started (a root or link refused) has no transfer to park.
    if (code == PublicInfo::VALIDATE_ERROR || EngineIdle()) {
      Fail(code, text);
      return;
    }
    // A transfer gave up and waits for a restart: report it and park the run so that it ends cleanly.
    if (!m_error) m_error = "error " + std::to_string(code) + ": " + text;
    if (m_pausing || m_finishing) return;
    m_pausing = true;
    CResourceManager::GetInstance()->Stop(1);
    m_loop.PostDelayedTask([this] { Finish(1); }, kPauseGrace);
  }

  void Fail(int code, const std::string& text) {
    if (!m_error) m_error = "error " + std::to_string(code) + ": " + text;
    Finish(1);
  }

  void Finish(int code) {
    if (m_finishing) return;
    m_finishing = true;
    m_exitCode = code;
    if (code != 0) {
      PrintProgress();
      std::fprintf(stderr, "%s\n", m_error.value_or("error: run failed").c_str());
    }
    m_idleDeadline = std::chrono::steady_clock::now() + kIdleGrace;
    QuitWhenIdle();
  }

  // The last report of a run may come while its thread still has work to finish; leave once no download
  // thread is busy (a parked transfer of a failed run never is, so that case only waits for the grace).
  void QuitWhenIdle() {
    if (m_pausing || EngineIdle() || std::chrono::steady_clock::now() > m_idleDeadline) {
      CResourceManager::GetInstance()->m_observer = nullptr;
      m_loop.Quit();
      return;
    }
    m_loop.PostDelayedTask([this] { QuitWhenIdle(); }, 20ms);
  }

  const Options m_options;
  toolkit::MainLoopThread& m_loop;
  FILE* const m_out;
  int m_exitCode = 1;
  bool m_finishing = false;
  bool m_pausing = false;
  std::optional<std::string> m_error;
  std::chrono::steady_clock::time_point m_idleDeadline;
  std::atomic<int64_t> m_downloaded{0}, m_downloadTotal{0}, m_unpacked{0}, m_unpackTotal{0};
  std::atomic<int64_t> m_checked{0}, m_checkTotal{0};
  int64_t m_printedDownloaded = -1, m_printedUnpacked = -1, m_printedChecked = -1;
  std::unique_ptr<GameInstall> m_installer;
  std::unique_ptr<CUninstallGame> m_uninstaller;
  uint64_t m_printedFilesChecked = 0;
  uint64_t m_printedFilesRemoved = 0;
};

// Progress lines get standard output to themselves; the engine's own console output is dropped (the log
// file keeps everything).
FILE* TakeStandardOutput() {
  const int copy = ::dup(STDOUT_FILENO);
  FILE* out = copy >= 0 ? ::fdopen(copy, "w") : nullptr;
  if (out == nullptr) return stdout;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string problem;
  std::optional<Options> options = ParseArguments(argc, argv, &problem);
  if (!options) return Usage(problem.c_str());

  FILE* out = TakeStandardOutput();
  SetDataFolderProductName(kProductName);
  std::string dataFolder = Utf16ToUtf8(GetAppDataFolder());
  if (!dataFolder.empty() && dataFolder.back() == '/') dataFolder.pop_back();
  InitEasyLog(dataFolder, kLogFileName);
  el::Loggers::reconfigureLogger("default", el::ConfigurationType::ToStandardOutput, "false");

  // Transfers arm their no-data watchdogs on the browser UI thread.
  toolkit::BrowserUiThread uiThread;
  uiThread.Start();
  // The main thread: every posted task and every listener event runs here.
  toolkit::MainLoopThread loop;
  ResCtl resctl(std::move(*options), loop, out);
  loop.PostTask([&resctl] { resctl.Run(); });
  loop.RunOnCurrentThreadWithLoop();
  resctl.Shutdown();
  uiThread.Stop();
  el::Loggers::flushAll();
  std::fflush(out);
  std::fflush(stderr);
  // The engine's download threads belong to objects that live as long as the process and may still be
  // leaving their loops (or wait parked after a failure); ending without static destruction keeps them
  // away from destroyed globals. Every file the run writes is complete by now.
  std::_Exit(resctl.exitCode());
}
