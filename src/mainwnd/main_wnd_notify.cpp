// Page notifications: any thread hands a type and a payload over; toolkit thread 0 writes the text and
// calls the page function "NotifyWeb", or queues the text until the browser control is bound.
#include "base/json_text.h"
#include "base/text.h"
#include "browser/cef_control.h"
#include "core/log.h"
#include "mainwnd/main_wnd.h"
#include "toolkit/framework_thread.h"

std::string MainWnd::BuildNotifyText(NOTIFY_TYPE type, const Json::Value& payload) {
  Json::Value root(Json::objectValue);
  root["data"] = payload;
  root["type"] = static_cast<int>(type);
  return WriteJsonText(root, "") + "\n";
}

void MainWnd::NotifyWeb(NOTIFY_TYPE type, Json::Value payload, bool flush) {
  toolkit::ThreadManager::PostTask(
      toolkit::kThreadMain,
      ToWeakCallback([this, type, payload = std::move(payload), flush] { DeliverNotification(type, payload, flush); }));
}

void MainWnd::DeliverNotification(NOTIFY_TYPE type, const Json::Value& payload, bool flush) {
  if (m_notificationProbe) m_notificationProbe(type);
  const bool bound = m_browserBound.load();
  if (flush && bound) {
    ClearNotifyWebCacheVec();
    return;
  }
  const std::string text = BuildNotifyText(type, payload);
  if (!bound) {
    m_notifyQueue.push_back(Utf8ToUtf16(text));
    return;
  }
  LOG(INFO) << "NotifyWeb start: " << text;
  ClearNotifyWebCacheVec();  // older texts first
  m_browser->CallJSFunction(u"NotifyWeb", Utf8ToUtf16(text), [](const std::string&) { LOG(INFO) << "NotifyWeb result"; });
}

void MainWnd::ClearNotifyWebCacheVec() {
  if (m_notifyQueue.empty()) return;
  for (const std::u16string& text : m_notifyQueue) m_browser->CallJSFunction(u"NotifyWeb", text, [](const std::string&) {});
  m_notifyQueue.clear();
}

std::vector<std::string> MainWnd::QueuedNotificationsForTest() const {
  std::vector<std::string> texts;
  for (const std::u16string& text : m_notifyQueue) texts.push_back(Utf16ToUtf8(text));
  return texts;
}

void MainWnd::NoticeSettingsReset(const std::u16string& damagedCopy) {
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this, damagedCopy] {
    m_settingsResetCopy = damagedCopy;
    if (m_pageLoaded) _sendSettingsNotices();
  }));
}

void MainWnd::_noticeSettingsUnsaved(const std::u16string& path) {
  if (m_settingsUnsavedTold) return;
  m_settingsUnsavedTold = true;
  m_settingsUnsavedPath = path;
  if (m_pageLoaded) _sendSettingsNotices();
}

// A notification sent before the page has loaded would reach the empty page the control starts with.
void MainWnd::_sendSettingsNotices() {
  const auto send = [this](std::optional<std::u16string>* held, NOTIFY_TYPE type, const char* member) {
    if (!*held) return;
    Json::Value data(Json::objectValue);
    data[member] = Utf16ToUtf8(**held);
    NotifyWeb(type, data);
    held->reset();  // told once
  };
  send(&m_settingsResetCopy, NOTIFY_SETTINGS_RESET, "damaged_copy");
  send(&m_settingsUnsavedPath, NOTIFY_SETTINGS_UNSAVED, "path");
}
