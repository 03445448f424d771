#pragma once
// What the model and the live screen see: the primary monitor's size, captures of the desktop, and
// screenshots scaled down, marked with the coordinate grid and the pointer, and encoded as JPEG.
// Captures and the pointer belong to the GUI executor's thread (gui_executor(), runtime/executor.hpp);
// screen_size() may be called from any thread.
#include <optional>
#include <string>

#include "image/image.hpp"
#include "platform/input.hpp"
#include "platform/screen.hpp"
#include "util/json.hpp"

namespace velmora::desktop {

struct ScreenSize {
  int width = 0, height = 0;
};

// The primary monitor's size in physical pixels. Throws std::runtime_error when there is no desktop;
// callers that only show it use (0, 0) then.
ScreenSize screen_size();

// A picture of the desktop and the rectangle it shows.
struct Grab {
  image::Image picture;  // RGB
  platform::ScreenRect rect;
};

// Captures the primary monitor, or the region (x, y, width, height): width and height below 1 count
// as 1, and the region is not limited to the monitors (parts outside them are black).
Grab grab(const std::optional<platform::ScreenRect>& region = std::nullopt);

// Where a screenshot came from and how it was scaled.
struct CaptureInfo {
  platform::ScreenRect rect;          // the captured rectangle, before scaling
  int image_width = 0, image_height = 0;
  double scale = 1.0;                 // image width / captured width, rounded to 4 decimal places

  // {"origin": [left, top], "size": [w, h], "image": [w, h], "scale": s}
  Json to_json() const;
};

struct Screenshot {
  image::Image picture;
  CaptureInfo info;
};

// How a capture of `width` x `height` is scaled for `max_width` (0: kept): down only, to `max_width`
// wide and the height in proportion (at least 1).
struct Scaling {
  int width = 0, height = 0;
  double scale = 1.0;  // 1.0: kept as captured
};
Scaling scaling_for(int width, int height, int max_width);

// Scales a grabbed picture down (never up) to `max_width` (0: keep the width) with Lanczos
// filtering, then, with `grid`, draws the coordinate grid labelled in desktop pixels and the marker of
// the pointer at `pointer` (desktop coordinates; none when nullopt or outside the picture).
Screenshot compose_screenshot(Grab grab, int max_width, bool grid, std::optional<platform::Point> pointer);

struct JpegShot {
  std::string jpeg;
  CaptureInfo info;
};

// grab + compose_screenshot (with the pointer read from the mouse facility when the grid is on) +
// baseline JPEG with optimised Huffman tables at `quality`. Runs on the GUI executor's thread.
// The screenshot endpoint calls it with grid false; the live screen makes the same frames with
// FrameSource (desktop/frames.hpp).
JpegShot screenshot_jpeg(int max_width, int quality = 70, bool grid = true,
                         const std::optional<platform::ScreenRect>& region = std::nullopt);

}  // namespace velmora::desktop
