#include "core/cache_file.h"

#include <json/json.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>

#include <time.h>

#include "base/json_text.h"
#include "base/text.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/process_utils.h"
#include "core/settings_writes.h"
#include "platform/atomic_file.h"
#include "platform/registry_store.h"

namespace {

thread_local CacheFile::ThreadWrites t_threadWrites = CacheFile::ThreadWrites::kLanded;

// Serialises every change of the settings file in the process: each write re-reads the file, so two
// unserialised writers would each drop the member the other set. The line of writes applies one change at
// a time; the start's check of the file is the other writer.
// Made before main and never destroyed: the line of writes may outlive the statics, and the crash handler
// takes it, where nothing may be allocated.
std::mutex* const g_settingsWriteLock = new std::mutex;
std::mutex& SettingsWriteLock() { return *g_settingsWriteLock; }

// Who hears of a change that could not be saved.
struct UnsavedListener {
  std::mutex mutex;  // guards listener
  std::function<void(const std::u16string& path)> listener;
};

UnsavedListener& Unsaved() {
  static UnsavedListener* unsaved = new UnsavedListener;  // never destroyed, as the lock above
  return *unsaved;
}

void TellUnsaved(const std::u16string& path) {
  std::function<void(const std::u16string&)> listener;
  {
    std::lock_guard<std::mutex> lock(Unsaved().mutex);
    listener = Unsaved().listener;
  }
  if (listener) listener(path);
}

// A registry value that could not be saved is told as a setting that could not be: both are the launcher's
// memory of the user's choices.
void TellIfUnsaved(const platform::RegistryStore& store, platform::RegistryStore::Status status) {
  if (status == platform::RegistryStore::Status::kIoError) TellUnsaved(Utf8ToUtf16(store.file_path()));
}

// Runs change in the line of settings writes, after every change queued before it, and returns its result
// once it has landed. On the writer's own thread it runs at once: a change there is part of the one applying.
bool ChangeAndWait(const std::string& path, std::vector<std::string> keys, const std::function<bool()>& change) {
  SettingsWrites& writes = SettingsWrites::Get();
  if (writes.IsWriterThread()) return change();
  bool landed = false;
  writes.Wait(writes.Post(path, std::move(keys), [&landed, &change] { landed = change(); }));
  return landed;
}

// Runs change in the line of settings writes; waits for it as the calling thread's writes do.
void Change(const std::string& path, std::vector<std::string> keys, std::function<void()> change) {
  if (t_threadWrites == CacheFile::ThreadWrites::kLanded) {
    ChangeAndWait(path, std::move(keys), [&change] {
      change();
      return true;
    });
    return;
  }
  SettingsWrites::Get().Post(path, std::move(keys), std::move(change));
}

enum class Parse { kMissing, kNotAFile, kUnreadable, kOk, kFailed };

// Reads and parses the file at path; a link, folder or pipe in its place is not read (kNotAFile). On
// kFailed, *root holds what the parser produced before the error and *errors its text; *raw holds the
// bytes read.
Parse ParseJsonFile(const std::string& path, Json::Value* root, std::string* errors, std::string* raw) {
  switch (platform::ReadRegularFile(path, raw)) {
    case platform::RegularFileRead::kMissing: return Parse::kMissing;
    case platform::RegularFileRead::kNotAFile: return Parse::kNotAFile;
    case platform::RegularFileRead::kFailed: return Parse::kUnreadable;
    case platform::RegularFileRead::kRead: break;
  }
  return ParseJsonText(*raw, root, errors) ? Parse::kOk : Parse::kFailed;
}

std::string SettingsText(const Json::Value& root) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  return Json::writeString(builder, root);
}

