#include <gtest/gtest.h>

#include <cmath>

#include "image/image.hpp"

namespace velmora::image {
namespace {

// A picture whose red channel rises with x and green with y, blue constant.
Image ramp(int width, int height) {
  Image img(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = img.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
      p[2] = 77;
    }
  }
  return img;
}

struct Sizes {
  int in_w, in_h, out_w, out_h;
};

class ResizeRamp : public ::testing::TestWithParam<Sizes> {};

// A linear ramp stays the ramp sampled at the output pixel centres away from the edges, where the
// kernel's window is whole; the odd sizes put both the vector loops and the plain edge loops to work.
TEST_P(ResizeRamp, KeepsLinearRampsAndConstants) {
  const Sizes s = GetParam();
  const Image out = resize_lanczos(ramp(s.in_w, s.in_h), s.out_w, s.out_h);
  ASSERT_EQ(out.width(), s.out_w);
  ASSERT_EQ(out.height(), s.out_h);
  const double sx = static_cast<double>(s.in_w) / s.out_w, sy = static_cast<double>(s.in_h) / s.out_h;
  const int margin_x = static_cast<int>(std::ceil(3 * std::max(sx, 1.0) / sx)) + 1;
  const int margin_y = static_cast<int>(std::ceil(3 * std::max(sy, 1.0) / sy)) + 1;
  for (int y = margin_y; y < s.out_h - margin_y; ++y) {
    for (int x = margin_x; x < s.out_w - margin_x; ++x) {
      const double red = ((x + 0.5) * sx - 0.5) * 255.0 / (s.in_w - 1);
      const double green = ((y + 0.5) * sy - 0.5) * 255.0 / (s.in_h - 1);
      ASSERT_NEAR(out.pixel(x, y)[0], red, 2.0) << x << "," << y;
      ASSERT_NEAR(out.pixel(x, y)[1], green, 2.0) << x << "," << y;
    }
  }
  for (int y = 0; y < s.out_h; ++y) {
    for (int x = 0; x < s.out_w; ++x) ASSERT_EQ(out.pixel(x, y)[2], 77) << x << "," << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ResizeRamp,
                         ::testing::Values(Sizes{1920, 1080, 1280, 720}, Sizes{1366, 768, 1280, 719},
                                           Sizes{2560, 1440, 1280, 720}, Sizes{333, 101, 97, 29},
                                           Sizes{40, 30, 100, 75}));

TEST(Resize, ShrinksToOnePixelAndKeepsSameSize) {
  const Image source = ramp(7, 5);
  const Image tiny = resize_lanczos(source, 1, 1);
  EXPECT_NEAR(tiny.pixel(0, 0)[0], 127, 2);
  EXPECT_NEAR(tiny.pixel(0, 0)[1], 127, 2);
  const Image same = resize_lanczos(source, 7, 5);
  EXPECT_EQ(std::vector<std::uint8_t>(same.data(), same.data() + 105),
            std::vector<std::uint8_t>(source.data(), source.data() + 105));
  EXPECT_THROW(resize_lanczos(source, 0, 5), std::invalid_argument);
}

// With premultiplied alpha, colour under fully transparent pixels does not bleed into the result.
TEST(Resize, TransparentPixelsDoNotBleed) {
  Image icon(64, 64, 4);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = icon.pixel(x, y);
      if (x < 32) {
        p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
      } else {
        p[0] = 0, p[1] = 255, p[2] = 0, p[3] = 0;
      }
    }
  }
  const Image out = resize_lanczos(icon, 21, 21);
  for (int x = 0; x < 21; ++x) {
    const Color c = out.at(x, 10);
    if (c.a > 0) {
      EXPECT_LE(c.g, 2) << "column " << x;
    }
  }
  EXPECT_EQ(out.at(2, 10).a, 255);
  EXPECT_EQ(out.at(19, 10).a, 0);
}

}  // namespace
}  // namespace velmora::image
