// Pointer and keyboard input through XTest. Keys that the keyboard map lacks, and every typed
// character, go through spare keycodes (those without symbols) mapped to the keysym for the moment.
#include "platform/input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <list>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/x11/display.hpp"
#include "platform/x11/keymap.hpp"

namespace velmora::platform {
namespace {

using x11::display;

Display* input_display() {
  Display* dpy = display();
  thread_local bool checked = false;
  if (!checked) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
      throw std::runtime_error("the X server has no XTEST extension");
    }
    checked = true;
  }
  return dpy;
}

// The spare keycodes of this thread's connection and the keysyms lent to them. A keycode is lent
// again only after every other spare one (least recently used first) and never while its key is held,
// so an application still reading an earlier key press finds the mapping that press was made with.
class SpareKeys {
 public:
  KeyCode lend(Display* dpy, KeySym sym) {
    if (!initialised_) find_spares(dpy);
    auto lent = lent_.find(sym);
    if (lent != lent_.end()) {
      touch(lent->second);
      return lent->second;
    }
    auto it = std::find_if(order_.begin(), order_.end(), [this](KeyCode code) { return !held_.contains(code); });
    if (it == order_.end()) throw std::runtime_error("no spare keycode is free for keysym " + std::to_string(sym));
    const KeyCode code = *it;
    std::erase_if(lent_, [code](const auto& entry) { return entry.second == code; });
    KeySym syms[2] = {sym, sym};  // the same symbol with and without Shift
    XChangeKeyboardMapping(dpy, code, 2, syms, 1);
    XSync(dpy, False);
    lent_[sym] = code;
    touch(code);
    return code;
  }

  void hold(KeyCode code, bool down) {
    if (down) {
      held_.insert(code);
    } else {
      held_.erase(code);
    }
  }

 private:
  void find_spares(Display* dpy) {
    initialised_ = true;
    int min_code = 0, max_code = 0, per_code = 0;
    XDisplayKeycodes(dpy, &min_code, &max_code);
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    if (!map) return;
    for (int code = min_code; code <= max_code; ++code) {
      const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
      if (std::all_of(syms, syms + per_code, [](KeySym s) { return s == NoSymbol; })) {
        order_.push_back(static_cast<KeyCode>(code));
      }
    }
    XFree(map);
  }

  void touch(KeyCode code) {
    order_.remove(code);
    order_.push_back(code);
  }

  bool initialised_ = false;
  std::list<KeyCode> order_;  // least recently used first
  std::map<KeySym, KeyCode> lent_;
  std::set<KeyCode> held_;
};

thread_local SpareKeys spare_keys;
thread_local int wheel_rest = 0;

void key(Display* dpy, KeyCode code, bool down) {
  XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime);
  XSync(dpy, False);
}

}  // namespace

Point pointer_position() {
  Display* dpy = display();
  Window root_return = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
    throw std::runtime_error("the pointer is on another screen");
  }
  const ScreenRect primary = x11::primary_on_root(dpy);
  return {root_x - primary.left, root_y - primary.top};
}

void move_pointer(int x, int y) {
  Display* dpy = input_display();
  const ScreenRect primary = x11::primary_on_root(dpy);
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x + primary.left, y + primary.top, CurrentTime);
  XSync(dpy, False);
}

void mouse_button(MouseButton button, bool down) {
  Display* dpy = input_display();
  const unsigned number = button == MouseButton::left ? 1 : button == MouseButton::middle ? 2 : 3;
  XTestFakeButtonEvent(dpy, number, down ? True : False, CurrentTime);
  XSync(dpy, False);
}

void turn_wheel(int delta) {
  Display* dpy = input_display();
  wheel_rest += delta;
  const int notches = wheel_rest / 120;
  wheel_rest -= notches * 120;
  const unsigned number = notches > 0 ? 4 : 5;  // buttons 4 and 5 scroll up and down
  for (int i = 0; i < std::abs(notches); ++i) {
    XTestFakeButtonEvent(dpy, number, True, CurrentTime);
    XTestFakeButtonEvent(dpy, number, False, CurrentTime);
  }
  XSync(dpy, False);
}

void send_virtual_key(std::uint16_t code, bool, bool release) {
  const std::vector<KeySym> syms = x11::keysyms_for_virtual_key(code);
  if (syms.empty()) throw std::invalid_argument("no X key for virtual-key code " + std::to_string(code));
  Display* dpy = input_display();
  KeyCode keycode = 0;
  for (KeySym sym : syms) {
    if ((keycode = XKeysymToKeycode(dpy, sym)) != 0) break;
  }
  if (keycode == 0) {
    keycode = spare_keys.lend(dpy, syms.front());
    spare_keys.hold(keycode, !release);
  }
  key(dpy, keycode, !release);
}

void send_unicode_char(char32_t ch) {
  Display* dpy = input_display();
  const KeyCode keycode = spare_keys.lend(dpy, x11::keysym_for_char(ch));
  key(dpy, keycode, true);
  key(dpy, keycode, false);
}

}  // namespace velmora::platform