// The launcher writes nothing but text members into one object: anything else was put there from outside
// (a hand edit, an older launcher) and the launcher cannot tell what it meant.
bool HoldsOnlyText(const Json::Value& root) {
  if (!root.isObject()) return false;
  for (const std::string& name : root.getMemberNames()) {
    if (!root[name].isString()) return false;
  }
  return true;
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// Why a settings file was reset; the log says which.
enum class Damage { kUnparsable, kNotText };

// A settings file that cannot be used as it stands is copied aside before it is rewritten, so whatever
// the user or a damaged disk left in it can still be recovered. The copy's path; empty when there was
// nothing to keep or the copy failed.
std::string KeepDamagedCopy(const std::string& path, const std::string& raw, Damage damage) {
  const char* what = damage == Damage::kUnparsable ? "settings file could not be parsed"
                                                   : "settings file holds more than text members";
  if (IsBlank(raw)) {
    LOG(INFO) << what << ", it was empty";
    return {};
  }
  const std::string copy = path + ".bad";
  if (platform::WriteFileAtomically(copy, raw)) {
    LOG(INFO) << what << ", previous content kept in " << copy;
    return copy;
  }
  LOG(INFO) << what << ", and keeping a copy failed: " << copy;
  return {};
}

// A link, folder or pipe where the settings file belongs is renamed aside as it is (a link stays a link,
// what it leads to is never touched), so that a file can take its place. The new name; empty when the
// rename failed.
std::string MoveAsideWhatIsNotAFile(const std::string& path) {
  const std::string aside = path + ".bad";
  if (rename(path.c_str(), aside.c_str()) != 0) {
    LOG(INFO) << "settings path is not a file, and moving it aside failed: " << path << " (errno " << errno << ")";
    return {};
  }
  LOG(INFO) << "settings path is not a file, moved aside to " << aside;
  return aside;
}

// What is worth keeping of a damaged file: the text members the parser read whole. A member cut in its
// value comes out of the parser as null, and the launcher only ever writes text.
Json::Value TextMembersOf(const Json::Value& root) {
  Json::Value kept(Json::objectValue);
  if (!root.isObject()) return kept;
  for (const std::string& name : root.getMemberNames()) {
    if (root[name].isString()) kept[name] = root[name];
  }
  return kept;
}

bool _readJsonValueA(const std::string& path, const std::string& key, std::string& value) {
  Json::Value root;
  std::string errors, raw;
  switch (ParseJsonFile(path, &root, &errors, &raw)) {
    case Parse::kMissing:
    case Parse::kNotAFile:
    case Parse::kUnreadable: return false;
    case Parse::kFailed: LOG(INFO) << "Parse error:" << errors; return false;
    case Parse::kOk: break;
  }
  if (!root.isObject()) {
    LOG(INFO) << "settings file does not hold an object: " << path;
    return false;
  }
  if (!root.isMember(key)) return false;
  const Json::Value& member = root[key];
  if (!member.isString()) {  // "5" read from a number would be taken for what the user meant
    LOG(INFO) << "settings value is not text: " << key;
    return false;
  }
  value = member.asString();
  return true;
}

bool _writeJsonValueA(const std::string& path, const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(SettingsWriteLock());
  Json::Value root;
  std::string errors, raw;
  switch (ParseJsonFile(path, &root, &errors, &raw)) {
    case Parse::kUnreadable:  // rewriting it would throw away what could not be read
      LOG(INFO) << "WriteJsonValue open fail";
      return false;
    case Parse::kNotAFile:
      if (MoveAsideWhatIsNotAFile(path).empty()) {
        LOG(INFO) << "WriteJsonValue open fail";
        return false;
      }
      break;
    case Parse::kFailed:
      KeepDamagedCopy(path, raw, Damage::kUnparsable);
      root = TextMembersOf(root);
      break;
    case Parse::kMissing:
    case Parse::kOk:
      if (!root.isNull() && !HoldsOnlyText(root)) {
        KeepDamagedCopy(path, raw, Damage::kNotText);
        root = TextMembersOf(root);
      } else if (root.isObject() && root.isMember(key) && root[key].asString() == value) {
        // A run's end stores a handful of values that mostly stand as they are: each write is a synced
        // replace of the whole file, tenths of a second on a busy disk.
        return true;
      }
      break;
  }
  root[key] = value;  // a null document becomes an object here
  if (!platform::WriteFileAtomically(path, SettingsText(root))) {
    LOG(INFO) << "WriteJsonValue open fail";
    return false;
  }
  return true;
}

// The leading base-10 integer of text (blanks before it skipped, one sign, stops at the first non-digit);
// false when there is none or it does not fit [min, max].
bool ParseLeadingInteger(const std::u16string& text, long long min, long long max, long long* number) {
  const std::string narrow = Utf16ToUtf8(text);
  const char* begin = narrow.c_str();
  char* end = nullptr;
  errno = 0;
  const long long parsed = strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE || parsed < min || parsed > max) return false;
  *number = parsed;
  return true;
}

