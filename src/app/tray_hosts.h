// Which tray hosts this desktop session offers. Browser UI thread (GTK must be initialised).
#pragma once

namespace app {

// A StatusNotifier host (an indicator watcher) on the session bus; false without a session bus.
bool HasStatusNotifierHost();
// An XEmbed system tray on the X display; false on other display servers.
bool HasXEmbedTray();

}  // namespace app
