// Windows through the window manager's EWMH hints: the client list in stacking order, titles, owning
// processes, states, and the client messages that activate and close.
#include "platform/windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <optional>

#include "platform/x11/display.hpp"

namespace velmora::platform {
namespace {

using x11::display;

Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

// The items of a property as longs (format 32), or empty.
std::vector<unsigned long> cardinals(Display* dpy, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (XGetWindowProperty(dpy, w, atom(dpy, name), 0, 1 << 16, False, type, &actual, &format, &count,
                         &after, &data) == Success && data) {
    if (format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      items.assign(values, values + count);
    }
    XFree(data);
  }
  return items;
}

std::optional<std::string> text_property(Display* dpy, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, atom(dpy, name), 0, 1 << 16, False, type, &actual, &format, &count,
                         &after, &data) != Success || !data) {
    return std::nullopt;
  }
  std::string text(reinterpret_cast<const char*>(data), count);
  XFree(data);
  return text;
}

std::string title_of(Display* dpy, Window w) {
  if (auto name = text_property(dpy, w, "_NET_WM_NAME", atom(dpy, "UTF8_STRING")); name && !name->empty()) {
    return *name;
  }
  return text_property(dpy, w, "WM_NAME", AnyPropertyType).value_or("");
}

std::vector<std::string> class_names_of(Display* dpy, Window w) {
  XClassHint hint{};
  if (!XGetClassHint(dpy, w, &hint)) return {};
  std::vector<std::string> names;
  for (char* name : {hint.res_name, hint.res_class}) {
    if (name && *name) names.emplace_back(name);
    if (name) XFree(name);
  }
  return names;
}

long pid_of(Display* dpy, Window w) {
  const std::vector<unsigned long> pid = cardinals(dpy, w, "_NET_WM_PID", XA_CARDINAL);
  return pid.empty() ? 0 : static_cast<long>(pid[0]);
}

// The client window of the one holding the input focus (which may be a widget inside it): the nearest
// ancestor with a class, else the child of the root.
Window client_of(Display* dpy, Window w) {
  const Window root = DefaultRootWindow(dpy);
  while (w != None && w != root) {
    XClassHint hint{};
    if (XGetClassHint(dpy, w, &hint)) {
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      return w;
    }
    Window root_return = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, w, &root_return, &parent, &children, &count)) return None;
    if (children) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
  return None;
}

void send_client_message(Display* dpy, Window w, const char* type, std::vector<long> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = atom(dpy, type);
  event.xclient.format = 32;
  for (std::size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

std::vector<WindowInfo> list_windows() {
  Display* dpy = display();
  const Window root = DefaultRootWindow(dpy);
  x11::ErrorTrap trap;  // windows may vanish while they are read
  std::vector<unsigned long> clients = cardinals(dpy, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (clients.empty()) clients = cardinals(dpy, root, "_NET_CLIENT_LIST", XA_WINDOW);
  std::reverse(clients.begin(), clients.end());  // the hint lists bottom first
  const std::vector<unsigned long> active = cardinals(dpy, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  const ScreenRect origin = x11::primary_on_root(dpy);
  const Atom hidden = atom(dpy, "_NET_WM_STATE_HIDDEN");

  std::vector<WindowInfo> windows;
  for (const unsigned long client : clients) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(dpy, client, &attributes)) continue;
    WindowInfo info;
    info.handle = client;
    const std::vector<unsigned long> state = cardinals(dpy, client, "_NET_WM_STATE", XA_ATOM);
    info.minimized = std::find(state.begin(), state.end(), hidden) != state.end();
    if (attributes.map_state != IsViewable && !info.minimized) continue;
    info.title = title_of(dpy, client);
    if (info.title.empty()) continue;
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(dpy, client, root, 0, 0, &x, &y, &child);
    std::vector<unsigned long> frame = cardinals(dpy, client, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    frame.resize(4, 0);  // left, right, top, bottom
    info.rect = {x - static_cast<int>(frame[0]) - origin.left, y - static_cast<int>(frame[2]) - origin.top,
                 attributes.width + static_cast<int>(frame[0] + frame[1]),
                 attributes.height + static_cast<int>(frame[2] + frame[3])};
    if (info.rect.width <= 1 || info.rect.height <= 1) continue;
    info.pid = pid_of(dpy, client);
    info.class_names = class_names_of(dpy, client);
    info.foreground = !active.empty() && active[0] == client;
    windows.push_back(std::move(info));
  }
  trap.sync();
  return windows;
}

std::optional<WindowInfo> focused_window() {
  Display* dpy = display();
  x11::ErrorTrap trap;  // the window may vanish while it is read
  // Keys go to the input focus, which may differ from the window manager's active window (a window
  // that takes the focus itself, override-redirect ones included).
  Window focused = None;
  int revert = 0;
  XGetInputFocus(dpy, &focused, &revert);
  focused = focused == PointerRoot ? None : client_of(dpy, focused);
  if (focused == None) {
    const std::vector<unsigned long> active = cardinals(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active.empty()) focused = active[0];
  }
  if (focused == None) return std::nullopt;
  WindowInfo info;
  info.handle = focused;
  info.title = title_of(dpy, focused);
  info.class_names = class_names_of(dpy, focused);
  info.pid = pid_of(dpy, focused);
  info.foreground = true;
  if (trap.sync()) return std::nullopt;  // gone meanwhile
  return info;
}

void activate_window(std::uint64_t handle, bool maximize) {
  Display* dpy = display();
  x11::ErrorTrap trap;
  const Window w = static_cast<Window>(handle);
  if (maximize) {
    send_client_message(dpy, w, "_NET_WM_STATE",
                        {1, static_cast<long>(atom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT")),
                         static_cast<long>(atom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ")), 2});
  }
  // Source 2 (a pager): window managers honour it without focus-stealing checks, and de-iconify.
  send_client_message(dpy, w, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
  XFlush(dpy);
  if (cardinals(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty()) {
    XMapRaised(dpy, w);  // no window manager: do it ourselves
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  }
  trap.sync();
}

void request_close(std::uint64_t handle) {
  Display* dpy = display();
  x11::ErrorTrap trap;
  send_client_message(dpy, static_cast<Window>(handle), "_NET_CLOSE_WINDOW", {CurrentTime, 2});
  trap.sync();
}

}  // namespace velmora::platform
