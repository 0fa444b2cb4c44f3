// Preference page functions: language, graphics interface, speed limit, close preference, start with the
// session, version, the page's own tracking events, opening web addresses, and minimising and closing the
// window.
#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "base/text.h"
#include "core/cache_file.h"
#include "core/file_helpers.h"
#include "core/folders.h"
#include "core/log.h"
#include "mainwnd/autostart_entry.h"
#include "mainwnd/main_wnd.h"
#include "mainwnd/page_argument.h"
#include "mainwnd/shell_open.h"
#include "services/dot_manager.h"
#include "services/vqk_manager.h"
#include "toolkit/browser_ui_thread.h"
#include "toolkit/framework_thread.h"

namespace {

// The four success strings differ in case, final dot and spacing. Each handler always sends the
// same one, so switching a handler to another constant changes the exact text the page receives.
constexpr char kSuccessLower[] = "{ \"message\": \"success\" }";
constexpr char kSuccessDot[] = "{ \"message\": \"Success.\" }";
constexpr char kSuccessNoDot[] = "{ \"message\": \"Success\" }";
constexpr char kVqkSuccess[] = "{ \"message\":\"success\"}";
constexpr char kBadArgument[] = "{ \"message\": \"参数异常.\" }";

// Getters start from this fresh object holding message "success" and add their own fields before
// ObjectReply serialises it. For example, GetLanguage adds "language" next to "message".
Json::Value SuccessObject() {
  Json::Value object(Json::objectValue);
  object["message"] = "success";
  return object;
}

}  // namespace

using mainwnd::ObjectReply;
using mainwnd::ParsePageArgument;
using mainwnd::StringMember;

// The argument is ignored. The cached language is converted from UTF-16 to UTF-8 and sent with a
// false first reply argument. Only the failure paths in this file pass true.
void MainWnd::GetLanguage(const std::string&, Reply reply) {
  Json::Value object = SuccessObject();
  object["language"] = Utf16ToUtf8(CacheFile::ReadLanguageCache());
  const std::string text = ObjectReply(object);
  LOG(INFO) << "[MainWnd] GetLanguage " << text;
  reply(false, text);
}

// Parsing and the "language" member must both succeed, or nothing is written and kBadArgument is
// sent. The cache is written before the tray tip refresh, so the refresh can see the new value.
// With no observer, only the cache changes.
void MainWnd::SetLanguage(const std::string& params, Reply reply) {
  Json::Value argument;
  std::string language;
  if (!ParsePageArgument(params, &argument) || !StringMember(argument, "language", &language)) {
    LOG(INFO) << "SetLanguage parse error";
    reply(true, kBadArgument);
    return;
  }
  LOG(INFO) << "[MainWnd] SetLanguage " << language;
  CacheFile::WriteLanguageCache(Utf8ToUtf16(language));
  if (m_observer) m_observer->RefreshTrayTip();
  reply(false, kSuccessLower);
}

void MainWnd::GetDXVersion(const std::string&, Reply reply) {
  Json::Value object = SuccessObject();
  object["version"] = Utf16ToUtf8(CacheFile::ReadDxVersion());
  const std::string text = ObjectReply(object);
  LOG(INFO) << "[MainWnd] GetDXVersion " << text;
  reply(false, text);
}

// The version string is stored under the "dx" key exactly as given. No format check is made beyond
// it being a string member.
void MainWnd::SetDXVersion(const std::string& params, Reply reply) {
  Json::Value argument;
  std::string version;
  if (!ParsePageArgument(params, &argument) || !StringMember(argument, "version", &version)) {
    LOG(INFO) << "SetDXVersion parse error";
    reply(true, kBadArgument);
    return;
  }
  LOG(INFO) << "[MainWnd] SetDXVersion " << version;
  CacheFile::WriteRegistryString(u"dx", Utf8ToUtf16(version));
  reply(false, kSuccessLower);
}

// Status and size go out as numbers. Size is kept as Int64 so values beyond 32 bits survive.
void MainWnd::GetspeedLimit(const std::string&, Reply reply) {
  Json::Value object = SuccessObject();
  object["status"] = CacheFile::ReadSpeedLimit();
  object["size"] = Json::Int64(CacheFile::ReadSpeedLimitSize());
  reply(false, ObjectReply(object));
}