std::u16string ReadText(const char16_t* key, const std::u16string& fallback, const char* error_text) {
  std::u16string value = fallback;
  if (!CacheFile::ReadJsonValue(key, value)) {
    if (error_text != nullptr) LOG(INFO) << error_text;
    return fallback;
  }
  return value;
}

long long ReadNumber(const char16_t* key, long long fallback, long long min, long long max, const char* error_text) {
  std::u16string value;
  if (!CacheFile::ReadJsonValue(key, value)) {
    LOG(INFO) << error_text;
    return fallback;
  }
  long long number = 0;
  if (!ParseLeadingInteger(value, min, max, &number)) {
    LOG(INFO) << error_text;
    LOG(INFO) << "settings value is not a number: " << key << "=" << value;
    return fallback;
  }
  return number;
}

// Removes keys from the JSON file at path on the calling thread: the line of writes runs it.
bool RemoveJsonKeysNow(const std::u16string& path, const std::vector<std::u16string>& keys) {
  const std::string narrow = Utf16ToUtf8(path);
  std::lock_guard<std::mutex> lock(SettingsWriteLock());
  Json::Value root;
  std::string errors, raw;
  switch (ParseJsonFile(narrow, &root, &errors, &raw)) {
    case Parse::kMissing:
    case Parse::kNotAFile:
    case Parse::kUnreadable: LOG(INFO) << "could not open file:" << path; return false;
    case Parse::kFailed: LOG(INFO) << "JSON Analysis failed:" << path; return false;
    case Parse::kOk: break;
  }
  if (!root.isObject()) {
    LOG(INFO) << "JSON Analysis failed:" << path;
    return false;
  }
  for (const std::u16string& key : keys) root.removeMember(Utf16ToUtf8(key));
  if (!platform::WriteFileAtomically(narrow, SettingsText(root))) {
    LOG(INFO) << "Unable to write file:" << path;
    return false;
  }
  return true;
}

void LogWrite(const std::u16string& key, const std::u16string& value, const std::u16string& path) {
  LOG(INFO) << "WriteJsonValue key: " << key;
  LOG(INFO) << "WriteJsonValue value: " << value;
  LOG(INFO) << "WriteJsonValue cache path: " << path;
}

void WriteText(const std::u16string& key, const std::u16string& value, const char* error_text) {
  const std::u16string path = CacheFile::CacheFilePath();
  LogWrite(key, value, path);
  const std::string narrowKey = Utf16ToUtf8(key);
  Change(Utf16ToUtf8(path), {narrowKey}, [path, narrowKey, value = Utf16ToUtf8(value), error_text] {
    if (_writeJsonValueA(Utf16ToUtf8(path), narrowKey, value)) return;
    LOG(INFO) << error_text;
    TellUnsaved(path);
  });
}

// Removes keys as the calling thread's writes go; error_text is logged when the file could not be rewritten.
void RemoveKeys(std::vector<std::u16string> keys, const char* error_text) {
  const std::u16string path = CacheFile::CacheFilePath();
  std::vector<std::string> narrowKeys;
  for (const std::u16string& key : keys) narrowKeys.push_back(Utf16ToUtf8(key));
  Change(Utf16ToUtf8(path), std::move(narrowKeys), [path, keys = std::move(keys), error_text] {
    if (!RemoveJsonKeysNow(path, keys)) LOG(INFO) << error_text;
  });
}

void WriteNumber(const char16_t* key, long long value, const char* error_text) {
  WriteText(key, Utf8ToUtf16(std::to_string(value)), error_text);
}

int ReadInt(const char16_t* key, int fallback, const char* error_text) {
  return static_cast<int>(ReadNumber(key, fallback, INT_MIN, INT_MAX, error_text));
}

int64_t ReadInt64(const char16_t* key, int64_t fallback, const char* error_text) {
  return ReadNumber(key, fallback, LLONG_MIN, LLONG_MAX, error_text);
}

