/*
 * Adds download statistics and first-time flags to caller-supplied property objects and sends each
 * event to two trackers with the same object. First-time flags come from settings keys in the
 * cache file. A report reads its key before sending and writes "1" after, so only the first such
 * report ever carries true. The online-time pair stores a session's length when saved and reports
 * it as "launcher_logout" on the next start.
 */
#include "services/event_reporters.h"

#include <charconv>
#include <ctime>
#include <string>

#include "base/text.h"
#include "core/cache_file.h"
#include "services/dot_manager.h"
#include "services/vqk_manager.h"

namespace services {

namespace {

// A report is a first one while its settings key is missing or reads "0".
bool IsFirstTime(const std::u16string& key) {
  std::u16string value = u"0";
  CacheFile::ReadJsonValue(key, value);
  return value == u"0";
}

void SendToBothTrackers(const std::string& name, Json::Value& properties) {
  // properties is passed by reference to both trackers, so anything the first one adds to it also
  // reaches the second.
  VqkManager::GetInstance().UploadTrack(name, properties);
  DotManager::GetInstance().Track(name, properties);
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

UpdateEventReporter& UpdateEventReporter::GetInstance() {
  static UpdateEventReporter* instance = new UpdateEventReporter;  // never destroyed
  return *instance;
}

// Read once at construction, so ReportInstallGame never writes a key, and ReportUpdateDetail's
// write of "1" only affects reporters created later.
UpdateEventReporter::UpdateEventReporter() : m_isFirstInstall(IsFirstTime(u"first_update_detail")) {}

void UpdateEventReporter::ReportCheckUpdate(Json::Value& properties) {
  properties["isfirstcheck"] = IsFirstTime(u"first_update");
  SendToBothTrackers("checkupdate", properties);
  CacheFile::WriteTextValue(u"first_update", u"1");
}

void UpdateEventReporter::ReportUpdateSpeed(Json::Value& properties) {
  properties["updatetime"] = Json::Int64(m_updateTime);
  properties["updatespeed"] = Json::Int64(m_lastSpeed);
  properties["isfirstupdate"] = IsFirstTime(u"first_update_speed");
  SendToBothTrackers("update_speed", properties);
  CacheFile::WriteTextValue(u"first_update_speed", u"1");
}

void UpdateEventReporter::ReportInstallGame(Json::Value& properties) {
  if (!m_isFirstInstall) return;
  properties["install_time"] = Json::Int64(m_updateTime);
  properties["install_peak"] = std::to_string(m_updatePeak);
  properties["install_speed"] = std::to_string(m_updateSpeed);
  SendToBothTrackers("install_game", properties);
}

void UpdateEventReporter::ReportUpdateDetail(Json::Value& properties) {
  properties["isfirstupdate"] = IsFirstTime(u"first_update_detail");
  properties["updatesize"] = Json::Int64(m_updateSize);
  properties["updatetime"] = Json::Int64(m_updateTime);
  properties["wholesize"] = Json::Int64(m_wholeSize);
  properties["updatepeak"] = Json::Int64(m_updatePeak);
  properties["updatespeed"] = Json::Int64(m_updateSpeed);
  SendToBothTrackers("updatedetail", properties);
  CacheFile::WriteTextValue(u"first_update_detail", u"1");
}

OnlineTimeReporter& OnlineTimeReporter::GetInstance() {
  static OnlineTimeReporter* instance = new OnlineTimeReporter;  // never destroyed
  return *instance;
}

void OnlineTimeReporter::ReportLauncherStart() {
  start_time_ = Now();
  Json::Value start;
  SendToBothTrackers("starter_open", start);

  std::u16string stored;
  // When the key cannot be read, only "starter_open" is sent.
  if (!CacheFile::ReadJsonValue(u"online_time", stored)) return;
  const std::string text = Utf16ToUtf8(stored);
  int64_t seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be a positive decimal number: "125" reports 125 seconds, while "12s", ""
  // or "0" send nothing more.
  if (error != std::errc() || end != text.data() + text.size() || seconds <= 0) return;
  Json::Value logout;
  logout["onlinetime"] = Json::Int64(seconds);
  SendToBothTrackers("launcher_logout", logout);
}

void OnlineTimeReporter::SaveOnlineTime() {
  CacheFile::WriteJsonValue(u"online_time", Utf8ToUtf16(std::to_string(Now() - start_time_)));
}

}  // namespace services
