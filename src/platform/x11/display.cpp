#include "platform/x11/display.hpp"

#include <X11/extensions/Xrandr.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "util/env.hpp"

namespace velmora::platform::x11 {
namespace {

thread_local int trapped_error = 0;

// Xlib's own handler ends the process; errors are recorded for ErrorTrap instead.
int on_error(Display*, XErrorEvent* event) {
  if (trapped_error == 0) trapped_error = event->error_code;
  return 0;
}

struct Connection {
  Display* dpy = nullptr;
  ~Connection() {
    if (dpy) XCloseDisplay(dpy);
  }
};

thread_local Connection connection;

std::mutex new_connections;

}  // namespace

Display* display() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(on_error);
  });
  if (!connection.dpy) {
    std::lock_guard gate(new_connections);
    connection.dpy = XOpenDisplay(nullptr);
    if (!connection.dpy) {
      throw std::runtime_error("cannot open the X display \"" + get_env("DISPLAY").value_or("") + "\"");
    }
  }
  return connection.dpy;
}

std::unique_lock<std::mutex> hold_new_connections() { return std::unique_lock(new_connections); }

ErrorTrap::ErrorTrap() : outer_(trapped_error) { trapped_error = 0; }

ErrorTrap::~ErrorTrap() { trapped_error = outer_; }

int ErrorTrap::sync() {
  XSync(display(), False);
  return trapped_error;
}

int ErrorTrap::caught() const { return trapped_error; }

ScreenRect primary_on_root(Display* dpy) {
  const int screen = DefaultScreen(dpy);
  ScreenRect rect{0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(dpy, &event_base, &error_base) || !XRRQueryVersion(dpy, &major, &minor) ||
      (major == 1 && minor < 5)) {
    return rect;
  }
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, RootWindow(dpy, screen), True, &count);
  if (!monitors) return rect;
  const XRRMonitorInfo* chosen = count > 0 ? &monitors[0] : nullptr;
  for (int i = 0; i < count; ++i) {
    if (monitors[i].primary) chosen = &monitors[i];
  }
  if (chosen) rect = {chosen->x, chosen->y, chosen->width, chosen->height};
  XRRFreeMonitors(monitors);
  return rect;
}

}  // namespace velmora::platform::x11
