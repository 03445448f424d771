#include "desktop/grid.hpp"

#include <string>

#include "image/text.hpp"

namespace velmora::desktop {
namespace {

constexpr image::Color LINE{255, 40, 40, 60};
constexpr image::Color LABEL_BACKGROUND{255, 255, 255, 190};
constexpr image::Color LABEL_TEXT{200, 0, 0, 255};
constexpr image::Color MARKER{0, 140, 255, 255};
constexpr int LABEL_FONT_SIZE = 12;
constexpr int LABEL_CHAR_WIDTH = 7;

// The first multiple of `step` strictly greater than `origin` (floor division, also for negatives).
long long first_line(long long origin, long long step) {
  long long quotient = origin / step;
  if (origin % step != 0 && origin < 0) --quotient;
  return (quotient + 1) * step;
}

}  // namespace

void draw_grid(image::Image& picture, const platform::ScreenRect& captured, double scale) {
  const auto font = image::Font::standard(LABEL_FONT_SIZE);
  const long long step = captured.width >= 1000 ? 100 : 50;
  const int width = picture.width(), height = picture.height();

  for (long long gx = first_line(captured.left, step); gx < static_cast<long long>(captured.left) + captured.width; gx += step) {
    const int px = static_cast<int>(static_cast<double>(gx - captured.left) * scale);
    const std::string label = std::to_string(gx);
    const int label_width = LABEL_CHAR_WIDTH * static_cast<int>(label.size());
    image::draw_line(picture, px, 0, px, height, LINE);
    image::fill_rect(picture, px + 1, 0, px + label_width + 3, 13, LABEL_BACKGROUND);
    image::draw_text(picture, px + 2, 0, label, *font, LABEL_TEXT);
  }
  for (long long gy = first_line(captured.top, step); gy < static_cast<long long>(captured.top) + captured.height; gy += step) {
    const int py = static_cast<int>(static_cast<double>(gy - captured.top) * scale);
    const std::string label = std::to_string(gy);
    const int label_width = LABEL_CHAR_WIDTH * static_cast<int>(label.size());
    image::draw_line(picture, 0, py, width, py, LINE);
    image::fill_rect(picture, 0, py + 1, label_width + 3, py + 14, LABEL_BACKGROUND);
    image::draw_text(picture, 1, py + 1, label, *font, LABEL_TEXT);
  }
}

void draw_pointer_marker(image::Image& picture, int cx, int cy) {
  image::draw_ellipse(picture, cx - 7, cy - 7, cx + 7, cy + 7, MARKER, 2);
  image::draw_line(picture, cx - 10, cy, cx + 10, cy, MARKER);
  image::draw_line(picture, cx, cy - 10, cx, cy + 10, MARKER);
}

}  // namespace velmora::desktop
