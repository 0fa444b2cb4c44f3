// The functions the launcher page may call, registered on the browser control at every load start in this
// order. Each forwards to the MainWnd method of the same name while the window exists; a call after the
// window is gone is never answered. "GetVerifyGameInfo" shares the handler of "GetFixGameInfo".
#include <vector>

#include "browser/cef_control.h"
#include "mainwnd/main_wnd.h"

// Maps each page function name to the MainWnd method that answers it. Every handler must take the
// argument text and a reply, and one method may serve several names.
struct PageFunctionTable {
  using Handler = void (MainWnd::*)(const std::string& params, MainWnd::Reply reply);
  // name points to a string literal, so an entry never owns its text.
  struct Entry {
    const char16_t* name;
    Handler handler;
  };

  // Built once, on first use, as a function-local static and reused by every later load start, so
  // the registration order is the same each time.
  static const std::vector<Entry>& Entries() {
    static const std::vector<Entry> entries = {
        {u"WndClose", &MainWnd::WndClose},
        {u"UpdateGame", &MainWnd::UpdateGame},
        {u"FixGameStart", &MainWnd::FixGameStart},
        {u"VerifyGameStart", &MainWnd::VerifyGameStart},
        {u"GetGameInfo", &MainWnd::GetGameInfo},
        {u"WndMinimize", &MainWnd::WndMinimize},
        {u"UninstallGame", &MainWnd::UninstallGame},
        {u"UpdateGameCheck", &MainWnd::UpdateGameCheck},
        {u"GetFixGameInfo", &MainWnd::GetFixGameInfo},
        {u"GetVerifyGameInfo", &MainWnd::GetFixGameInfo},
        {u"StopDownload", &MainWnd::StopDownload},
        {u"RestartDownload", &MainWnd::RestartDownload},
        {u"DownloadVelocity", &MainWnd::DownloadVelocity},
        {u"DecompressVelocity", &MainWnd::DecompressVelocity},
        {u"GetLanguage", &MainWnd::GetLanguage},
        {u"SetLanguage", &MainWnd::SetLanguage},
        {u"GetspeedLimit", &MainWnd::GetspeedLimit},
        {u"SetspeedLimit", &MainWnd::SetspeedLimit},
        {u"OpenInBrowser", &MainWnd::OpenInBrowser},
        {u"GetGamePath", &MainWnd::GetGamePath},
        {u"ManualLocate", &MainWnd::ManualLocate},
        {u"SelectFolderDialog", &MainWnd::SelectFolderDialog},
        {u"PreDownloadStart", &MainWnd::PreDownloadStart},
        {u"GetTurnOffPreferences", &MainWnd::GetTurnOffPreferences},
        {u"SetTurnOffPreferences", &MainWnd::SetTurnOffPreferences},
        {u"GetSelfStarting", &MainWnd::GetSelfStarting},
        {u"SetSelfStarting", &MainWnd::SetSelfStarting},
        {u"GetVersion", &MainWnd::GetVersion},
        {u"RestartPreDownload", &MainWnd::RestartPreDownload},
        {u"StopPreDownload", &MainWnd::StopPreDownload},
        {u"PreDownloadVelocity", &MainWnd::PreDownloadVelocity},
        {u"PreExtractVelocity", &MainWnd::PreExtractVelocity},
        {u"OpenFolder", &MainWnd::OpenFolder},
        {u"GetPreDownloadInfo", &MainWnd::GetPreDownloadInfo},
        {u"SetConfigInfo", &MainWnd::SetConfigInfo},
        {u"RefreshPageConfig", &MainWnd::RefreshPageConfig},
        {u"RestartPreDownloadInstall", &MainWnd::RestartPreDownloadInstall},
        {u"StopPreDownloadInstall", &MainWnd::StopPreDownloadInstall},
        {u"CheckUpdateLauncher", &MainWnd::CheckUpdateLauncher},
        {u"UpdateLauncher", &MainWnd::UpdateLauncher},
        {u"NewDownload", &MainWnd::NewDownload},
        {u"CheckGameExe", &MainWnd::CheckGameExe},
        {u"VQKReport", &MainWnd::VQKReport},
        {u"GetDXVersion", &MainWnd::GetDXVersion},
        {u"SetDXVersion", &MainWnd::SetDXVersion},
    };
    return entries;
  }
};

// Registers every table entry in order, wrapping each one so that a call from the page reaches its
// handler on this window.
void MainWnd::OnLoadStart() {
  // Later load starts find the names taken; the bridge keeps the first registration.
  for (const PageFunctionTable::Entry& entry : PageFunctionTable::Entries()) {
    // The member pointer is copied out so the lambda captures it by value, independent of the loop
    // variable.
    PageFunctionTable::Handler handler = entry.handler;
    // this is captured raw, so only the weak-callback wrapper stands between a late call and a
    // destroyed window. The reply is moved into the handler, which takes it by value.
    m_browser->RegisterCppFunc(entry.name, ToWeakCallback([this, handler](const std::string& params, Reply reply) {
                                 (this->*handler)(params, std::move(reply));
                               }));
  }
}
