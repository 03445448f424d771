// The screen's changes from the X Damage extension: one damage object on the root window, read without
// events. Each question moves the damage gathered so far into an XFixes region and fetches its
// rectangles; the server then starts gathering afresh.
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <stdexcept>

#include "platform/screen.hpp"
#include "platform/x11/display.hpp"

namespace velmora::platform {
namespace {

using x11::display;
using x11::ErrorTrap;

class NoChangeReports : public ScreenChanges {
 public:
  std::optional<std::vector<ScreenRect>> take() override { return std::nullopt; }
};

class DamageReports : public ScreenChanges {
 public:
  // Throws std::runtime_error when the server has no usable Damage or XFixes extension.
  DamageReports() : dpy_(display()) {
    int error_base = 0, major = 1, minor = 1;
    // Both extensions answer only clients that have told them the version they speak.
    if (!XDamageQueryExtension(dpy_, &event_base_, &error_base) || !XDamageQueryVersion(dpy_, &major, &minor))
      throw std::runtime_error("no Damage extension");
    int fixes_event_base = 0;
    major = 2, minor = 0;
    if (!XFixesQueryExtension(dpy_, &fixes_event_base, &error_base) || !XFixesQueryVersion(dpy_, &major, &minor))
      throw std::runtime_error("no XFixes extension");
    ErrorTrap trap;
    // Non-empty reports send the fewest events: one each time the gathered damage stops being empty.
    damage_ = XDamageCreate(dpy_, DefaultRootWindow(dpy_), XDamageReportNonEmpty);
    region_ = XFixesCreateRegion(dpy_, nullptr, 0);
    if (trap.sync() != 0) {
      release();
      throw std::runtime_error("the damage of the screen cannot be watched");
    }
  }

  ~DamageReports() override { release(); }

  std::optional<std::vector<ScreenRect>> take() override {
    // Nothing reads the events; dropping them keeps them from piling up in this thread's queue.
    XEvent event;
    while (XCheckTypedEvent(dpy_, event_base_ + XDamageNotify, &event)) {
    }
    ErrorTrap trap;
    XDamageSubtract(dpy_, damage_, None, region_);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(dpy_, region_, &count);
    // The fetch waited for its reply, so an error of either request has arrived by now.
    if (trap.caught() != 0) {
      if (rects) XFree(rects);
      return std::nullopt;
    }
    std::vector<ScreenRect> changed;
    if (rects && count > 0) {
      const ScreenRect primary = x11::primary_on_root(dpy_);
      for (int i = 0; i < count; ++i) {
        changed.push_back({rects[i].x - primary.left, rects[i].y - primary.top, rects[i].width, rects[i].height});
      }
    }
    if (rects) XFree(rects);
    return changed;
  }

 private:
  void release() {
    if (damage_) XDamageDestroy(dpy_, damage_);
    if (region_) XFixesDestroyRegion(dpy_, region_);
    damage_ = 0;
    region_ = 0;
    XFlush(dpy_);
  }

  Display* dpy_;
  int event_base_ = 0;
  Damage damage_ = 0;
  XserverRegion region_ = 0;
};

}  // namespace

std::unique_ptr<ScreenChanges> watch_screen_changes() {
  try {
    return std::make_unique<DamageReports>();
  } catch (const std::runtime_error&) {
    return std::make_unique<NoChangeReports>();
  }
}

}  // namespace velmora::platform