const std::set<std::u16string>& LanguageCodes() {
  static const std::set<std::u16string> codes = {u"zh-cn", u"en-us", u"es-es", u"pt-pt",
                                                 u"th-th", u"zh-tw", u"ru-ru", u"id-id"};
  return codes;
}

}  // namespace

bool RemoveJsonKeysFromUtf8File(const std::u16string& path, const std::vector<std::u16string>& keys) {
  std::vector<std::string> narrowKeys;
  for (const std::u16string& key : keys) narrowKeys.push_back(Utf16ToUtf8(key));
  return ChangeAndWait(Utf16ToUtf8(path), std::move(narrowKeys), [&] { return RemoveJsonKeysNow(path, keys); });
}

CacheFile::SettingsFileCheck CacheFile::CheckSettingsFile(std::u16string* damaged_copy) {
  damaged_copy->clear();
  const std::string path = Utf16ToUtf8(CacheFilePath());
  SettingsWrites::Get().WaitForAll();  // a write queued before the check is checked with the file
  std::lock_guard<std::mutex> lock(SettingsWriteLock());
  Json::Value root;
  std::string errors, raw;
  Damage damage = Damage::kNotText;
  switch (ParseJsonFile(path, &root, &errors, &raw)) {
    case Parse::kMissing: return SettingsFileCheck::kMissing;
    case Parse::kUnreadable: return SettingsFileCheck::kUnreadable;
    case Parse::kNotAFile: {
      const std::string aside = MoveAsideWhatIsNotAFile(path);
      if (aside.empty()) return SettingsFileCheck::kUnreadable;
      *damaged_copy = Utf8ToUtf16(aside);
      return SettingsFileCheck::kReset;  // the first write creates the file
    }
    case Parse::kOk:
      if (HoldsOnlyText(root)) return SettingsFileCheck::kWhole;
      break;
    case Parse::kFailed:
      LOG(INFO) << "Parse error:" << errors;
      damage = Damage::kUnparsable;
      break;
  }
  *damaged_copy = Utf8ToUtf16(KeepDamagedCopy(path, raw, damage));
  const Json::Value kept = TextMembersOf(root);
  if (!platform::WriteFileAtomically(path, SettingsText(kept))) LOG(INFO) << "settings file could not be rewritten";
  LOG(INFO) << "settings file reset, members kept: " << kept.size();
  return SettingsFileCheck::kReset;
}

std::u16string CacheFile::CacheFilePath() { return GetAppDataFolder() + kProductName + u"Cache.quor"; }

bool CacheFile::ReadJsonValue(const std::u16string& key, std::u16string& value) {
  const std::string path = Utf16ToUtf8(CacheFilePath()), narrowKey = Utf16ToUtf8(key);
  SettingsWrites::Get().WaitForKey(path, narrowKey);
  std::string narrow;
  if (!_readJsonValueA(path, narrowKey, narrow)) return false;
  value = Utf8ToUtf16(narrow);
  return true;
}

bool CacheFile::WriteJsonValue(const std::u16string& key, const std::u16string& value) {
  const std::u16string path = CacheFilePath();
  LogWrite(key, value, path);
  const std::string narrowPath = Utf16ToUtf8(path), narrowKey = Utf16ToUtf8(key), narrowValue = Utf16ToUtf8(value);
  if (ChangeAndWait(narrowPath, {narrowKey}, [&] { return _writeJsonValueA(narrowPath, narrowKey, narrowValue); }))
    return true;
  TellUnsaved(path);
  return false;
}

void CacheFile::WriteTextValue(const std::u16string& key, const std::u16string& value) {
  WriteText(key, value, "write settings value error");
}

void CacheFile::SetThisThreadsWrites(ThreadWrites writes) { t_threadWrites = writes; }

void CacheFile::WaitForQueuedWrites() { SettingsWrites::Get().WaitForAll(); }

bool CacheFile::StopWritesForCrash() {
  // The lock is never given back: the process is ending, and a change that read the file before the crash's
  // record and replaced it after would drop that record.
  constexpr int kTries = 200;
  constexpr timespec kPause{0, 10 * 1000 * 1000};
  for (int i = 0; i < kTries; ++i) {
    if (SettingsWriteLock().try_lock()) return true;
    nanosleep(&kPause, nullptr);
  }
  return false;
}

