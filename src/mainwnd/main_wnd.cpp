#include "mainwnd/main_wnd.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "base/text.h"
#include "browser/cef_control.h"
#include "browser/cef_manager.h"
#include "core/cache_file.h"
#include "core/file_helpers.h"
#include "core/folders.h"
#include "core/http_manager.h"
#include "core/log.h"
#include "download/cdn_resource_downloader.h"
#include "mainwnd/page_address.h"
#include "mainwnd/updater_files.h"
#include "mainwnd/work_area.h"
#include "services/dot_manager.h"
#include "services/launcher_config_request.h"
#include "toolkit/browser_ui_thread.h"
#include "toolkit/framework_thread.h"
#include "toolkit/skin_package.h"
#include "toolkit/timer.h"

namespace {

constexpr char kProductWord[] = "Ostralin";
constexpr char kChannelId[] = "240";
constexpr int kRegionType = 1;
// The launcher's icon in the skin package: the task switcher and the dock show it for the window.
constexpr char kWindowIconPath[] = "resources_ostralin/icons/window.png";
constexpr int kWindowIconSize = 48;
// Samples of the recent paces per tick while a run moves (the tick's own and those between).
constexpr int kPaceSamplesPerTick = 4;
// Looks at a running check's figures per tick (the tick's own and those between).
constexpr int kStartCheckLooksPerTick = 4;

// Sets the skin's icon on the window (the picture as given and a 48-pixel copy); without one the window
// keeps the desktop's generic icon.
void SetWindowIcon(GtkWindow* window) {
  std::string png;
  if (!toolkit::SkinPackage::ReadFile(kWindowIconPath, &png)) {
    LOG(WARNING) << "MainWnd: the skin package has no window icon";
    return;
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* picture = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!picture) {
    g_object_unref(loader);
    LOG(WARNING) << "MainWnd: the window icon cannot be read";
    return;
  }
  GList* icons = g_list_append(nullptr, picture);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, kWindowIconSize, kWindowIconSize, GDK_INTERP_BILINEAR);
  if (scaled) icons = g_list_append(icons, scaled);
  gtk_window_set_icon_list(window, icons);
  g_list_free(icons);
  if (scaled) g_object_unref(scaled);
  g_object_unref(loader);  // the window holds its own references
}

// Reports the page's drag areas (elements whose "--app-region" differs from their parent's) to the window,
// whenever layout may have changed. Injected into the top frame only.
constexpr char kDragRegionScript[] = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorDragRegions;
  if (!handler) return;
  let pending = false, last = "";
  const regionOf = (element) => getComputedStyle(element).getPropertyValue("--app-region").trim();
  const report = () => {
    pending = false;
    const list = [];
    for (const element of document.querySelectorAll("*")) {
      const value = regionOf(element);
      if (value !== "drag" && value !== "no-drag") continue;
      const parent = element.parentElement;
      if (parent && regionOf(parent) === value) continue;
      for (const r of element.getClientRects())
        list.push({x: Math.floor(r.left), y: Math.floor(r.top), width: Math.ceil(r.width), height: Math.ceil(r.height),
                   draggable: value === "drag"});
    }
    const text = JSON.stringify(list);
    if (text !== last) { last = text; handler.postMessage(text); }
  };
  const schedule = () => { if (!pending) { pending = true; requestAnimationFrame(report); } };
  new MutationObserver(schedule).observe(document, {subtree: true, childList: true, attributes: true});
  addEventListener("resize", schedule);
  addEventListener("scroll", schedule, true);
  addEventListener("load", schedule);
  schedule();
})();)JS";

}  // namespace

MainWnd::MainWnd() : MainWnd(Environment{}) {}

MainWnd::MainWnd(Environment environment) : m_env([&] {
  Environment env = std::move(environment);
  if (!env.exe_directory) env.exe_directory = [] { return GetExeDirectory(); };
  if (!env.app_data_folder) env.app_data_folder = [] { return GetAppDataFolder(); };
  if (!env.now) env.now = [] { return std::chrono::steady_clock::now(); };
  if (!env.quit) env.quit = [] { nim_comp::CefManager::GetInstance()->PostQuitMessage(); };
  return env;
}()),
      m_verCheck(m_env.config_request) {
  // Writers run on many threads; the notice belongs to thread 0. A window gone by then hears nothing.
  CacheFile::SetUnsavedChangeListener(ToWeakCallback([this](const std::u16string& path) {
    toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this, path] { _noticeSettingsUnsaved(path); }));
  }));
  // The page's calls are answered on this window's thread: what a run's start reads and walks of a large
  // game must not hold them up, and neither does a synced replace of the settings file.
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain,
                                   [] { CacheFile::SetThisThreadsWrites(CacheFile::ThreadWrites::kQueued); });
  if (CResourceManager* manager = CResourceManager::GetInstance())
    manager->SetStartStepsPlace(resources::StartSteps::Place::kWorker);
}

