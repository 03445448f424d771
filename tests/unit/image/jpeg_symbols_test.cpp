// The encoder's own count of the Huffman symbols against libjpeg's statistics pass: the files of
// encode_jpeg and of libjpeg with optimize_coding, byte for byte, and the vector and plain masks of
// the coefficients left after quantisation.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "image/image.hpp"
#include "image/jpeg_symbols.hpp"
#include "util/files.hpp"

namespace velmora::image {
namespace {

// The picture as libjpeg alone writes it with the encoder's settings and optimize_coding.
std::string libjpeg_file(const Image& picture, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(picture.width());
  cinfo.image_height = static_cast<JDIMENSION>(picture.height());
  cinfo.input_components = picture.channels();
  cinfo.in_color_space = picture.channels() == 4 ? JCS_EXT_RGBX : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(picture.row(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

Image random_bytes_picture(int width, int height, int channels, unsigned seed) {
  Image img(width, height, channels);
  for (std::size_t i = 0; i < img.stride() * static_cast<std::size_t>(height); ++i) {
    seed = seed * 1103515245u + 12345u;
    img.data()[i] = static_cast<std::uint8_t>(seed >> 16);
  }
  return img;
}

// Every quality from coarse (few coefficients, long zero runs) to fine (most coefficients kept, large
// values), on noise, a real screen and sizes that leave partial and dummy blocks at the edges.
TEST(JpegSymbols, EncodeGivesLibjpegsOwnOptimisedFile) {
  struct Picture {
    const char* name;
    Image image;
  };
  const Picture pictures[] = {
      {"noise 1280x720", random_bytes_picture(1280, 720, 3, 1)},
      {"xterm", decode_png(read_file(std::string(VELMORA_IMAGE_FIXTURES) + "/xterm_screenshot.png"))},
      {"RGBA 333x101", random_bytes_picture(333, 101, 4, 2)},
      {"17x9", random_bytes_picture(17, 9, 3, 3)},
      {"1x1", random_bytes_picture(1, 1, 3, 4)},
      {"flat 48x40", Image(48, 40)},
  };
  for (const Picture& picture : pictures) {
    for (int quality : {1, 30, 55, 70, 100}) {
      EXPECT_TRUE(encode_jpeg(picture.image, quality) == libjpeg_file(picture.image, quality))
          << picture.name << ", quality " << quality;
    }
  }
}

TEST(JpegSymbols, VectorAndPlainMasksAgree) {
  struct Block {
    JBLOCK coefficients{};
  };
  std::vector<Block> blocks(4);
  for (int k = 0; k < DCTSIZE2; ++k) blocks[1].coefficients[k] = static_cast<JCOEF>(k % 3 == 0 ? 0 : -k);  // dense
  blocks[2].coefficients[DCTSIZE2 - 1] = 1;                                                                  // only the last
  blocks[3].coefficients[0] = 5;                                                                             // only the DC
  unsigned seed = 9;
  for (int b = 0; b < 400; ++b) {  // sparse, as after quantisation
    Block& block = blocks.emplace_back();
    for (JCOEF& c : block.coefficients) {
      seed = seed * 1103515245u + 12345u;
      c = static_cast<JCOEF>((seed >> 16) % 9 == 0 ? static_cast<int>(seed >> 20) % 2047 - 1023 : 0);
    }
  }
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    EXPECT_EQ(jpeg_detail::nonzero_ac(blocks[b].coefficients), jpeg_detail::nonzero_ac(blocks[b].coefficients, true))
        << "block " << b;
  }
  EXPECT_EQ(jpeg_detail::nonzero_ac(blocks[0].coefficients), 0u);
  EXPECT_EQ(jpeg_detail::nonzero_ac(blocks[2].coefficients), std::uint64_t{1} << 63);
  EXPECT_EQ(jpeg_detail::nonzero_ac(blocks[3].coefficients), 0u);
}

}  // namespace
}  // namespace velmora::image