void CacheFile::SetUnsavedChangeListener(std::function<void(const std::u16string& path)> listener) {
  std::lock_guard<std::mutex> lock(Unsaved().mutex);
  Unsaved().listener = std::move(listener);
}

std::u16string CacheFile::ReadLanguageCache() {
  std::u16string language;
  if (!ReadJsonValue(u"language", language)) {
    LOG(INFO) << "get dystem language";
    language = GetUserLocaleName();
  }
  for (char16_t& c : language) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return LanguageCodes().count(language) ? language : u"en-us";
}

void CacheFile::WriteLanguageCache(const std::u16string& language) { WriteText(u"language", language, "language error"); }

std::u16string CacheFile::ReadGamePath() {
  std::u16string path;
  if (!ReadJsonValue(u"game_path", path)) {
    LOG(INFO) << "read game path error";
    return GetDefaultGamePath();
  }
  return path;
}

void CacheFile::WriteGamePath(const std::u16string& path) { WriteText(u"game_path", path, "game path error"); }

std::u16string CacheFile::ReadCrashFilePath() { return ReadText(u"crash_file_path", u"", nullptr); }

int CacheFile::ReadDownloadStatus() { return ReadInt(u"download_status", 1, "read download status error"); }

void CacheFile::WriteDownloadStatus(int status) {
  WriteNumber(u"download_status", status, "write download status error");
}

int CacheFile::ReadCheckStatus() { return ReadInt(u"check_status", 0, "read check status error"); }

void CacheFile::WriteCheckStatus(int status) { WriteNumber(u"check_status", status, "write check status error"); }

std::u16string CacheFile::ReadDownloadVersion() {
  return ReadText(u"download_version", u"", "read download version error");
}

void CacheFile::WriteDownloadVersion(const std::u16string& version) {
  WriteText(u"download_version", version, "write download version error");
}

std::u16string CacheFile::ReadCurrentVersion() {
  return ReadText(u"current_version", u"", "read current version error");
}

void CacheFile::WriteCurrentVersion(const std::u16string& version) {
  WriteText(u"current_version", version, "write current version error");
}

void CacheFile::WritePreDownloadStatus(int status) {
  WriteNumber(u"pre_download_status", status, "write pre down load status error");
}

int CacheFile::ReadSpeedLimit() { return ReadInt(u"speed_limit", 0, "read speed limit error"); }

void CacheFile::WriteSpeedLimit(int status) { WriteNumber(u"speed_limit", status, "write speed limit error"); }

int64_t CacheFile::ReadSpeedLimitSize() {
  return ReadInt64(u"speed_limit_size", 0, "read speed limit size error");
}

void CacheFile::WriteSpeedLimitSize(int64_t size) {
  WriteNumber(u"speed_limit_size", size, "write speed limit size error");
}

namespace {

// Paces are stored in thousandths of a unit per second: whole numbers, as every number in the settings.
constexpr double kPaceScale = 1000;

const char16_t* PhasePaceKey(CacheFile::PhasePace phase) {
  switch (phase) {
    case CacheFile::PhasePace::kInstallFiles: return u"pace_install_files";
    case CacheFile::PhasePace::kUpdateFiles: return u"pace_update_files";
    case CacheFile::PhasePace::kPackageCheck: return u"pace_package_check";
    case CacheFile::PhasePace::kPackageUnpack: return u"pace_package_unpack";
    case CacheFile::PhasePace::kPackageRemove: return u"pace_package_remove";
    case CacheFile::PhasePace::kInstallEnd: return u"pace_install_end";
    case CacheFile::PhasePace::kUpdateEnd: return u"pace_update_end";
    case CacheFile::PhasePace::kPackageEnd: return u"pace_package_end";
    case CacheFile::PhasePace::kPackagePrepare: return u"pace_package_prepare";
    case CacheFile::PhasePace::kCheckRead: return u"pace_check_read";
    case CacheFile::PhasePace::kCheckCompare: return u"pace_check_compare";
    case CacheFile::PhasePace::kVerifyCheck: return u"pace_verify_check";
    case CacheFile::PhasePace::kRepairCheck: return u"pace_repair_check";
  }
  return u"pace_unknown";
}

}  // namespace