MainWnd::~MainWnd() {
  // Quitting never waits for an uninstall: its pass stops at the next entry and is joined below.
  m_uninstall.Abandon();
  // Nothing bound to this window may start from now on, and what runs elsewhere has returned.
  CancelWeakCallbacks();
  HttpManager::SetResponseWaker(nullptr);
  m_tickFlag.Cancel();
  m_deferredShowFlag.Cancel();
  if (CResourceManager* manager = CResourceManager::GetInstance()) {
    // Detach only when the listener is still this window (assigning waits for calls in progress).
    if (manager->m_observer.get() == static_cast<CResourceManager::IObserver*>(this)) manager->m_observer = nullptr;
    // The start steps asked for so far end before the window does (one still running at the process's end
    // would log into a logger already gone); later ones run on their caller again.
    manager->SetStartStepsPlace(resources::StartSteps::Place::kCaller);
  }
  // The dump upload is bounded by the object store's time limit.
  if (m_crashUploadThread.joinable()) m_crashUploadThread.join();
  // The settings this window's thread queued land while the window's data folder is surely still there.
  CacheFile::WaitForQueuedWrites();
  LOG(INFO) << "MainWnd destruct";
  if (WebKitWebView* view = m_browser ? m_browser->GetWebView() : nullptr) {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view), this);
    g_signal_handlers_disconnect_by_data(view, this);
    g_signal_handlers_disconnect_by_data(m_browser->GetWindow(), this);
  }
  m_browser.reset();
}

// --- window -----------------------------------------------------------------------------------------------

bool MainWnd::Create(const std::u16string& title) {
  // A window larger than the screen would open with its edges, and the controls there, out of reach; the
  // page lays itself out for a smaller one.
  mainwnd::AreaSize size{m_env.width, m_env.height};
  mainwnd::AreaSize workArea;
  if (mainwnd::PrimaryWorkArea(&workArea)) {
    size = mainwnd::FitInto(size, workArea);
    if (size.width != m_env.width || size.height != m_env.height)
      LOG(INFO) << "MainWnd: the screen's work area is " << workArea.width << "x" << workArea.height
                << ", the window opens at " << size.width << "x" << size.height;
  }
  auto control = std::make_unique<nim_comp::CefControlBase>();
  if (!control->CreateBrowser(title, size.width, size.height)) {
    LOG(ERROR) << "MainWnd: the browser could not be created";
    return false;
  }
  m_browser = std::move(control);
  GtkWidget* window = GTK_WIDGET(m_browser->GetWindow());
  // The window's own close (a window manager's close, Alt+F4) takes the same road as Close.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, MainWnd* self) -> gboolean {
                     self->Close(0);
                     return TRUE;
                   }),
                   this);
  InitWindow();
  return true;
}

void MainWnd::InitWindow() {
  LOG(INFO) << "Basic Parameters LAUNCHER_VERSION_STRING: " << QUOR_LAUNCHER_VERSION
            << " CHANNEL_ID: " << kChannelId << " REGION_TYPE: " << kRegionType << " game: " << kProductWord;
  _bindBrowserControls();

  std::u16string devtools;
  if (CacheFile::ReadJsonValue(u"show_devtools", devtools) && devtools == u"true") m_browser->ShowDevTools();

  const std::u16string data_folder = m_env.app_data_folder();
  // A failed copy is not fatal: the page is loaded from whatever the data folder holds.
  if (!CopyDirectoryRecursive(m_env.exe_directory() + u"dist", data_folder + u"dist"))
    LOG(WARNING) << "MainWnd: copying the page folder into the data folder failed";

  m_browser->LoadURL(_pageAddress());

  if (m_env.tick_interval.count() > 0) {
    toolkit::TimerManager::AddCancelableTimer(m_tickFlag, m_tickFlag.Bind([this] { _onTimerTick(); }),
                                              static_cast<uint32_t>(m_env.tick_interval.count()),
                                              toolkit::TimerManager::kRepeatForever);
    // An answer is taken on the tick's thread as soon as it arrives: the configuration that starts the
    // game's check would wait half a tick on average.
    auto dispatch = m_tickFlag.Bind([] { HttpManager::DispatchResponses(); });
    HttpManager::SetResponseWaker([dispatch] { toolkit::PostToBrowserUiThread(dispatch); });
  }
  m_exeFolder = m_env.exe_directory();
  _updateLauncherExe(m_exeFolder + mainwnd::kUpdaterFileName, m_exeFolder + mainwnd::kNewUpdaterFileName);
  _uploadCrashDump();
  services::DotManager::GetInstance().Init();
  _scheduleDeferredShowTimeout();
}

