#include "app/tray_hosts.h"

// Only GDK and Xlib here: Xlib's macros (None, Status, ...) clash with other headers.
#include <gdk/gdkx.h>
#include <gio/gio.h>

#include <cstdlib>
#include <string>

namespace app {

namespace {

// Longest wait for the session bus to say whether a StatusNotifier host is there.
constexpr int kBusTimeoutMs = 500;

}  // namespace

bool HasStatusNotifierHost() {
  // Without a session address GIO would try to start a bus of its own; no bus means no host.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || address[0] == '\0') return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kBusTimeoutMs, nullptr, nullptr);
  gboolean has_owner = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &has_owner);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return has_owner;
}

bool HasXEmbedTray() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x_display = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x_display));
  Atom atom = XInternAtom(x_display, selection.c_str(), False);
  return XGetSelectionOwner(x_display, atom) != None;
}

}  // namespace app
