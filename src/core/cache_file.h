// The launcher's settings file and its per-user registry values.
//
// The settings file is one JSON object in the data folder (GetAppDataFolder() + "OstralinCache.quor")
// whose values are strings; numbers are stored as decimal text. Every read opens and parses the file,
// every write re-reads it, changes one member and replaces the whole file. Writes go one at a time, in the
// order they were made, through the process's one line of settings writes (core/settings_writes.h), and
// replace the file through a temporary file and a rename, so concurrent writers keep each other's members
// and a crash never leaves a torn file. A read of a key waits for the writes of that key made before it, on
// any thread, and sees them. Any thread may call any function here; none throws.
//
// A synced replace takes tenths of a second on a busy disk. The typed writers (those returning nothing)
// return once their write has landed, except on a thread that queues its writes (SetThisThreadsWrites):
// there they return once it is queued, and a failure is logged and told to the listener as it would be.
// WriteJsonValue, RemoveJsonKeysFromUtf8File and RemoveGameInfoCache, whose result tells whether the
// change landed, always wait for it.
//
// A file that does not parse, or holds anything but text members in one object, is damaged: it reads as
// missing members, and the next write (or the start's check) keeps its bytes aside as "<file>.bad" and
// rewrites it with the text members it holds. Whatever is at the path and is no regular file (a link,
// even to a settings file, a folder, a pipe) is never read or written through: it is renamed aside as
// "<file>.bad" before a file takes its place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The launcher's registry key and the sub-key under which CacheFile keeps its own values.
inline constexpr char16_t kLauncherRegistryKey[] = u"Software\\QuorLauncher\\Ostralin";
inline constexpr char16_t kLauncherRegistrySubKey[] = u"Software\\QuorLauncher\\Ostralin\\0";

// Deletes the listed members from the JSON file at path and rewrites it; false (file untouched) when it
// cannot be opened, parsed or written. Keys that are not there are skipped.
bool RemoveJsonKeysFromUtf8File(const std::u16string& path, const std::vector<std::u16string>& keys);

// What a run that downloads game files does; stored as the text of RunKindText under "run_kind".
enum class RunKind { kInstall, kUpdate, kRepair };
const char* RunKindText(RunKind kind);  // "install", "update", "repair"

class CacheFile {
 public:
  // Full path of the settings file, rebuilt from the data folder at every call.
  static std::u16string CacheFilePath();

  // What CheckSettingsFile found.
  enum class SettingsFileCheck {
    kWhole,       // parsed, an object
    kMissing,     // no file yet
    kUnreadable,  // there, but it cannot be read; left as it is
    kReset,       // damaged: rewritten with the text members read whole, or not a file: moved aside
  };
  // For the start, before anything writes the file: a file that cannot be used is copied aside (its path
  // in *damaged_copy, left empty when there was nothing to keep) and rewritten with what could be read;
  // a link, folder or pipe in its place is moved aside (*damaged_copy) and no file is written yet.
  static SettingsFileCheck CheckSettingsFile(std::u16string* damaged_copy);

  // Call with the default in value: on success it holds the stored text; on failure (no file, a damaged
  // one, no such member or one that is not text) it keeps the default. A parse error is logged.
  static bool ReadJsonValue(const std::u16string& key, std::u16string& value);
  // Sets one string member, keeping every other member; false when the file cannot be written.
  static bool WriteJsonValue(const std::u16string& key, const std::u16string& value);
  // A typed writer of text for a key without an accessor of its own.
  static void WriteTextValue(const std::u16string& key, const std::u16string& value);

  // When the typed writers of the calling thread return.
  enum class ThreadWrites {
    kLanded,  // once the file holds the change (every thread's until it says otherwise)
    kQueued,  // once the change is queued: for a thread that answers the user (the window's thread)
  };
  static void SetThisThreadsWrites(ThreadWrites writes);
  // Returns once every write queued so far has landed (before the process exits).
  static void WaitForQueuedWrites();
  // For the crash handler only, which records its dump in the file as the process ends: once the change under
  // way has landed, no other change of the file lands in this process. Tries for two seconds at most (the
  // crashing thread may be the one changing it); false when it could not stop them.
  static bool StopWritesForCrash();
  // Called with the file's path, on the thread that applied the change (the line of writes' own) and outside
  // every lock here, whenever a settings write could not save a change, or a registry value (WriteRegistryString,
  // WriteRegisteredGamePath) could not be saved in the registry store (then with the store's path). One
  // listener at a time; an empty function removes it.
  static void SetUnsavedChangeListener(std::function<void(const std::u16string& path)> listener);

  // One of "zh-cn", "en-us", "es-es", "pt-pt", "th-th", "zh-tw", "ru-ru", "id-id": the stored "language"
  // or else the user's locale, lower-cased; anything else gives "en-us".
  static std::u16string ReadLanguageCache();
  static void WriteLanguageCache(const std::u16string& language);