// Status and size are each written to the cache as soon as they pass their own check. Only when
// both pass is the resource manager updated and success sent. So {"status":1} alone stores status
// 1 but still answers with kBadArgument.
void MainWnd::SetspeedLimit(const std::string& params, Reply reply) {
  LOG(INFO) << "[MainWnd] SetspeedLimit: ";
  Json::Value argument;
  if (ParsePageArgument(params, &argument)) {
    bool statusValid = false;
    int status = 0;
    // jsoncpp's own integer tests: integral reals pass, booleans and numeric strings do not.
    if (argument.isMember("status") && argument["status"].isInt()) {
      status = argument["status"].asInt();
      CacheFile::WriteSpeedLimit(status);
      statusValid = true;
    }
    if (argument.isMember("size") && argument["size"].isInt64()) {
      const int64_t size = argument["size"].asInt64();
      CacheFile::WriteSpeedLimitSize(size);
      if (statusValid) {
        // Any nonzero status turns the limit on. For example, status 2 counts the same as 1.
        CResourceManager::GetInstance()->SetSpeedLimit(status != 0, static_cast<uint64_t>(size));
        reply(false, kSuccessLower);
        return;
      }
    }
  }
  LOG(INFO) << "SetspeedLimit parse error";
  reply(true, kBadArgument);
}

void MainWnd::GetTurnOffPreferences(const std::string&, Reply reply) {
  Json::Value object = SuccessObject();
  object["preference"] = Utf16ToUtf8(CacheFile::ReadTurnOffPreferences());
  const std::string text = ObjectReply(object);
  LOG(INFO) << "[MainWnd] GetTurnOffPreferences " << text;
  reply(false, text);
}

void MainWnd::SetTurnOffPreferences(const std::string& params, Reply reply) {
  LOG(INFO) << "[MainWnd] SetTurnOffPreferences " << params;
  Json::Value argument;
  std::string preference;
  if (!ParsePageArgument(params, &argument) || !StringMember(argument, "preference", &preference)) {
    LOG(INFO) << "SetTurnOffPreferences parse error";
    reply(true, kBadArgument);
    return;
  }
  CacheFile::WriteTurnOffPreferences(Utf8ToUtf16(preference));
  reply(false, kSuccessLower);
}

// Status starts as "0", which is what the page gets if the read does not replace it. A failed read
// is only logged, and the reply still reports success.
void MainWnd::GetSelfStarting(const std::string&, Reply reply) {
  std::u16string status = u"0";
  if (!CacheFile::ReadJsonValue(u"self_starting", status)) LOG(INFO) << "read self starting preferences error";
  Json::Value object = SuccessObject();
  object["status"] = Utf16ToUtf8(status);
  const std::string text = ObjectReply(object);
  LOG(INFO) << "[MainWnd] GetSelfStarting " << text;
  reply(false, text);
}

// The preference is cached before the autostart entry is changed. A failure to write the entry is
// only logged inside _setAutoStart, so the page still gets success.
void MainWnd::SetSelfStarting(const std::string& params, Reply reply) {
  LOG(INFO) << "[MainWnd] SetSelfStarting " << params;
  Json::Value argument;
  std::string status;
  if (!ParsePageArgument(params, &argument) || !StringMember(argument, "status", &status)) {
    LOG(INFO) << "SetSelfStarting parse error";
    reply(true, kBadArgument);
    return;
  }
  CacheFile::WriteSelfStarting(Utf8ToUtf16(status));
  _setAutoStart(status);
  reply(false, kSuccessLower);
}

// Only the exact string "1" writes the entry, pointing at this module's path. Any other value,
// such as "true", "0" or "", removes it.
void MainWnd::_setAutoStart(const std::string& status) {
  if (status == "1") {
    if (!mainwnd::WriteAutostartEntry(Utf16ToUtf8(GetModuleFilePath()))) LOG(WARNING) << "autostart entry not written";
  } else {
    mainwnd::RemoveAutostartEntry();
  }
}

void MainWnd::GetVersion(const std::string&, Reply reply) {
  uint32_t major = 0, minor = 0, build = 0, revision = 0;
  ReadFileVersion(GetModuleFilePath(), major, minor, build, revision);
  Json::Value object = SuccessObject();
  object["version"] = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." +
                      std::to_string(revision);
  const std::string text = ObjectReply(object);
  LOG(INFO) << "[MainWnd] GetVersion: " << text;
  reply(false, text);
}

