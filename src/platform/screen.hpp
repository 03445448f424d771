#pragma once
// The desktop as pictures: the primary monitor and captures of any rectangle of the desktop.
// Desktop coordinates are physical pixels with the primary monitor's top-left corner at (0, 0);
// monitors left of or above it have negative coordinates.
#include <memory>
#include <optional>
#include <vector>

#include "image/image.hpp"

namespace velmora::platform {

struct ScreenRect {
  int left = 0, top = 0, width = 0, height = 0;
};

// The primary monitor, the first of the system's single monitors; the bounding box of all monitors
// when the system lists none. Throws std::runtime_error when there is no desktop to ask.
ScreenRect primary_monitor();

// An RGB picture of `rect` (width and height at least 1). Parts that lie outside every screen are
// black. Throws std::runtime_error when the desktop cannot be captured.
image::Image capture_screen(const ScreenRect& rect);

// Captures `rect` into `picture` with its top-left corner at (x, y), leaving the rest of the picture as
// it is; `rect` must fit there. Parts outside every screen are black. Throws as capture_screen does.
void capture_screen_into(const ScreenRect& rect, image::Image& picture, int x, int y);

// Tells which parts of the desktop changed. Made, asked and destroyed on one thread (on x11 it uses that
// thread's X connection).
class ScreenChanges {
 public:
  virtual ~ScreenChanges() = default;
  // The rectangles of the desktop (desktop coordinates, possibly beyond the primary monitor) that changed
  // since the last call, or since the watcher was made; empty when nothing changed. nullopt when the
  // system cannot tell: then anything may have changed.
  virtual std::optional<std::vector<ScreenRect>> take() = 0;
};

// A watcher of the whole desktop; where the system reports no changes, one that always answers nullopt.
std::unique_ptr<ScreenChanges> watch_screen_changes();

}  // namespace velmora::platform
