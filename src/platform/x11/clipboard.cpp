// The CLIPBOARD selection. Text set here is served by an owner window on a thread of its own (with its
// own X connection), which answers other programs' requests until another owner takes over.
#include "platform/clipboard.hpp"

#include <X11/Xatom.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/x11/display.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

class Owner {
 public:
  static Owner& instance() {
    static Owner* owner = new Owner();  // its thread lives as long as the process
    return *owner;
  }

  void offer(const std::string& text) {
    std::unique_lock lock(mutex_);
    text_ = text;
    const unsigned long wanted = ++requested_;
    Display* dpy = x11::display();
    XEvent wake{};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = window_;
    wake.xclient.message_type = XInternAtom(dpy, "VELMORA_CLIPBOARD_OFFER", False);
    wake.xclient.format = 32;
    XSendEvent(dpy, window_, False, NoEventMask, &wake);
    XFlush(dpy);
    if (!changed_.wait_for(lock, 5s, [&] { return done_ >= wanted; })) {
      throw std::runtime_error("the clipboard could not be taken over");
    }
  }

  // Our own text while we still own the selection.
  std::optional<std::string> own_text() {
    std::lock_guard lock(mutex_);
    if (!owning_) return std::nullopt;
    return text_;
  }

 private:
  Owner() {
    std::promise<void> ready;
    auto started = ready.get_future();
    std::thread([this, &ready] { serve(ready); }).detach();
    started.get();
  }

  void serve(std::promise<void>& ready) {
    Display* dpy = nullptr;
    try {
      dpy = x11::display();
    } catch (...) {
      ready.set_exception(std::current_exception());
      return;
    }
    clipboard_ = XInternAtom(dpy, "CLIPBOARD", False);
    utf8_ = XInternAtom(dpy, "UTF8_STRING", False);
    targets_ = XInternAtom(dpy, "TARGETS", False);
    text_atom_ = XInternAtom(dpy, "TEXT", False);
    window_ = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
    XFlush(dpy);
    ready.set_value();
    for (;;) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == ClientMessage) {
        take_over(dpy);
      } else if (event.type == SelectionClear) {
        std::lock_guard lock(mutex_);
        owning_ = false;
      } else if (event.type == SelectionRequest) {
        answer(dpy, event.xselectionrequest);
      }
    }
  }

  void take_over(Display* dpy) {
    std::lock_guard lock(mutex_);
    // An empty text gives the clipboard up: nobody owns it, so it holds no text.
    XSetSelectionOwner(dpy, clipboard_, text_.empty() ? None : window_, CurrentTime);
    // The caller reads the clipboard next on a connection of its own: the change must have reached the
    // server before it is told the change is done.
    XSync(dpy, False);
    owning_ = !text_.empty() && XGetSelectionOwner(dpy, clipboard_) == window_;
    done_ = requested_;
    changed_.notify_all();
  }

  void answer(Display* dpy, const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    const Atom property = request.property == None ? request.target : request.property;
    std::string text;
    bool owning;
    {
      std::lock_guard lock(mutex_);
      text = text_;
      owning = owning_;
    }
    if (owning && request.target == targets_) {
      const Atom offered[] = {targets_, utf8_, XA_STRING, text_atom_};
      XChangeProperty(dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 4);
      reply.xselection.property = property;
    } else if (owning && (request.target == utf8_ || request.target == XA_STRING || request.target == text_atom_)) {
      XChangeProperty(dpy, request.requestor, property, request.target == XA_STRING ? XA_STRING : utf8_, 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
      reply.xselection.property = property;
    }
    x11::ErrorTrap trap;  // the requestor may be gone
    XSendEvent(dpy, request.requestor, False, NoEventMask, &reply);
    trap.sync();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool owning_ = false;
  unsigned long requested_ = 0, done_ = 0;
  Window window_ = None;
  Atom clipboard_ = None, utf8_ = None, targets_ = None, text_atom_ = None;
};

struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;
};

// Reads the window's property and deletes it, which tells an owner sending in pieces to send the next.
std::optional<Property> take_property(Display* dpy, Window window, Atom property) {
  Property taken;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, window, property, 0, 1 << 24, True, AnyPropertyType, &taken.type, &taken.format,
                         &count, &after, &data) != Success) {
    return std::nullopt;
  }
  if (data) {
    if (taken.format == 8) taken.bytes.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  if (taken.type == None) return std::nullopt;
  return taken;
}

// Waits until a matching event arrives or the deadline passes. Other events stay queued for their code.
template <class Matches>
std::optional<XEvent> wait_event(Display* dpy, std::chrono::steady_clock::time_point deadline, Matches matches) {
  const auto check = [](Display*, XEvent* event, XPointer context) -> Bool {
    return (*reinterpret_cast<Matches*>(context))(*event) ? True : False;
  };
  XEvent event;
  while (std::chrono::steady_clock::now() < deadline) {
    if (XCheckIfEvent(dpy, &event, check, reinterpret_cast<XPointer>(&matches))) return event;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// Large texts come in pieces (the INCR protocol): each piece is a new value of the property, and an
// empty piece ends the text. Two seconds without a piece abandon the transfer.
std::optional<std::string> receive_pieces(Display* dpy, Window window, Atom property) {
  std::string text;
  for (;;) {
    const auto piece_arrived = [&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
             e.xproperty.state == PropertyNewValue;
    };
    if (!wait_event(dpy, std::chrono::steady_clock::now() + 2s, piece_arrived)) return std::nullopt;
    auto piece = take_property(dpy, window, property);
    if (!piece) continue;  // a notice of a value already taken
    if (piece->bytes.empty()) return text;
    text += piece->bytes;
  }
}

// Asks the owner for the text as UTF8_STRING and waits up to two seconds for the answer.
std::optional<std::string> convert(Display* dpy) {
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  if (XGetSelectionOwner(dpy, clipboard) == None) return std::nullopt;
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  const Atom incr = XInternAtom(dpy, "INCR", False);
  const Atom property = XInternAtom(dpy, "VELMORA_CLIPBOARD", False);
  const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(dpy, window, PropertyChangeMask);
  XConvertSelection(dpy, clipboard, utf8, property, window, CurrentTime);
  XFlush(dpy);
  std::optional<std::string> text;
  const auto answered = wait_event(dpy, std::chrono::steady_clock::now() + 2s, [&](const XEvent& e) {
    return e.type == SelectionNotify && e.xselection.requestor == window;
  });
  if (answered && answered->xselection.property != None) {
    if (auto first = take_property(dpy, window, property)) {
      if (first->type == incr) {
        text = receive_pieces(dpy, window, property);
      } else if (first->format == 8) {
        text = std::move(first->bytes);
      }
    }
  }
  XDestroyWindow(dpy, window);
  XSync(dpy, False);
  XEvent left;  // the window's notices that nobody waited for
  while (XCheckWindowEvent(dpy, window, PropertyChangeMask, &left) ||
         XCheckTypedWindowEvent(dpy, window, SelectionNotify, &left)) {
  }
  return text;
}

}  // namespace

std::optional<std::string> clipboard_text() {
  Display* dpy = x11::display();
  if (auto own = Owner::instance().own_text()) return own;
  return convert(dpy);
}

void set_clipboard_text(const std::string& text) { Owner::instance().offer(text); }

}  // namespace velmora::platform
