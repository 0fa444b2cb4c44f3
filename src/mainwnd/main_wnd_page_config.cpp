// Page configuration: the request at each page load and "RefreshPageConfig", the newest request's answer
// applied once, "SetConfigInfo" from the page and from the renderer's launcher object. The applied flag, the
// sequence and the configuration values live on toolkit thread 0: answers delivered on the browser UI thread
// are moved there before they are read.
#include <cmath>
#include <limits>

#include "base/json_text.h"
#include "base/text.h"
#include "core/cache_file.h"
#include "core/log.h"
#include "mainwnd/main_wnd.h"
#include "services/launcher_config_request.h"
#include "services/signed_request.h"
#include "toolkit/browser_ui_thread.h"
#include "toolkit/framework_thread.h"

namespace {

// The reply texts are passed to Reply unchanged: kSetConfigSuccess goes with a false first
// argument, kSetConfigInvalid and kStaleAnswer with a true one.
constexpr char kSetConfigSuccess[] = "{ \"message\":\"success\"}";
constexpr char kSetConfigInvalid[] = "{ \"message\":\"invalid page config\"}";
// Sent to a RefreshPageConfig caller whose request was overtaken by a newer one from either
// request path.
constexpr char kStaleAnswer[] = "{ \"code\":-1,\"message\":\"stale page config response\"}";
constexpr char kRequestFailed[] = "request page config failed";

// JSON with comments allowed (the reader's defaults).
bool ParseAnswer(const std::string& text, Json::Value* root) { return ParseJsonText(text, root); }

// A whole number in the 32-bit range.
bool ReadInt32(const Json::Value& value, int* out) {
  // Values that isInt accepts are read directly. Otherwise a double counts only when it is whole
  // and within int range: 7.0 gives 7, while 1.5 and 3e9 are refused. On refusal *out is not
  // written, so callers keep their -1.
  if (value.isInt()) {
    *out = value.asInt();
    return true;
  }
  if (value.isDouble()) {
    double d = value.asDouble();
    // NaN fails every comparison and is refused. Infinity passes the floor test but fails the
    // range test.
    if (std::floor(d) == d && d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max()) {
      *out = static_cast<int>(d);
      return true;
    }
  }
  return false;
}

// code is the status the request callback reported, and the raw body is kept under "response" for
// the page.
Json::Value FailureObject(int code, const std::string& text) {
  Json::Value failure(Json::objectValue);
  failure["code"] = code;
  failure["message"] = kRequestFailed;
  failure["response"] = text;
  return failure;
}

// Splits on the six ASCII whitespace characters with no quoting. Runs of blanks collapse: u"
// -x\t\t-y " gives {u"-x", u"-y"}. An empty or all-blank text gives no words.
std::vector<std::u16string> SplitWideWords(const std::u16string& text) {
  std::vector<std::u16string> words;
  std::u16string word;
  for (char16_t c : text) {
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f') {
      // A moved-from string is valid but unspecified, so it is cleared before collecting the next
      // word.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

// An injected request in m_env takes precedence, which lets tests replace the process-wide
// instance.
services::LauncherConfigRequest& MainWnd::ConfigRequest() const {
  return m_env.config_request ? *m_env.config_request : services::LauncherConfigRequest::GetInstance();
}

std::string MainWnd::_buildPageConfigRequestBody() const {
  const std::string language = Utf16ToUtf8(CacheFile::ReadLanguageCache());
  LOG(INFO) << "[MainWnd] page config languageCode=" << language;
  return services::BuildSignedRequestBody({{"languageCode", language}});
}

void MainWnd::_requestInitialPageConfig() {
  // Initial and refresh requests share one counter. Each new request makes every earlier answer
  // stale, so only the newest answer is applied.
  const int64_t sequence = ++m_pageConfigSequence;
  ConfigRequest().Post(_buildPageConfigRequestBody(),
                       ToWeakCallback([this, sequence](int code, const std::string& text) {
                         // The callback may run off thread 0, so the answer is posted there, where
                         // the sequence and the applied flag live. Both wrappers are weak, so a
                         // destroyed window drops the answer.
                         toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this, sequence, code, text] {
                                                            OnInitialPageConfigAnswer(sequence, code, text);
                                                          }));
                       }));
}

void MainWnd::RequestPageConfigForTest() {
  // The observer is set on the browser UI thread, where m_verCheck lives.
  toolkit::PostToBrowserUiThread(ToWeakCallback([this] { m_verCheck.SetObserver(this); }));
  _requestInitialPageConfig();
}

