/*
 * Tests the picture codecs in both directions. JPEG loses detail, so its output is decoded with
 * libjpeg itself and only the average error is bounded. PNG is lossless, so a round trip must
 * return the same bytes, and damaged data must throw.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "image/image.hpp"

namespace velmora::image {
namespace {

// Each channel follows its own formula, so swapped channels or axes change the result. Needs 3 or
// 4 channels, as the first three are written unconditionally.
Image pattern(int width, int height, int channels) {
  Image img(width, height, channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = img.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 3), p[1] = static_cast<std::uint8_t>(y * 5), p[2] = static_cast<std::uint8_t>(x ^ y);
      if (channels == 4) p[3] = static_cast<std::uint8_t>(x + y);
    }
  }
  return img;
}

// Expects a complete JPEG: libjpeg's standard error manager ends the process on a fatal error.
Image decode_jpeg(const std::string& bytes) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  // Has to stand between the header, which sets the default output format, and the start of
  // decompression, which fixes it.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  Image out(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
  // jpeg_read_scanlines advances output_scanline itself and writes straight into the picture's
  // row.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.row(static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

TEST(Jpeg, BaselineFileThatDecodesCloseToThePicture) {
  Image picture(96, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 96; ++x) {
      std::uint8_t* p = picture.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 2), p[1] = static_cast<std::uint8_t>(y * 3), p[2] = 128;
    }
  }
  const std::string jpeg = encode_jpeg(picture, 90);
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  // Inside the compressed scan an FF byte is followed by 00 or a restart marker, so picture data
  // cannot pass for either marker.
  EXPECT_NE(jpeg.find("\xFF\xC0"), std::string::npos) << "baseline start-of-frame";
  EXPECT_EQ(jpeg.find("\xFF\xC2"), std::string::npos) << "not progressive";
  const Image back = decode_jpeg(jpeg);
  ASSERT_EQ(back.width(), 96);
  ASSERT_EQ(back.height(), 64);
  double error = 0;
  // Averages the difference over all channel values; 2.0 is out of 255.
  for (int i = 0; i < 96 * 64 * 3; ++i) error += std::abs(back.data()[i] - picture.data()[i]);
  EXPECT_LT(error / (96 * 64 * 3), 2.0);
  EXPECT_LT(encode_jpeg(picture, 20).size(), jpeg.size());
}

TEST(Png, RoundTripsRgbAndRgbaExactly) {
  for (int channels : {3, 4}) {
    const Image picture = pattern(37, 19, channels);
    const Image back = decode_png(encode_png(picture));
    // These checks come first because the comparison below reads 19 rows from both buffers.
    ASSERT_EQ(back.channels(), channels);
    ASSERT_EQ(back.width(), 37);
    ASSERT_EQ(back.height(), 19);
    EXPECT_EQ(std::vector<std::uint8_t>(back.data(), back.data() + back.stride() * 19),
              std::vector<std::uint8_t>(picture.data(), picture.data() + picture.stride() * 19));
  }
}

TEST(Png, DamagedDataFailsClearly) {
  const std::string png = encode_png(pattern(20, 20, 3));
  EXPECT_THROW(decode_png(std::string("not a png")), std::runtime_error);
  // Half a file has at least lost its closing chunk.
  EXPECT_THROW(decode_png(png.substr(0, png.size() / 2)), std::runtime_error);
}

}  // namespace
}  // namespace velmora::image