  static std::u16string ReadGamePath();  // default: GetDefaultGamePath()
  static void WriteGamePath(const std::u16string& path);
  static std::u16string ReadCrashFilePath();
  static int ReadDownloadStatus();  // default 1
  static void WriteDownloadStatus(int status);
  static int ReadCheckStatus();
  static void WriteCheckStatus(int status);
  static std::u16string ReadDownloadVersion();
  static void WriteDownloadVersion(const std::u16string& version);
  static std::u16string ReadCurrentVersion();
  static void WriteCurrentVersion(const std::u16string& version);
  static void WritePreDownloadStatus(int status);
  static int ReadSpeedLimit();
  static void WriteSpeedLimit(int status);
  static int64_t ReadSpeedLimitSize();
  static void WriteSpeedLimitSize(int64_t size);
  static std::u16string ReadGameInstallTime();
  static void WriteGameInstallTime(const std::u16string& time);
  // The version text that names none: what ReadGameInstallVer gives without one, and what the page is told
  // of a game folder whose version is not known.
  static constexpr char16_t kNoInstalledVersion[] = u"00.00.001";
  static std::u16string ReadGameInstallVer();  // default kNoInstalledVersion
  static void WriteGameInstallVer(const std::u16string& version);
  static std::u16string ReadGameInstallName();
  static void WriteGameInstallName(const std::u16string& name);
  static int64_t ReadGameSize();
  static void WriteGameSize(int64_t size);
  static std::u16string ReadTurnOffPreferences();
  static void WriteTurnOffPreferences(const std::u16string& preference);
  static std::u16string ReadSelfStarting();  // default "0"
  static void WriteSelfStarting(const std::u16string& status);
  static int64_t ReadPreDownloadInstallation();
  static void WritePreDownloadInstallation(int64_t pending);
  static std::u16string ReadPreDownloadVer();
  static void WritePreDownloadVer(std::u16string version);
  // "pre_download_root": the game root the pre-download of "pre_download_ver" finished into; its packages
  // and records lie there, and only there is it offered. Empty text when none is recorded (a pre-download of
  // a launcher that kept no root).
  static std::u16string ReadPreDownloadRoot();
  static void WritePreDownloadRoot(const std::u16string& root);
  // What the last run that downloads game files does, recorded when its download starts, so that an
  // interrupted one is resumed and named as what it was. False when nothing (or no known kind) is stored.
  static bool ReadRunKind(RunKind* kind);
  static void WriteRunKind(RunKind kind);

  // How fast a phase of a run went the last time it ran, in units (files, packages) per second, so that the
  // next run of that kind can tell its time left before it reaches the phase; 0 when never recorded.
  enum class PhasePace {
    kInstallFiles,
    kUpdateFiles,
    kPackageCheck,
    kPackageUnpack,
    kPackageRemove,
    kInstallEnd,  // a run's files per second of its end: recording them and counting the game's size
    kUpdateEnd,
    kPackageEnd,
    kPackagePrepare,  // entries of the package list checked a second
    kCheckRead,       // a repair's or verification's entries of the file lists read a second
    kCheckCompare,    // its entries compared with the disk a second
    kVerifyCheck,     // files a verification checked a second
    kRepairCheck,     // files a repair checked a second
  };
  static double ReadPhasePace(PhasePace phase);
  static void WritePhasePace(PhasePace phase, double unitsPerSecond);
  // "check_files": the files the last repair or verification that ended well checked; 0 when none did.
  static uint64_t ReadCheckedFiles();
  static void WriteCheckedFiles(uint64_t files);

  // Forgets the installed game: removes its eleven keys; "game_path", "language" and the rest stay.
  static bool RemoveGameInfoCache();

  // "uninstall_kept": the game root in whose game folder a finished uninstall left files because they are not
  // the game's, so that they are not offered for uninstall as the game's leftovers; empty text when there is
  // none. Adopting a root (a first download, a located game, a new folder) clears it.
  static void WriteUninstallKept(const std::u16string& root);
  static std::u16string ReadUninstallKept();
  static void ClearUninstallKept();

  // "uninstall_unfinished": the game root of an uninstall that began removing the game's files and has not
  // finished. The records there, which the uninstall removes last, then name what is left for the next pass,
  // not an installed game; empty text when there is none. Adopting a root clears it.
  static void WriteUninstallUnfinished(const std::u16string& root);
  static std::u16string ReadUninstallUnfinished();
  static void ClearUninstallUnfinished();

  // REG_SZ values under kLauncherRegistrySubKey. A failed write is silent; a missing value reads as
  // empty text.
  static void WriteRegistryString(const std::u16string& name, const std::u16string& value);
  static std::u16string ReadRegistryString(const std::u16string& name);
  // The "dx" value; "d3d12" when it is empty or missing.
  static std::u16string ReadDxVersion();

  // The REG_SZ value "GamePath" of kLauncherRegistryKey: the game root kept outside the settings file, so
  // that a damaged one can find the game again. It follows the game: written wherever a root is adopted
  // (a first download, a located game, a new folder), removed when the game is uninstalled. Failures are
  // logged. Writing it clears "uninstall_kept". The reader gives empty text when there is none.
  static void WriteRegisteredGamePath(const std::u16string& root);
  static void RemoveRegisteredGamePath();
  static std::u16string ReadRegisteredGamePath();
};