std::u16string MainWnd::_pageAddress() const {
  const std::u16string data_folder = m_env.app_data_folder();
  std::u16string address = PageAddress::Default(data_folder);
  std::u16string configured;
  if (CacheFile::ReadJsonValue(u"url", configured)) {
    if (PageAddress::IsAllowedOverride(configured, data_folder)) {
      address = configured;
    } else {
      LOG(WARNING) << "MainWnd: settings \"url\" ignored, it is neither a page in the data folder nor a "
                      "loopback address: "
                   << configured;
    }
  }
  return address;
}

void MainWnd::_bindBrowserControls() {
  SetWindowIcon(GetWindow());
  m_browser->AttachLoadEnd(ToWeakCallback([this](int status) { OnLoadEnd(status); }));
  m_browser->AttachLoadStart(ToWeakCallback([this] { OnLoadStart(); }));
  m_browser->AttachNamedCall(ToWeakCallback(
      [this](const std::u16string& name, const std::u16string& argument) { OnExecuteCppFunc(name, argument); }));
  m_browserBound = true;

  // Drag areas: the page script reports them; a press inside one moves the window.
  WebKitWebView* view = m_browser->GetWebView();
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script =
      webkit_user_script_new(kDragRegionScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::quorDragRegions",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, MainWnd* self) {
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     if (!jsc_value_is_string(value)) return;
                     gchar* text = jsc_value_to_string(value);
                     std::vector<DraggableRegion> regions;
                     if (DraggableRegionSet::ParseReport(text, &regions)) {
                       self->OnDraggableRegionsChanged(std::move(regions));
                     } else {
                       LOG(WARNING) << "MainWnd: unreadable drag-area report ignored";
                     }
                     g_free(text);
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, "quorDragRegions");
  g_signal_connect(view, "button-press-event", G_CALLBACK(OnButtonPress), this);
}

void MainWnd::OnDraggableRegionsChanged(std::vector<DraggableRegion> regions) {
  toolkit::ThreadManager::PostTask(toolkit::kThreadMain, ToWeakCallback([this, regions = std::move(regions)] {
                                     std::lock_guard<std::mutex> lock(m_dragMutex);
                                     m_dragRegion = DraggableRegionSet(regions);
                                   }));
}

bool MainWnd::InDragArea(int x, int y) const {
  std::lock_guard<std::mutex> lock(m_dragMutex);
  return m_dragRegion.Contains(x, y);
}

