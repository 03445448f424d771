#pragma once
// The top-level windows of the desktop: listing, activation and a graceful close.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.hpp"

namespace velmora::platform {

struct WindowInfo {
  std::uint64_t handle = 0;
  long pid = 0;            // 0 when the window does not say
  std::string title;       // never empty for a listed window
  ScreenRect rect;         // the outer rectangle (frame included), desktop coordinates
  bool minimized = false;
  bool foreground = false;
  // The names of the window's class, which tell the kind of program behind it: on Windows its registered
  // class ("ConsoleWindowClass"), on x11 WM_CLASS's instance and class ("xterm", "XTerm").
  std::vector<std::string> class_names;
};

// The visible top-level windows with a title and more than 1x1 pixels, top of the stacking order
// first (minimised windows count as visible). Throws std::runtime_error without a desktop.
std::vector<WindowInfo> list_windows();

// The top-level window that gets the keys typed (on x11 the input focus, else the active window), with its handle, title (may be empty), class names
// and process (rect and minimized not filled); nullopt when no window has it. Throws std::runtime_error
// without a desktop. Any thread.
std::optional<WindowInfo> focused_window();

// Restores the window if minimised, maximises it if asked, and makes it the foreground window.
// Best effort: nothing is reported when the window manager declines.
void activate_window(std::uint64_t handle, bool maximize);

// Asks the window to close as its close button does, without waiting for the outcome.
void request_close(std::uint64_t handle);

}  // namespace velmora::platform