void MainWnd::OnInitialPageConfigAnswer(int64_t sequence, int code, const std::string& text) {
  // A stale answer is neither applied nor reported as a failure to the page.
  if (sequence == m_pageConfigSequence) {
    LOG(INFO) << "[MainWnd] initial page config response code=" << code;
    if (code == 200) {
      ApplyLauncherConfigAnswer(text);
    } else {
      NotifyWeb(NOTIFY_PAGE_CONFIG, FailureObject(code, text));
      // The connection check runs only while no configuration has been applied. A later failed
      // request only notifies the page.
      if (!m_pageConfigApplied) _canAccessInternet();
    }
  }
  // Stale or not, the version check sees the answer; it lives on the browser UI thread.
  toolkit::PostToBrowserUiThread(ToWeakCallback([this, text] { m_verCheck.ApplyConfigInfo(Utf8ToUtf16(text)); }));
}

void MainWnd::OnLauncherConfigReady(const std::string& body) {
  // On thread 0 the answer is applied at once. From any other thread it is queued there behind
  // earlier tasks.
  if (toolkit::ThreadManager::IsOnThread(toolkit::kThreadMain)) {
    ApplyLauncherConfigAnswer(body);
    return;
  }
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this, body] { ApplyLauncherConfigAnswer(body); }));
}

void MainWnd::ApplyLauncherConfigAnswer(const std::string& body) {
  Json::Value answer;
  // Unparseable text reaches no page notification, only the connection check.
  if (!ParseAnswer(body, &answer)) {
    LOG(WARNING) << "Launcher config response is not valid JSON";
    if (!m_pageConfigApplied) _canAccessInternet();
    return;
  }
  // The body is parsed again inside. The page is notified with the whole answer even when applying
  // it failed.
  const bool ok = _applyPageConfigResponse(body);
  if (!ok && !m_pageConfigApplied) _canAccessInternet();
  NotifyWeb(NOTIFY_PAGE_CONFIG, answer);
}

bool MainWnd::_applyPageConfigResponse(const std::string& text) {
  Json::Value answer;
  int code = -1;
  // Applied only when "code" reads as 0 and "data" is an object. For example, {"code":"0"} is
  // refused because a string is not numeric.
  if (ParseAnswer(text, &answer) && answer.isObject() && ReadInt32(answer["code"], &code) && code == 0 &&
      answer["data"].isObject())
    return _applyPageConfigData(answer["data"]);
  LOG(WARNING) << "Page config response protocol is invalid";
  return false;
}

bool MainWnd::_applyPageConfigData(const Json::Value& data) {
  // Applied once; but while the download server could not be read, an answer read again (Retry) may name
  // another one, and the game is checked again with it rather than only after a restart.
  if (m_pageConfigApplied && !_asksDownloadServerAgain()) return true;
  // Every check runs before any state changes, so a refused answer leaves the CDN list and version
  // untouched.
  if (!data.isObject() || !data["version"].isArray() || data["version"].empty()) {
    LOG(WARNING) << "Page config has no valid version list";
    return false;
  }
  // The entry the analysis keeps as the current version: a pre-download offer never is.
  const Json::Value* selected = nullptr;
  // The last non-pre-download object wins. In [A, B with preStatus 1, C], C is selected, as in
  // _configInfoAnalysis, which overwrites per element.
  for (const Json::Value& element : data["version"])
    if (element.isObject() && !IsPreDownloadEntry(element)) selected = &element;
  if (!selected || !(*selected)["version"].isString() || !(*selected)["cdn"].isString() ||
      (*selected)["cdn"].asString().empty()) {
    LOG(WARNING) << "Page config selected version is invalid";
    return false;
  }
  _configInfoAnalysis(data);
  // A non-empty "cdn" text can still split into an empty list. In that case the flag stays unset
  // and the game is not initialised.
  if (m_cdnList.empty()) {
    LOG(WARNING) << "Page config CDN list is empty";
    return false;
  }
  InitGame(m_cdnList);
  // The flag is set only after InitGame, so every earlier failure leaves later answers free to
  // apply.
  m_pageConfigApplied = true;
  return true;
}

bool MainWnd::_asksDownloadServerAgain() const {
  // Re-applying is allowed only while a download-server fault is recorded, nothing downloads or
  // runs, and the resource manager exists with no mode holding the game folder.
  if (m_downloadServerFault.load() == ManifestFault::kNone) return false;
  // Nothing that runs is replaced: a download, a check or repair holding the folder, a game being watched.
  if (m_downloadStatus.load() != mainwnd::kDownloadIdle || m_gameRunning.load()) return false;
  CResourceManager* manager = CResourceManager::GetInstance();
  return manager != nullptr && !manager->ModeHoldingRoot();
}