int MainWnd::OnButtonPress(GtkWidget* widget, void* raw_event, MainWnd* self) {
  auto* event = static_cast<GdkEventButton*>(raw_event);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (!self->InDragArea(static_cast<int>(event->x), static_cast<int>(event->y))) return FALSE;
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  if (GTK_IS_WINDOW(toplevel))
    gtk_window_begin_move_drag(GTK_WINDOW(toplevel), static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
  return TRUE;  // the window moves; the page does not see this press
}

void MainWnd::OnLoadEnd(int) {
  LOG(INFO) << "OnLoadEnd start";
  _tryShowMainWindowForFirstLaunch();
  NotifyWeb(NOTIFY_GAME_STATE, Json::Value(), true);
  m_pageLoaded = true;
  _sendSettingsNotices();
  // The version check lives on the browser UI thread.
  toolkit::PostToBrowserUiThread(ToWeakCallback([this] { m_verCheck.SetObserver(this); }));
  _requestInitialPageConfig();
}

void MainWnd::_tryShowMainWindowForFirstLaunch() {
  if (m_firstShown.exchange(true)) return;
  LOG(INFO) << "Show main window after first launch content ready";
  ShowWindow(true, true);
  ActivateWindow();
}

void MainWnd::_scheduleDeferredShowTimeout() {
  toolkit::TimerManager::AddCancelableTimer(m_deferredShowFlag, ToWeakCallback([this] {
                                              LOG(INFO) << "Deferred show timeout, showing main window";
                                              _tryShowMainWindowForFirstLaunch();
                                            }),
                                            static_cast<uint32_t>(m_env.deferred_show_delay.count()), 1);
}

namespace {

// Runs task on the browser UI thread: at once when called there, else posted.
void OnUiThread(std::function<void()> task) {
  if (toolkit::IsBrowserUiThread()) {
    task();
  } else {
    toolkit::PostToBrowserUiThread(std::move(task));
  }
}

}  // namespace

void MainWnd::ShowWindow(bool show, bool take_focus) {
  OnUiThread(ToWeakCallback([this, show, take_focus] {
    GtkWindow* window = GetWindow();
    if (!window) return;
    if (!show) {
      gtk_widget_hide(GTK_WIDGET(window));
      return;
    }
    gtk_window_set_accept_focus(window, take_focus);
    gtk_widget_show(GTK_WIDGET(window));
  }));
}

void MainWnd::ActivateWindow() {
  OnUiThread(ToWeakCallback([this] {
    if (GtkWindow* window = GetWindow()) gtk_window_present(window);
  }));
}

bool MainWnd::IsWindowVisible() const {
  GtkWindow* window = GetWindow();
  return window && gtk_widget_get_visible(GTK_WIDGET(window));
}

GtkWindow* MainWnd::GetWindow() const { return m_browser ? m_browser->GetWindow() : nullptr; }

void MainWnd::CenterWindow() {
  if (GtkWindow* window = GetWindow()) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

void MainWnd::HandleWindowMessage(uint32_t message) {
  if (message != kShowMainWindowMessage) return;
  ShowWindow(true, true);
  ActivateWindow();
}

void MainWnd::Close(unsigned int code) {
  ShowWindow(false, false);
  toolkit::PostToBrowserUiThread(ToWeakCallback([this, code] { OnCloseRequested(code); }));
}

void MainWnd::OnCloseRequested(unsigned int code) {
  LOG(INFO) << "MainWnd close, code " << code;
  m_env.quit();
  // Destroying the window takes the browser with it; the quit sequence then finds no browser left.
  delete this;
}

// --- tick -------------------------------------------------------------------------------------------------

void MainWnd::_onTimerTick() {
  HttpManager::DispatchResponses();
  const bool transferring = _transferRunning();
  m_speed.Tick(m_env.now(), transferring);
  const bool extracting = _extractMeasured();
  if (extracting) _updateDecompressSpeed();
  // A pace needs a while of movement: sampled once a tick, a short run told no time left for seconds after
  // its work began to move.
  if ((transferring || extracting) && m_env.tick_interval.count() >= kPaceSamplesPerTick) {
    toolkit::TimerManager::AddCancelableTimer(
        m_tickFlag, m_tickFlag.Bind([this] { _samplePaces(); }),
        static_cast<uint32_t>(m_env.tick_interval.count() / kPaceSamplesPerTick),
        kPaceSamplesPerTick - 1);
  }
  _listenGameProcess();
  _tellStartCheckProgress();
  // A check of a large game reads its lists in a second or two: told between the ticks too, its bar has a
  // percent from its first moments.
  if ((m_checkPurpose.RunsFor(mainwnd::kCheckPurposeGameStart) || m_checkPurpose.RunsFor(mainwnd::kCheckPurposeMenu)) &&
      m_env.tick_interval.count() >= kStartCheckLooksPerTick) {
    toolkit::TimerManager::AddCancelableTimer(
        m_tickFlag, m_tickFlag.Bind([this] { _tellStartCheckProgress(); }),
        static_cast<uint32_t>(m_env.tick_interval.count() / kStartCheckLooksPerTick), kStartCheckLooksPerTick - 1);
  }
}

bool MainWnd::_transferRunning() const {
  return m_downloadStatus.load() == mainwnd::kDownloadRunning || _preDownloadTransferring();
}

bool MainWnd::_extractMeasured() const {
  // Files are post-processed (patched, say) while their bytes stand still: the pace of files is measured
  // for as long as the download runs.
  return m_extract.active || (m_extract.running && m_downloadStatus.load() == mainwnd::kDownloadRunning);
}

void MainWnd::_samplePaces() {
  m_speed.SamplePace(m_env.now(), _transferRunning());
  if (_extractMeasured()) _updateDecompressSpeed();
}

void MainWnd::_resetDownloadSpeed() { m_speed.Reset(m_env.now()); }

void MainWnd::_updateDecompressSpeed() {
  if (CCDNResourceDownloader* downloader = CCDNResourceDownloader::GetInstance()) {
    const CCDNResourceDownloader::FileCount files = downloader->ProcessedFiles();
    m_extract.files_done = std::min(files.done, files.total);
    m_extract.files_total = files.total;
  }
  m_extract.Update(m_env.now());
}

// --- game root ----------------------------------------------------------------------------------------------

std::u16string MainWnd::_getGameRootPath() const {
  std::u16string fallback = GetDefaultGamePath();
  if (!fallback.empty() && (fallback.back() == u'\\' || fallback.back() == u'/')) fallback.pop_back();
  std::u16string root = fallback;
  std::u16string stored;
  if (CacheFile::ReadJsonValue(u"game_path", stored)) root = stored;
  if (root.empty()) root = fallback;
  return root;
}