// The reply is kVqkSuccess in every case, including unparsable input, which is only logged. The
// event name starts empty and the StringMember result is ignored. The same name and properties go
// to both trackers.
void MainWnd::VQKReport(const std::string& params, Reply reply) {
  Json::Value argument;
  if (!ParsePageArgument(params, &argument)) {
    LOG(INFO) << "不是正确的json字符串";
  } else {
    Json::Value properties;  // null unless "other_info" is an object
    if (argument.isMember("other_info") && argument["other_info"].isObject()) properties = argument["other_info"];
    std::string name;
    StringMember(argument, "event_name", &name);
    services::VqkManager::GetInstance().UploadTrack(name, properties);
    services::DotManager::GetInstance().Track(name, properties);
  }
  reply(false, kVqkSuccess);
}

// The url is moved into the overload, which returns nothing. So kSuccessDot is sent even when the
// overload declines an empty or non-web address.
void MainWnd::OpenInBrowser(const std::string& params, Reply reply) {
  Json::Value argument;
  std::string url;
  if (!ParsePageArgument(params, &argument) || !StringMember(argument, "url", &url)) {
    LOG(INFO) << "OpenInBrowser 参数异常";
    reply(true, kBadArgument);
    return;
  }
  OpenInBrowser(std::move(url));
  reply(false, kSuccessDot);
}

// An empty url is turned away before the address check. Each refusal is logged at its own level.
void MainWnd::OpenInBrowser(std::string url) {
  if (url.empty()) {
    LOG(INFO) << "OpenInBrowser error";
    return;
  }
  LOG(INFO) << "OpenInBrowser url=" << url;
  // Only web addresses: anything else would let the page start programs through file associations.
  if (!mainwnd::IsWebAddress(url)) {
    LOG(WARNING) << "OpenInBrowser refused: not an http or https address";
    return;
  }
  mainwnd::OpenWithDesktop(url);
}

// The reply is sent right after posting, before the window is actually iconified.
void MainWnd::WndMinimize(const std::string&, Reply reply) {
  LOG(INFO) << "[MainWnd] WndMinimize";
  WndMinimize();
  reply(false, kSuccessDot);
}

// The work hops first to the main framework thread, then to the browser UI thread, where the GTK
// call runs. If GetWindow returns null at that point, nothing happens.
void MainWnd::WndMinimize() {
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this] {
                                     toolkit::PostToBrowserUiThread(ToWeakCallback([this] {
                                       if (GtkWindow* window = GetWindow()) gtk_window_iconify(window);
                                     }));
                                   }));
}

// Whether this quits comes from the stored close preference combined with the page's params. The
// reply goes out before the posted close or hide task runs.
void MainWnd::WndClose(const std::string& params, Reply reply) {
  LOG(INFO) << "[MainWnd] WndClose";
  WndClose(mainwnd::CloseQuits(CacheFile::ReadTurnOffPreferences(), params));
  reply(false, kSuccessNoDot);
}

// When isClose is true, m_uninstall is abandoned before Close(1). When it is false, the window is
// hidden with ShowWindow(false, true). However, it is iconified instead when an observer exists
// and reports no tray icon. With no observer at all, the window is still hidden.
void MainWnd::WndClose(bool isClose) {
  LOG(INFO) << "WndClose isClose:" << (isClose ? "1" : "0");
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this, isClose] {
                                     if (!isClose) {
                                       // Hidden without a tray icon, nothing could bring the window back.
                                       if (m_observer && !m_observer->HasTrayIcon()) {
                                         LOG(INFO) << "WndClose: no tray icon, the window is minimised instead";
                                         toolkit::PostToBrowserUiThread(ToWeakCallback([this] {
                                           if (GtkWindow* window = GetWindow()) gtk_window_iconify(window);
                                         }));
                                         return;
                                       }
                                       ShowWindow(false, true);
                                       return;
                                     }
                                     // Abandon is called before Close(1) so the uninstall state is
                                     // settled while the window still exists.
                                     m_uninstall.Abandon();
                                     Close(1);
                                   }));
}
