/*
 * Shows a notification-area icon through an app indicator or a GtkStatusIcon and builds its
 * one-item menu. Add removes any earlier icon, stores the actions, then tries the indicator when a
 * StatusNotifier host exists and the status icon when an XEmbed tray exists, recording the outcome
 * in kind_. The status icon's signals reach the stored actions through static handlers that get
 * this as user data, so the object must outlive the icon. Remove, also run by the destructor,
 * releases whichever handle is set.
 */
#include "app/tray_icon.h"

#include "app/tray_hosts.h"

#include <gtk/gtk.h>
#ifdef QUOR_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

#include <filesystem>

#include "base/text.h"
#include "core/folders.h"
#include "core/log.h"
#include "platform/atomic_file.h"

namespace app {

namespace {

constexpr char kTip[] = "Ostralin";
constexpr char kIndicatorId[] = "OstralinZivazed";
constexpr char kIndicatorIconName[] = "ostralin-tray";

// Decodes PNG bytes in memory; returns a pixbuf the caller must unref, or null when decoding
// fails.
GdkPixbuf* PixbufFromPng(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf it hands out; this extra reference keeps it alive after the
    // loader is released below.
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    // Closed on failure too, so the loader is finished before its last reference goes.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// Heap copy of the item's action owned by the signal connection; the destroy notifier deletes it
// with the item, so each built menu carries its own copy.
struct ItemTarget {
  std::function<void()> chosen;
};

}  // namespace

TrayIcon::TrayIcon(std::string icon_png, std::string icon_folder)
    : icon_png_(std::move(icon_png)), icon_folder_(std::move(icon_folder)) {}

TrayIcon::~TrayIcon() { Remove(); }

TrayIcon::Kind TrayIcon::Add(Actions actions) {
  Remove();
  actions_ = std::move(actions);
  // The indicator is preferred; a failed AddAppIndicator, including a build without the library,
  // falls through to the XEmbed check.
  if (HasStatusNotifierHost() && AddAppIndicator()) {
    kind_ = Kind::kAppIndicator;
  } else if (HasXEmbedTray() && AddStatusIcon()) {
    kind_ = Kind::kStatusIcon;
  } else {
    kind_ = Kind::kNone;
    LOG(INFO) << "No notification area on this desktop: the launcher runs without a tray icon";
  }
  return kind_;
}

GtkWidget* TrayIcon::BuildMenu() {
  GtkWidget* menu = gtk_menu_new();
  // Read at build time, so a status-icon menu, built for each popup, follows the current language,
  // while an indicator's menu keeps its text until RefreshTip rebuilds it.
  const std::u16string text = actions_.menu_text ? actions_.menu_text() : std::u16string();
  GtkWidget* item = gtk_menu_item_new_with_label(Utf16ToUtf8(text).c_str());
  auto* target = new ItemTarget{actions_.item_chosen};
  g_signal_connect_data(
      item, "activate", G_CALLBACK(+[](GtkMenuItem*, ItemTarget* t) {
        if (t->chosen) t->chosen();
      }),
      target, [](gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); }, GConnectFlags(0));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show_all(menu);
  return menu;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

bool TrayIcon::AddStatusIcon() {
  GdkPixbuf* pixbuf = PixbufFromPng(icon_png_);
  status_icon_ = pixbuf != nullptr ? gtk_status_icon_new_from_pixbuf(pixbuf)
                                   : gtk_status_icon_new_from_icon_name("application-x-executable");
  if (pixbuf != nullptr) g_object_unref(pixbuf);
  gtk_status_icon_set_title(status_icon_, kTip);
  gtk_status_icon_set_tooltip_text(status_icon_, kTip);
  g_signal_connect(status_icon_, "activate", G_CALLBACK(OnActivate), this);
  g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(OnPopupMenu), this);
  gtk_status_icon_set_visible(status_icon_, TRUE);
  // No failure is detected here, so an XEmbed tray always ends as kStatusIcon.
  return true;
}

void TrayIcon::OnActivate(GtkStatusIcon*, TrayIcon* self) {
  if (self->actions_.left_click) self->actions_.left_click();
}

void TrayIcon::OnPopupMenu(GtkStatusIcon* icon, unsigned button, unsigned time, TrayIcon* self) {
  GtkWidget* menu = self->BuildMenu();
  // Sinks the floating reference so the menu stays owned here until the idle callback drops it.
  g_object_ref_sink(menu);
  // The menu goes once it has closed; an item's activation runs before that.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkWidget* shown, gpointer) {
                     // Deferring to an idle turn of the main loop lets the signal emission finish
                     // before the widget and the reference taken above are released.
                     g_idle_add(
                         [](gpointer data) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(data));
                           g_object_unref(data);
                           return G_SOURCE_REMOVE;
                         },
                         shown);
                   }),
                   nullptr);
  // Button and time come from the popup-menu signal so GTK can tie the menu to that click; the
  // menu is placed next to the icon.
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void TrayIcon::RefreshTip() {
  if (status_icon_ != nullptr) gtk_status_icon_set_tooltip_text(status_icon_, kTip);
#ifdef QUOR_HAVE_APPINDICATOR
  if (indicator_ != nullptr) {
    app_indicator_set_title(indicator_, kTip);
    // A fresh menu replaces the old one so the item's text follows a changed language.
    app_indicator_set_menu(indicator_, GTK_MENU(BuildMenu()));
  }
#endif
}

// Either handle may be set; the result is true when at least one was released, and a second call
// finds both null and returns false.
bool TrayIcon::Remove() {
  bool removed = false;
  if (status_icon_ != nullptr) {
    gtk_status_icon_set_visible(status_icon_, FALSE);
    g_object_unref(status_icon_);
    status_icon_ = nullptr;
    removed = true;
  }
#ifdef QUOR_HAVE_APPINDICATOR
  if (indicator_ != nullptr) {
    // Made passive first so the host hides the item before the reference is dropped.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    indicator_ = nullptr;
    removed = true;
  }
#endif
  kind_ = Kind::kNone;
  return removed;
}

G_GNUC_END_IGNORE_DEPRECATIONS

bool TrayIcon::AddAppIndicator() {
#ifdef QUOR_HAVE_APPINDICATOR
  // The host reads the picture from a file.
  std::error_code error;
  // The error code keeps a failure from throwing; a folder that cannot be made shows up only as
  // the failed write below.
  std::filesystem::create_directories(icon_folder_, error);
  const std::string file = icon_folder_ + kIndicatorIconName + ".png";
  if (!platform::WriteFileAtomically(file, icon_png_)) LOG(WARNING) << "Tray picture cannot be written: " << file;
  // Given the icon's name rather than a file path; the picture written above sits in icon_folder_
  // under that name plus ".png".
  indicator_ = app_indicator_new_with_path(kIndicatorId, kIndicatorIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           icon_folder_.c_str());
  if (indicator_ == nullptr) return false;
  app_indicator_set_title(indicator_, kTip);
  // The host opens the menu itself, so its text is set ahead and again with every tip refresh.
  app_indicator_set_menu(indicator_, GTK_MENU(BuildMenu()));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return true;
#else
  // Without the library no indicator can exist, so Add goes on to the XEmbed check.
  return false;
#endif
}

}  // namespace app
