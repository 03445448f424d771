// A small X program for the desktop tests: a window over the whole screen that shows a known picture,
// takes the keyboard focus and prints every pointer and key event it receives, one line each:
//   ready
//   press <button> <x> <y> | release <button> <x> <y> | motion <x> <y>     (root coordinates)
//   key-down <keysym name> <keysym hex> | key-up <keysym name> <keysym hex>
// The picture: background (40, 90, 160), a white rectangle at (300, 200) of 200 x 100, and a green
// (0, 200, 0) square at (520, 310) of 10 x 10.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

namespace {

unsigned long rgb(int r, int g, int b) { return (static_cast<unsigned long>(r) << 16) | (g << 8) | b; }

void draw(Display* dpy, Window win, GC gc) {
  XSetForeground(dpy, gc, rgb(255, 255, 255));
  XFillRectangle(dpy, win, gc, 300, 200, 200, 100);
  XSetForeground(dpy, gc, rgb(0, 200, 0));
  XFillRectangle(dpy, win, gc, 520, 310, 10, 10);
}

const char* name_of(KeySym sym) {
  const char* name = XKeysymToString(sym);
  return name ? name : "NoSymbol";
}

}  // namespace

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "x_event_recorder: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = rgb(40, 90, 160);
  attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | KeyPressMask | KeyReleaseMask;
  const Window win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, DisplayWidth(dpy, screen),
                                   DisplayHeight(dpy, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  XMapRaised(dpy, win);

  bool ready = false;
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    switch (ev.type) {
      case MapNotify:
        XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
        break;
      case Expose:
        if (ev.xexpose.count == 0) draw(dpy, win, gc);
        if (!ready) {
          XSync(dpy, False);
          std::printf("ready\n");
          ready = true;
        }
        break;
      case ButtonPress:
      case ButtonRelease:
        std::printf("%s %u %d %d\n", ev.type == ButtonPress ? "press" : "release", ev.xbutton.button, ev.xbutton.x_root,
                    ev.xbutton.y_root);
        break;
      case MotionNotify:
        std::printf("motion %d %d\n", ev.xmotion.x_root, ev.xmotion.y_root);
        break;
      case KeyPress:
      case KeyRelease: {
        const KeySym sym = XLookupKeysym(&ev.xkey, 0);
        std::printf("%s %s 0x%lx\n", ev.type == KeyPress ? "key-down" : "key-up", name_of(sym), sym);
        break;
      }
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        break;
      default:
        break;
    }
    std::fflush(stdout);
  }
}