double CacheFile::ReadPhasePace(PhasePace phase) {
  const int64_t stored = ReadInt64(PhasePaceKey(phase), 0, "read phase pace error");
  return stored > 0 ? static_cast<double>(stored) / kPaceScale : 0;
}

void CacheFile::WritePhasePace(PhasePace phase, double unitsPerSecond) {
  // A pace too small to store, or no number at all, would read back as a pace of nothing.
  if (!(unitsPerSecond * kPaceScale >= 1) || unitsPerSecond > 1e12) return;
  WriteNumber(PhasePaceKey(phase), static_cast<long long>(unitsPerSecond * kPaceScale), "write phase pace error");
}

uint64_t CacheFile::ReadCheckedFiles() {
  const int64_t stored = ReadInt64(u"check_files", 0, "read checked files error");
  return stored > 0 ? static_cast<uint64_t>(stored) : 0;
}

void CacheFile::WriteCheckedFiles(uint64_t files) {
  if (files == 0 || files > static_cast<uint64_t>(INT64_MAX)) return;
  WriteNumber(u"check_files", static_cast<long long>(files), "write checked files error");
}

std::u16string CacheFile::ReadGameInstallTime() {
  return ReadText(u"game_install_time", u"", "read game install time error");
}

void CacheFile::WriteGameInstallTime(const std::u16string& time) {
  WriteText(u"game_install_time", time, "write game install time error");
}

std::u16string CacheFile::ReadGameInstallVer() {
  return ReadText(u"game_install_ver", kNoInstalledVersion, "read game install ver error");
}

void CacheFile::WriteGameInstallVer(const std::u16string& version) {
  WriteText(u"game_install_ver", version, "write game install ver error");
}

std::u16string CacheFile::ReadGameInstallName() {
  return ReadText(u"game_install_name", u"", "read game install name error");
}

void CacheFile::WriteGameInstallName(const std::u16string& name) {
  WriteText(u"game_install_name", name, "write game install name error");
}

int64_t CacheFile::ReadGameSize() { return ReadInt64(u"game_size", 0, "read game size error"); }

void CacheFile::WriteGameSize(int64_t size) { WriteNumber(u"game_size", size, "write game size error"); }

std::u16string CacheFile::ReadTurnOffPreferences() {
  return ReadText(u"turn_off_preferences", u"", "read turn off preferences error");
}

void CacheFile::WriteTurnOffPreferences(const std::u16string& preference) {
  WriteText(u"turn_off_preferences", preference, "write turn off preferences error");
}

std::u16string CacheFile::ReadSelfStarting() {
  return ReadText(u"self_starting", u"0", "read self starting preferences error");
}

void CacheFile::WriteSelfStarting(const std::u16string& status) {
  WriteText(u"self_starting", status, "write self starting preferences error");
}

int64_t CacheFile::ReadPreDownloadInstallation() {
  return ReadInt64(u"pre_download_install", 0, "read pre download install error");
}

void CacheFile::WritePreDownloadInstallation(int64_t pending) {
  WriteNumber(u"pre_download_install", pending, "write pre download install error");
}

std::u16string CacheFile::ReadPreDownloadVer() {
  return ReadText(u"pre_download_ver", u"", "read pre download ver error");
}

void CacheFile::WritePreDownloadVer(std::u16string version) {
  WriteText(u"pre_download_ver", version, "write pre download ver error");
}

std::u16string CacheFile::ReadPreDownloadRoot() {
  return ReadText(u"pre_download_root", u"", "read pre download root error");
}

void CacheFile::WritePreDownloadRoot(const std::u16string& root) {
  WriteText(u"pre_download_root", root, "write pre download root error");
}

const char* RunKindText(RunKind kind) {
  switch (kind) {
    case RunKind::kInstall: return "install";
    case RunKind::kUpdate: return "update";
    case RunKind::kRepair: return "repair";
  }
  return "";
}

