#pragma once
// The marks a screenshot carries for the model: the red coordinate grid and the pointer marker.
#include "image/image.hpp"
#include "platform/screen.hpp"

namespace velmora::desktop {

// Grid lines every 100 desktop pixels (50 when the captured width is below 1000), strictly inside
// the captured rectangle, each labelled with its absolute desktop coordinate: vertical lines left to
// right, then horizontal lines top to bottom. `picture` shows `captured` scaled by `scale`.
void draw_grid(image::Image& picture, const platform::ScreenRect& captured, double scale);

// A ring of radius 7 and a cross of 21 pixels centred on (cx, cy) in picture pixels.
void draw_pointer_marker(image::Image& picture, int cx, int cy);

}  // namespace velmora::desktop
