// Lines, rectangles and ellipses on a picture, clipped at its edges.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image/image.hpp"

namespace velmora::image {

void draw_line(Image& image, int x0, int y0, int x1, int y1, Color color, int width, Paint paint) {
  if (width <= 1) {  // Bresenham: every pixel once, both ends included
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
      image.put(x0, y0, color, paint);
      if (x0 == x1 && y0 == y1) return;
      const int e2 = 2 * err;
      if (e2 >= dy) err += dy, x0 += sx;
      if (e2 <= dx) err += dx, y0 += sy;
    }
  }
  // A wide line is the quadrilateral around the segment: pixel centres within width / 2 of the
  // segment's axis and between its ends.
  const double dx = x1 - x0, dy = y1 - y0;
  const double length = std::hypot(dx, dy);
  if (length == 0) {
    fill_rect(image, x0 - (width - 1) / 2, y0 - (width - 1) / 2, x0 + width / 2, y0 + width / 2, color, paint);
    return;
  }
  const double half = width / 2.0;
  const int left = static_cast<int>(std::floor(std::min(x0, x1) - half)), right = static_cast<int>(std::ceil(std::max(x0, x1) + half));
  const int top = static_cast<int>(std::floor(std::min(y0, y1) - half)), bottom = static_cast<int>(std::ceil(std::max(y0, y1) + half));
  for (int y = std::max(top, 0); y <= std::min(bottom, image.height() - 1); ++y) {
    for (int x = std::max(left, 0); x <= std::min(right, image.width() - 1); ++x) {
      const double px = x - x0, py = y - y0;
      const double along = (px * dx + py * dy) / length;
      const double across = std::abs(px * dy - py * dx) / length;
      if (along >= 0 && along <= length && across <= half) image.put(x, y, color, paint);
    }
  }
}

void fill_rect(Image& image, int x0, int y0, int x1, int y1, Color color, Paint paint) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, image.width() - 1), y1 = std::min(y1, image.height() - 1);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) image.put(x, y, color, paint);
  }
}

namespace {

// Pixels whose centres lie inside the ellipse inscribed in the box and, for an outline, outside the
// same ellipse shrunk by `width` on every side.
void ellipse(Image& image, int x0, int y0, int x1, int y1, Color color, int width, Paint paint) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  const double cx = (x0 + x1 + 1) / 2.0, cy = (y0 + y1 + 1) / 2.0;
  const double a = (x1 - x0 + 1) / 2.0, b = (y1 - y0 + 1) / 2.0;
  const double ia = a - width, ib = b - width;
  auto inside = [](double u, double v, double ra, double rb) { return (u * u) / (ra * ra) + (v * v) / (rb * rb) <= 1.0; };
  for (int y = std::max(y0, 0); y <= std::min(y1, image.height() - 1); ++y) {
    for (int x = std::max(x0, 0); x <= std::min(x1, image.width() - 1); ++x) {
      const double u = x + 0.5 - cx, v = y + 0.5 - cy;
      if (!inside(u, v, a, b)) continue;
      if (width > 0 && ia > 0 && ib > 0 && inside(u, v, ia, ib)) continue;
      image.put(x, y, color, paint);
    }
  }
}

}  // namespace

void fill_ellipse(Image& image, int x0, int y0, int x1, int y1, Color color, Paint paint) {
  ellipse(image, x0, y0, x1, y1, color, 0, paint);
}

void draw_ellipse(Image& image, int x0, int y0, int x1, int y1, Color color, int width, Paint paint) {
  ellipse(image, x0, y0, x1, y1, color, std::max(width, 1), paint);
}

}  // namespace velmora::image
