#include "desktop/screen.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "desktop/grid.hpp"
#include "desktop/mouse.hpp"

namespace velmora::desktop {
namespace {

// Rounded to 4 decimal places as the shortest decimal text would be (ties to even, as printf does).
double round4(double value) {
  char text[64];
  const auto printed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
  double rounded = value;
  std::from_chars(text, printed.ptr, rounded);
  return rounded;
}

}  // namespace

ScreenSize screen_size() {
  const platform::ScreenRect primary = platform::primary_monitor();
  return {primary.width, primary.height};
}

Grab grab(const std::optional<platform::ScreenRect>& region) {
  platform::ScreenRect rect = platform::primary_monitor();
  if (region) rect = {region->left, region->top, std::max(1, region->width), std::max(1, region->height)};
  return {platform::capture_screen(rect), rect};
}

Json CaptureInfo::to_json() const {
  return Json{{"origin", {rect.left, rect.top}},
              {"size", {rect.width, rect.height}},
              {"image", {image_width, image_height}},
              {"scale", scale}};
}

Scaling scaling_for(int width, int height, int max_width) {
  if (max_width < 0) throw std::invalid_argument("max_width must not be negative");
  if (max_width == 0 || width <= max_width) return {width, height, 1.0};
  const double scale = static_cast<double>(max_width) / width;
  return {max_width, std::max(1, static_cast<int>(height * scale)), scale};
}

Screenshot compose_screenshot(Grab grab, int max_width, bool grid, std::optional<platform::Point> pointer) {
  image::Image picture = std::move(grab.picture);
  const platform::ScreenRect& rect = grab.rect;
  const int captured_width = picture.width(), captured_height = picture.height();
  const Scaling scaling = scaling_for(captured_width, captured_height, max_width);
  const double scale = scaling.scale;
  if (scaling.width != captured_width) picture = image::resize_lanczos(picture, scaling.width, scaling.height);
  if (grid) {
    draw_grid(picture, {rect.left, rect.top, captured_width, captured_height}, scale);
    // The marker only for a pointer inside the captured rectangle: truncating towards zero would
    // otherwise put a pointer just left of or above it on the picture's first column or row.
    if (pointer && pointer->x >= rect.left && pointer->y >= rect.top && pointer->x - rect.left < captured_width &&
        pointer->y - rect.top < captured_height) {
      const int cx = static_cast<int>((pointer->x - rect.left) * scale);
      const int cy = static_cast<int>((pointer->y - rect.top) * scale);
      if (cx >= 0 && cx < picture.width() && cy >= 0 && cy < picture.height()) draw_pointer_marker(picture, cx, cy);
    }
  }
  CaptureInfo info{{rect.left, rect.top, captured_width, captured_height}, picture.width(), picture.height(), round4(scale)};
  return {std::move(picture), info};
}

JpegShot screenshot_jpeg(int max_width, int quality, bool grid, const std::optional<platform::ScreenRect>& region) {
  Grab grabbed = grab(region);
  std::optional<platform::Point> pointer;
  if (grid) {
    try {
      pointer = mouse().position();
    } catch (const std::exception&) {
      // no pointer, no marker
    }
  }
  Screenshot shot = compose_screenshot(std::move(grabbed), max_width, grid, pointer);
  return {image::encode_jpeg(shot.picture, quality), shot.info};
}

}  // namespace velmora::desktop
