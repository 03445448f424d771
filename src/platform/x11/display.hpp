#pragma once
// The X11 backend's connection to the X server, shared by the capture, input and window code.
#include <X11/Xlib.h>

#include <mutex>

#include "platform/screen.hpp"

namespace velmora::platform::x11 {

// This thread's connection to the display named by DISPLAY: opened on first use, closed when the
// thread ends, so no connection is ever shared between threads. X protocol errors never end the
// process; catch them with ErrorTrap. Throws std::runtime_error when no display can be opened.
Display* display();

// Keeps other threads from opening their connection while it lives (they wait in display()). Held
// while GTK opens its display: GDK grabs the X server there and, still grabbing, takes Xlib's global
// lock, which a thread inside XOpenDisplay holds while it waits for the grabbed server: both would wait
// for ever. Never call display() for a thread's first connection while holding it.
std::unique_lock<std::mutex> hold_new_connections();

// Collects the protocol errors of this thread's requests while it lives.
class ErrorTrap {
 public:
  ErrorTrap();
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits for the server to handle every request sent so far; the first error's code, or 0.
  int sync();
  // The first error's code among the requests answered so far (a request awaiting its reply has been), or 0.
  int caught() const;

 private:
  int outer_;
};

// The primary monitor in root-window coordinates (XRandR's primary output, else its first monitor,
// else the whole root window). Desktop coordinates are root coordinates minus its top-left corner.
ScreenRect primary_on_root(Display* dpy);

}  // namespace velmora::platform::x11
