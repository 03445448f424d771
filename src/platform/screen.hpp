#pragma once
// The desktop as pictures: the primary monitor and captures of any rectangle of the desktop.
// Desktop coordinates are physical pixels with the primary monitor's top-left corner at (0, 0);
// monitors left of or above it have negative coordinates.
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

}  // namespace velmora::platform
