// The notification-area icon on the browser UI thread: through a StatusNotifier host (libayatana-appindicator3)
// when the session has one, else an XEmbed system tray (GtkStatusIcon) when the X display has one, else no
// icon (logged). Tip "Ostralin"; one menu item whose text is asked for each time the menu opens; a left
// click asks to show the main window.
//
// Every member runs on the browser UI thread.
#pragma once

#include <functional>
#include <string>

typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace app {

class TrayIcon {
 public:
  enum class Kind {
    kNone,          // no tray host: the launcher runs without an icon
    kAppIndicator,  // a StatusNotifier host on the session bus
    kStatusIcon,    // an XEmbed system tray on the X display
  };

  struct Actions {
    std::function<std::u16string()> menu_text;  // the item's text, read when the menu opens
    std::function<void()> item_chosen;          // the menu item
    std::function<void()> left_click;           // show and focus the main window
  };

  // The icon's picture (PNG bytes; kept) and where an indicator host reads it from (a folder it may write).
  TrayIcon(std::string icon_png, std::string icon_folder);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Detects the host and adds the icon; the kind added.
  Kind Add(Actions actions);
  // Sets the tip again (and, for an indicator, whose menu is built ahead, the item's text).
  void RefreshTip();
  // Removes the icon; false when there was none to remove.
  bool Remove();

  Kind kind() const { return kind_; }
  // The menu the next right click shows, built now (for tests and for the indicator).
  GtkWidget* BuildMenu();

 private:
  static void OnActivate(GtkStatusIcon* icon, TrayIcon* self);
  static void OnPopupMenu(GtkStatusIcon* icon, unsigned button, unsigned time, TrayIcon* self);
  bool AddStatusIcon();
  bool AddAppIndicator();

  std::string icon_png_;
  std::string icon_folder_;
  Actions actions_;
  Kind kind_ = Kind::kNone;
  GtkStatusIcon* status_icon_ = nullptr;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace app
