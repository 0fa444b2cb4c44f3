// A minimal system tray for tests: owns the X screen's tray selection, docks every icon that asks at the
// top-left corner of its window (0, 0; icons 32 x 32 side by side) and prints "ready" and then
// "docked <window>" for each icon. Ends when its standard input closes or on SIGTERM.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Opcode values of the system tray and XEmbed protocols. The dock request arrives in data.l[1] of
// a _NET_SYSTEM_TRAY_OPCODE message, and the embedded notice is sent in data.l[1] of an _XEMBED
// message.
constexpr long kRequestDock = 0;
constexpr long kEmbeddedNotify = 0;
constexpr int kIconSize = 32;

// Sends a 32-bit client message carrying five longs to one window; mask picks which listeners
// receive it.
void SendClientMessage(Display* display, Window to, Atom type, long mask, long l0, long l1, long l2, long l3,
                       long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = to;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, to, False, mask, &event);
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "tray host: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  XSetWindowAttributes attributes{};
  // override_redirect keeps a window manager from moving or decorating the tray, so it stays at
  // (0, 0), where the tests click.
  attributes.override_redirect = True;
  attributes.background_pixel = 0x303030;
  const Window host = XCreateWindow(display, root, 0, 0, kIconSize * 4, kIconSize, 0, CopyFromParent, InputOutput,
                                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XStoreName(display, host, "quor test tray");
  XSelectInput(display, host, SubstructureNotifyMask);
  XMapRaised(display, host);

  const std::string selection_name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(display, selection_name.c_str(), False);
  const Atom manager = XInternAtom(display, "MANAGER", False);
  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom xembed = XInternAtom(display, "_XEMBED", False);
  const Atom orientation = XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False);
  long horizontal = 0;
  XChangeProperty(display, host, orientation, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&horizontal), 1);
  // Owning this selection is what makes this window the screen's tray; the owner is read back
  // because setting it does not report failure.
  XSetSelectionOwner(display, selection, host, CurrentTime);
  if (XGetSelectionOwner(display, selection) != host) {
    std::fprintf(stderr, "tray host: another tray owns %s\n", selection_name.c_str());
    return 1;
  }
  // Announces the new tray on the root window with timestamp, selection and owner window, so that
  // icons waiting for a tray can dock now.
  SendClientMessage(display, root, manager, StructureNotifyMask, CurrentTime, static_cast<long>(selection),
                    static_cast<long>(host), 0, 0);
  XFlush(display);
  std::printf("ready %lu\n", host);
  std::fflush(stdout);

  int docked = 0;
  const int x_fd = ConnectionNumber(display);
  for (;;) {
    // Drains events that Xlib has already queued before polling, because poll sees only bytes
    // still unread on the socket.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != ClientMessage || event.xclient.message_type != opcode) continue;
      if (event.xclient.data.l[1] != kRequestDock) continue;
      const Window icon = static_cast<Window>(event.xclient.data.l[2]);
      // Each icon goes one slot to the right of the last: the first at x 0, the second at x 32.
      XReparentWindow(display, icon, host, docked * kIconSize, 0);
      XResizeWindow(display, icon, kIconSize, kIconSize);
      XMapRaised(display, icon);
      SendClientMessage(display, icon, xembed, NoEventMask, CurrentTime, kEmbeddedNotify, 0,
                        static_cast<long>(host), 0);
      XFlush(display);
      ++docked;
      std::printf("docked %lu\n", icon);
      std::fflush(stdout);
    }
    pollfd waits[2] = {{x_fd, POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) continue;
    if (waits[1].revents != 0) {
      char byte;
      // A read of 0 bytes is end of input, the signal to exit; any other byte is discarded.
      if (read(0, &byte, 1) <= 0) break;
    }
  }
  XCloseDisplay(display);
  return 0;
}
