/*
 * Tests drawing by reading pixels back from small pictures, which start out all zero. Shapes are
 * checked by counting changed pixels or probing chosen points, and text by the box its ink fills
 * or by single glyph pixels. The expected numbers depend on coordinates being inclusive at both
 * ends.
 */
#include <gtest/gtest.h>

#include "image/image.hpp"
#include "image/text.hpp"

namespace velmora::image {
namespace {

// Compares colour only; a pixel whose alpha alone differs is not counted.
int count_changed(const Image& img, Color background) {
  int changed = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const Color c = img.at(x, y);
      changed += c.r != background.r || c.g != background.g || c.b != background.b;
    }
  }
  return changed;
}

TEST(Draw, BlendsOverAnOpaquePictureAndWritesWithoutBlending) {
  Image picture(4, 4);
  fill_rect(picture, 0, 0, 3, 3, {200, 100, 0, 255});
  fill_rect(picture, 1, 1, 2, 2, {255, 40, 40, 60});
  const Color blended = picture.at(1, 1);
  // Alpha 60 leaves 195 parts of the old colour, and 127 rounds to the nearest: (15300 + 39000 +
  // 127) / 255 gives 213.
  EXPECT_EQ(blended.r, (255 * 60 + 200 * 195 + 127) / 255);
  EXPECT_EQ(blended.g, (40 * 60 + 100 * 195 + 127) / 255);
  EXPECT_EQ(blended.b, (40 * 60 + 127) / 255);
  EXPECT_EQ(picture.at(0, 0).r, 200);  // outside the rectangle

  Image icon(4, 4, 4);
  // Replace stores colour and alpha as given. The picture is still transparent here, and the alpha
  // of 160 must survive as it is.
  fill_rect(icon, 0, 0, 1, 1, {60, 140, 220, 160}, Paint::replace);
  const Color written = icon.at(1, 1);
  EXPECT_EQ(written.r, 60);
  EXPECT_EQ(written.a, 160);
  EXPECT_EQ(icon.at(2, 2).a, 0);
}

TEST(Draw, RectanglesIncludeBothCornersAndClip) {
  Image picture(10, 10);
  fill_rect(picture, 8, 8, 20, 20, {255, 255, 255, 255});
  fill_rect(picture, -5, -5, 0, 1, {255, 255, 255, 255});
  // The first rectangle keeps columns and rows 8 to 9, four pixels; the second keeps column 0 in
  // rows 0 and 1, two pixels.
  EXPECT_EQ(count_changed(picture, {0, 0, 0, 255}), 4 + 2);
}

TEST(Draw, LinesCoverBothEnds) {
  Image picture(30, 30);
  draw_line(picture, 2, 3, 20, 3, {255, 0, 0, 255});
  // Columns 2 to 20 with both ends make 19 pixels. The next line adds only its pixel in row 29.
  EXPECT_EQ(count_changed(picture, {0, 0, 0, 255}), 19);
  draw_line(picture, 5, 29, 5, 40, {255, 0, 0, 255});  // the part below the picture is clipped
  EXPECT_EQ(count_changed(picture, {0, 0, 0, 255}), 20);
  Image diagonal(30, 30);
  draw_line(diagonal, 0, 0, 9, 3, {255, 0, 0, 255});
  // A sloping line sets one pixel for each step along its longer axis, here columns 0 to 9.
  EXPECT_EQ(count_changed(diagonal, {0, 0, 0, 255}), 10);
  EXPECT_EQ(diagonal.at(9, 3).r, 255);
}

TEST(Draw, EllipsesFillTheirBoxAndOutlinesLeaveTheMiddle) {
  Image picture(40, 40);
  fill_ellipse(picture, 10, 10, 24, 24, {255, 255, 255, 255});
  // Symmetric, within the box, touching its four sides.
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      // The box runs from 10 to 24, so column x mirrors to 34 - x. Past column 34 the mirror would
      // be negative: the index is held at 0 to stay inside the picture, and the factor 0 makes
      // black the expected value.
      EXPECT_EQ(picture.at(x, y).r, picture.at(34 - x < 0 ? 0 : 34 - x, y).r * (34 - x >= 0)) << x << "," << y;
    }
  }
  EXPECT_EQ(picture.at(17, 10).r, 255);
  EXPECT_EQ(picture.at(10, 17).r, 255);
  EXPECT_EQ(picture.at(24, 17).r, 255);
  EXPECT_EQ(picture.at(10, 10).r, 0);
  EXPECT_EQ(picture.at(9, 17).r, 0);

  Image ring(40, 40);
  draw_ellipse(ring, 10, 10, 24, 24, {255, 255, 255, 255}, 2);
  EXPECT_EQ(ring.at(17, 17).r, 0);
  // The outline's width grows inwards from the box: columns 10 and 11 are set, 12 is already
  // empty.
  EXPECT_EQ(ring.at(10, 17).r, 255);
  EXPECT_EQ(ring.at(11, 17).r, 255);
  EXPECT_EQ(ring.at(12, 17).r, 0);
}

TEST(Text, StandardFontIsTrueTypeAndInkStaysInItsLine) {
  const auto font = Font::standard(12);
  EXPECT_NE(font->source(), "built-in") << "Liberation Sans (fonts-liberation) should be installed";
  Image picture(80, 20);
  draw_text(picture, 2, 0, "-1900", *font, {200, 0, 0, 255});
  // The box starts inside out, so the first inked pixel sets all four sides.
  int left = 80, right = -1, top = 20, bottom = -1;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 80; ++x) {
      // The text colour has only red in it, so any red at all, including a soft edge, counts as
      // ink.
      if (picture.at(x, y).r == 0) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  // The grid's label box for five characters reaches 7 * 5 + 3 pixels right and 13 down.
  EXPECT_GE(left, 2);
  EXPECT_LE(right, 7 * 5 + 3);
  EXPECT_GE(top, 0);
  EXPECT_LE(bottom, 13);
  EXPECT_GT(font->text_width("1900"), 20);
}

TEST(Text, BuiltInFontDrawsDigitsAndLetters) {
  const auto font = Font::builtin();
  EXPECT_EQ(font->source(), "built-in");
  Image picture(40, 12);
  draw_text(picture, 0, 0, "10", *font, {255, 255, 255, 255});
  // Each character advances 6 pixels, so "0" starts at column 6. Its sides are in columns 6 and
  // 10, which leaves column 11 as the gap.
  EXPECT_EQ(font->text_width("10"), 12);
  // "1" has its stem in the middle column, "0" its sides in the outer ones.
  EXPECT_EQ(picture.at(2, 4).r, 255);
  EXPECT_EQ(picture.at(6, 4).r, 255);
  EXPECT_EQ(picture.at(10, 4).r, 255);
  EXPECT_EQ(picture.at(0, 4).r, 0);
  Image word(40, 12);
  draw_text(word, 0, 0, "ok", *font, {255, 255, 255, 255});
  EXPECT_GT(count_changed(word, {0, 0, 0, 255}), 20);
}

}  // namespace
}  // namespace velmora::image