// The pre-download entry is analysed first. Then each regular entry overwrites the CDN list and
// version and rewrites the cached version. _forgetReleasedPreDownload then compares the offer
// against the new version.
void MainWnd::_configInfoAnalysis(Json::Value data) {
  if (data.isObject() && data["version"].isArray()) {
    _preDownloadVersionAnalysis(data["version"]);
    for (const Json::Value& element : data["version"]) {
      if (!element.isObject() || IsPreDownloadEntry(element)) continue;
      // An entry without a "cdn" string clears the list rather than keeping the previous one.
      m_cdnList = element["cdn"].isString() ? SplitBySemicolon(element["cdn"].asString()) : std::vector<std::string>();
      m_gameVersion = element["version"].isString() ? element["version"].asString() : std::string();
      CacheFile::WriteCurrentVersion(Utf8ToUtf16(m_gameVersion));
    }
    _forgetReleasedPreDownload();
  } else {
    LOG(INFO) << "configInfo 中没有 version";
  }
  if (data.isObject() && data["launcher"].isObject()) {
    const Json::Value& launcher = data["launcher"];
    // Absent or non-string keys keep the previous process name and launch parameters.
    if (launcher["gameProcessName"].isString()) m_gameProcessName = Utf8ToUtf16(launcher["gameProcessName"].asString());
    if (launcher["gameLaunchParam"].isString())
      m_launchParams = SplitWideWords(Utf8ToUtf16(launcher["gameLaunchParam"].asString()));
  } else {
    LOG(INFO) << "configInfo 中没有 launcher";
  }
  // Runs even when the data held neither "version" nor "launcher".
  _gameVersionCompare();
}

// Reads the whole envelope. A non-zero or unreadable code is only logged, and nothing is applied.
void MainWnd::_configInfoAnalysis(const std::u16string& text) {
  LOG(INFO) << "configInfo= " << text;
  Json::Value answer;
  if (!ParseAnswer(Utf16ToUtf8(text), &answer)) {
    LOG(INFO) << "configInfo 不是正确的json字符串";
    return;
  }
  int code = -1;
  if (!answer.isObject() || !ReadInt32(answer["code"], &code)) {
    LOG(INFO) << "configInfo 中没有 code";
    code = -1;
  }
  if (code == 0) {
    if (answer["data"].isObject()) {
      _configInfoAnalysis(answer["data"]);
    } else {
      LOG(INFO) << "configInfo 中没有 data";
    }
    return;
  }
  LOG(INFO) << "请求失败 code= " << code;
}

// params is the data object itself, not an envelope. After a configuration has been applied and no
// download-server fault is recorded, this replies success without changing anything.
void MainWnd::SetConfigInfo(const std::string& params, Reply reply) {
  LOG(INFO) << "[MainWnd] SetConfigInfo ";
  Json::Value data;
  if (ParseAnswer(params, &data) && _applyPageConfigData(data)) {
    reply(false, kSetConfigSuccess);
  } else {
    reply(true, kSetConfigInvalid);
  }
}

void MainWnd::RefreshPageConfig(const std::string&, Reply reply) {
  // The increment makes any outstanding initial request stale, so its answer is neither applied
  // nor reported.
  const int64_t sequence = ++m_pageConfigSequence;
  ConfigRequest().Post(
      _buildPageConfigRequestBody(), ToWeakCallback([this, reply, sequence](int code, const std::string& text) {
        LOG(INFO) << "[MainWnd] RefreshPageConfig response code=" << code;
        toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this, reply, sequence, code, text] {
                                           if (sequence != m_pageConfigSequence) {
                                             reply(true, kStaleAnswer);
                                             return;
                                           }
                                           Json::Value answer;
                                           // Parse success is checked before the code. A non-200
                                           // answer with a JSON body is replied as it is, with a
                                           // false first argument, and is not applied.
                                           if (!ParseAnswer(text, &answer)) {
                                             reply(true, WriteJsonText(FailureObject(code, text), "") + "\n");
                                             return;
                                           }
                                           // The apply result is ignored here. Unlike the initial
                                           // path, no page notification or connection check
                                           // follows.
                                           if (code == 200) _applyPageConfigResponse(text);
                                           reply(false, text);
                                         }));
      }));
}

void MainWnd::OnExecuteCppFunc(const std::u16string& function_name, const std::u16string& argument) {
  // Only the "SetConfigInfo" name is handled; every other function name is ignored.
  if (function_name != u"SetConfigInfo") return;
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this, argument] {
                                     // Checked on thread 0 when the task runs. Once a
                                     // configuration has been applied, renderer calls are ignored
                                     // even while a download-server fault is recorded.
                                     if (m_pageConfigApplied) return;
                                     // An empty argument counts as having no configuration and
                                     // triggers the connection check.
                                     if (argument.empty()) {
                                       _canAccessInternet();
                                       return;
                                     }
                                     Json::Value data;
                                     if (!ParseAnswer(Utf16ToUtf8(argument), &data) || !_applyPageConfigData(data))
                                       LOG(WARNING) << "SetConfigInfo compatibility initialization failed";
                                   }));
}
