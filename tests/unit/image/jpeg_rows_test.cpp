// The row-wise JPEG encoder against a whole encode of the same picture, byte for byte (compared with
// EXPECT_TRUE: a failure would otherwise print both files).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/jpeg_rows.hpp"
#include "util/files.hpp"

namespace velmora::image {
namespace {

// Noise over soft gradients: every coefficient matters, and flat areas show padding faults.
Image textured_picture(int width, int height, int channels, unsigned seed) {
  Image img(width, height, channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        seed = seed * 1103515245u + 12345u;
        img.pixel(x, y)[c] = static_cast<std::uint8_t>((x * (c + 1) + y * 2) / 2 + ((seed >> 16) & 63));
      }
    }
  }
  return img;
}

// Rows [top, bottom) of `picture` painted over with a pattern of their own.
void repaint_rows(Image& picture, int top, int bottom, unsigned seed) {
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      seed = seed * 1103515245u + 12345u;
      std::uint8_t* p = picture.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(seed >> 16), p[1] = static_cast<std::uint8_t>(x * 7 + y), p[2] = 200;
    }
  }
}

struct RowsCase {
  const char* name;
  std::vector<RowSpan> changed;
};

// A table of changed rows for each picture; negative rows count from the bottom.
const std::vector<RowsCase> ROWS_CASES = {
    {"top band", {{0, 16}}},
    {"bottom rows, not a multiple of 16", {{-11, 0}}},
    {"one row", {{37, 38}}},
    {"middle band across MCU rows", {{21, 45}}},
    {"two bands apart", {{3, 5}, {-20, -19}}},
    {"everything", {{0, 0}}},
};

std::vector<RowSpan> rows_of(const RowsCase& c, int height) {
  std::vector<RowSpan> rows;
  for (RowSpan span : c.changed) {
    if (span.top < 0) span.top += height;
    if (span.bottom <= 0) span.bottom += height;
    rows.push_back(span);
  }
  return rows;
}

TEST(JpegRows, UpdatesGiveTheBytesOfAWholeEncode) {
  struct Picture {
    const char* name;
    Image image;
  };
  std::vector<Picture> pictures;
  pictures.push_back({"xterm screenshot", decode_png(read_file(std::string(VELMORA_IMAGE_FIXTURES) + "/xterm_screenshot.png"))});
  pictures.push_back({"odd size", textured_picture(203, 131, 3, 7)});
  pictures.push_back({"RGBA", textured_picture(96, 77, 4, 11)});
  for (const Picture& picture : pictures) {
    for (const int quality : {75, 40}) {
      JpegRows jpeg;
      Image current = picture.image;
      ASSERT_TRUE(jpeg.encode(current, quality) == encode_jpeg(current, quality)) << picture.name;
      unsigned seed = 1;
      // The cases run one after another on the same encoder: each update starts from the last.
      for (const RowsCase& c : ROWS_CASES) {
        const std::vector<RowSpan> rows = rows_of(c, current.height());
        for (const RowSpan& span : rows) repaint_rows(current, span.top, span.bottom, ++seed);
        EXPECT_TRUE(jpeg.encode(current, quality, rows) == encode_jpeg(current, quality))
            << picture.name << ", quality " << quality << ", " << c.name;
      }
    }
  }
}

TEST(JpegRows, NewSettingsAndRowsOutsideThePicture) {
  JpegRows jpeg;
  Image picture = textured_picture(64, 40, 3, 3);
  jpeg.encode(picture, 80);
  EXPECT_TRUE(jpeg.encode(picture, 50, {}) == encode_jpeg(picture, 50)) << "a new quality";
  const Image taller = textured_picture(64, 56, 3, 4);
  EXPECT_TRUE(jpeg.encode(taller, 50, {{0, 1}}) == encode_jpeg(taller, 50)) << "a new size";
  Image changed = taller;
  repaint_rows(changed, 50, 56, 9);
  EXPECT_TRUE(jpeg.encode(changed, 50, {{-30, -2}, {50, 900}}) == encode_jpeg(changed, 50)) << "rows beyond the edges";
}

TEST(JpegRows, AFailureLeavesTheEncoderUsable) {
  JpegRows jpeg;
  Image picture = textured_picture(80, 48, 3, 5);
  jpeg.encode(picture, 70);
  EXPECT_THROW(jpeg.encode(Image(), 70, {{0, 1}}), std::runtime_error);
  repaint_rows(picture, 10, 12, 6);
  EXPECT_TRUE(jpeg.encode(picture, 70, {{10, 12}}) == encode_jpeg(picture, 70)) << "whole after the failure";
  repaint_rows(picture, 40, 41, 7);
  EXPECT_TRUE(jpeg.encode(picture, 70, {{40, 41}}) == encode_jpeg(picture, 70)) << "rows again after that";
}

}  // namespace
}  // namespace velmora::image