bool CacheFile::ReadRunKind(RunKind* kind) {
  const std::string text = Utf16ToUtf8(ReadText(u"run_kind", u"", "read run kind error"));
  for (RunKind known : {RunKind::kInstall, RunKind::kUpdate, RunKind::kRepair}) {
    if (text == RunKindText(known)) {
      *kind = known;
      return true;
    }
  }
  return false;
}

void CacheFile::WriteRunKind(RunKind kind) {
  WriteText(u"run_kind", Utf8ToUtf16(RunKindText(kind)), "write run kind error");
}

bool CacheFile::RemoveGameInfoCache() {
  static const std::vector<std::u16string> kGameKeys = {
      u"download_status",      u"current_download_size", u"total_download_size",
      u"game_install_time",    u"game_install_ver",      u"game_size",
      u"pre_download_install", u"pre_download_ver",      u"current_pro_download_install_size",
      u"total_pro_download_install_size", u"pre_download_root"};
  if (!RemoveJsonKeysFromUtf8File(CacheFilePath(), kGameKeys)) {
    LOG(INFO) << "remove game info cache error";
    return false;
  }
  return true;
}

void CacheFile::WriteUninstallKept(const std::u16string& root) {
  WriteText(u"uninstall_kept", root, "write uninstall kept error");
}

std::u16string CacheFile::ReadUninstallKept() { return ReadText(u"uninstall_kept", u"", nullptr); }

void CacheFile::ClearUninstallKept() { RemoveKeys({u"uninstall_kept"}, "remove uninstall kept error"); }

void CacheFile::WriteUninstallUnfinished(const std::u16string& root) {
  WriteText(u"uninstall_unfinished", root, "write uninstall unfinished error");
}

std::u16string CacheFile::ReadUninstallUnfinished() { return ReadText(u"uninstall_unfinished", u"", nullptr); }

void CacheFile::ClearUninstallUnfinished() {
  RemoveKeys({u"uninstall_unfinished"}, "remove uninstall unfinished error");
}

void CacheFile::WriteRegistryString(const std::u16string& name, const std::u16string& value) {
  platform::RegistryStore store = platform::RegistryStore::CurrentUser();
  TellIfUnsaved(store, store.SetString(kLauncherRegistrySubKey, name, value));
}

std::u16string CacheFile::ReadRegistryString(const std::u16string& name) {
  std::u16string value;
  if (platform::RegistryStore::CurrentUser().GetString(kLauncherRegistrySubKey, name, &value) !=
      platform::RegistryStore::Status::kOk) {
    return {};
  }
  return value.substr(0, value.find(u'\0'));
}

std::u16string CacheFile::ReadDxVersion() {
  std::u16string dx = ReadRegistryString(u"dx");
  return dx.empty() ? u"d3d12" : dx;
}

namespace {

constexpr char16_t kRegisteredGamePath[] = u"GamePath";

}  // namespace

void CacheFile::WriteRegisteredGamePath(const std::u16string& root) {
  platform::RegistryStore store = platform::RegistryStore::CurrentUser();
  const platform::RegistryStore::Status status = store.SetString(kLauncherRegistryKey, kRegisteredGamePath, root);
  if (status != platform::RegistryStore::Status::kOk) LOG(INFO) << "registered game path error";
  TellIfUnsaved(store, status);
  // A root adopted anew may hold the game again: what an earlier uninstall kept or left there no longer tells.
  ClearUninstallKept();
  ClearUninstallUnfinished();
}

void CacheFile::RemoveRegisteredGamePath() {
  const platform::RegistryStore::Status status =
      platform::RegistryStore::CurrentUser().DeleteValue(kLauncherRegistryKey, kRegisteredGamePath);
  if (status != platform::RegistryStore::Status::kOk && status != platform::RegistryStore::Status::kKeyMissing &&
      status != platform::RegistryStore::Status::kValueMissing)
    LOG(INFO) << "remove registered game path error";
}

std::u16string CacheFile::ReadRegisteredGamePath() {
  std::u16string root;
  if (platform::RegistryStore::CurrentUser().GetString(kLauncherRegistryKey, kRegisteredGamePath, &root) !=
      platform::RegistryStore::Status::kOk)
    return {};
  return root;
}
