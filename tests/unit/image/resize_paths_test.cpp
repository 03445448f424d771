// The vector and plain loops of the resize against each other, and both against a floating-point
// Lanczos: random pictures of awkward sizes and a real screenshot of an xterm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "image/resize.hpp"
#include "util/files.hpp"

namespace velmora::image {
namespace {

Image noise_picture(int width, int height, int channels, unsigned seed) {
  Image img(width, height, channels);
  for (std::size_t i = 0; i < img.stride() * static_cast<std::size_t>(height); ++i) {
    seed = seed * 1103515245u + 12345u;
    img.data()[i] = static_cast<std::uint8_t>(seed >> 16);
  }
  return img;
}

Image xterm_screenshot() { return decode_png(read_file(std::string(VELMORA_IMAGE_FIXTURES) + "/xterm_screenshot.png")); }

// The largest difference of two pictures of the same size in any channel of any pixel.
int largest_difference(const Image& a, const Image& b) {
  int largest = 0;
  for (std::size_t i = 0; i < a.stride() * static_cast<std::size_t>(a.height()); ++i) {
    largest = std::max(largest, std::abs(a.data()[i] - b.data()[i]));
  }
  return largest;
}

bool same_bytes(const Image& a, const Image& b) {
  return a.width() == b.width() && a.height() == b.height() && a.channels() == b.channels() &&
         largest_difference(a, b) == 0;
}

// The same Lanczos in doubles: each output's window of source pixels weighted by the three-lobe kernel
// (widened when shrinking) and normalised; vertical pass first, its result clamped to the bytes' range
// but not rounded, so that only the final rounding remains.
double lanczos3(double x) {
  auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(v * std::numbers::pi) / (v * std::numbers::pi); };
  return x > -3 && x < 3 ? sinc(x) * sinc(x / 3) : 0.0;
}

struct Plane {
  int width, height, channels;
  std::vector<double> values;
  double& at(int x, int y, int c) { return values[(static_cast<std::size_t>(y) * width + x) * channels + c]; }
};

Plane float_pass(Plane& src, int size, bool vertical) {
  const int in = vertical ? src.height : src.width;
  const int across = vertical ? src.width : src.height;
  Plane out{vertical ? src.width : size, vertical ? size : src.height, src.channels, {}};
  out.values.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
  const double scale = static_cast<double>(in) / size, widen = std::max(scale, 1.0);
  for (int o = 0; o < size; ++o) {
    const double center = (o + 0.5) * scale;
    const int lo = std::max(static_cast<int>(center - 3 * widen + 0.5), 0);
    const int hi = std::min(static_cast<int>(center + 3 * widen + 0.5), in);
    std::vector<double> w;
    double total = 0;
    for (int s = lo; s < hi; ++s) total += w.emplace_back(lanczos3((s - center + 0.5) / widen));
    for (int u = 0; u < across; ++u) {
      for (int c = 0; c < src.channels; ++c) {
        double sum = 0;
        for (int s = lo; s < hi; ++s) sum += w[s - lo] / total * (vertical ? src.at(u, s, c) : src.at(s, u, c));
        (vertical ? out.at(u, o, c) : out.at(o, u, c)) = std::clamp(sum, 0.0, 255.0);
      }
    }
  }
  return out;
}

Image float_resize(const Image& src, int width, int height) {
  Plane plane{src.width(), src.height(), src.channels(), std::vector<double>(src.data(), src.data() + src.stride() * src.height())};
  if (height != src.height()) plane = float_pass(plane, height, true);
  if (width != src.width()) plane = float_pass(plane, width, false);
  Image out(width, height, src.channels());
  for (std::size_t i = 0; i < plane.values.size(); ++i) out.data()[i] = static_cast<std::uint8_t>(std::floor(plane.values[i] + 0.5));
  return out;
}

struct ResizeCase {
  int in_w, in_h, out_w, out_h;
};

std::string case_name(const ::testing::TestParamInfo<ResizeCase>& info) {
  const ResizeCase c = info.param;
  return std::to_string(c.in_w) + "x" + std::to_string(c.in_h) + "_to_" + std::to_string(c.out_w) + "x" + std::to_string(c.out_h);
}

// The stream's own scaling, odd widths that leave the vector loops a remainder, single rows and
// columns, upscaling, one pass only, shrinking to a pixel and strong shrinking.
const ResizeCase RESIZE_CASES[] = {{1920, 1080, 1280, 720}, {333, 101, 97, 29}, {1, 50, 1, 17},   {50, 1, 17, 1},
                                   {37, 1, 5, 3},          {17, 9, 51, 27},    {1281, 3, 640, 3}, {13, 13, 5, 40},
                                   {7, 5, 1, 1},            {99, 61, 100, 61},  {640, 480, 61, 47}};

class ResizePaths : public ::testing::TestWithParam<ResizeCase> {};

// All loops compute the same fixed-point sums, so they give the same bytes, RGB and RGBA.
TEST_P(ResizePaths, VectorAndPlainLoopsGiveTheSameBytes) {
  const ResizeCase c = GetParam();
  for (int channels : {3, 4}) {
    const Image source = noise_picture(c.in_w, c.in_h, channels, 7u + c.in_w);
    const Image plain = resize_lanczos(source, c.out_w, c.out_h, ResizeLoops::plain);
    for (ResizeLoops loops : {ResizeLoops::fastest, ResizeLoops::avx2}) {
      const Image vector = resize_lanczos(source, c.out_w, c.out_h, loops);
      ASSERT_EQ(vector.width(), c.out_w);
      ASSERT_EQ(vector.height(), c.out_h);
      EXPECT_TRUE(same_bytes(vector, plain)) << channels << " channels" << (loops == ResizeLoops::avx2 ? ", AVX2" : "");
    }
  }
}

// The 14-bit weights stay within one step of the floating-point result in every channel.
TEST_P(ResizePaths, WithinOneOfTheFloatingPointResize) {
  const ResizeCase c = GetParam();
  const Image source = noise_picture(c.in_w, c.in_h, 3, 11u + c.in_h);
  EXPECT_LE(largest_difference(resize_lanczos(source, c.out_w, c.out_h), float_resize(source, c.out_w, c.out_h)), 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ResizePaths, ::testing::ValuesIn(RESIZE_CASES), case_name);

// Text on a real screen: sharp edges where the kernel's negative lobes overshoot and get clamped.
TEST(ResizeScreenshot, XtermKeepsItsLookOnBothLoops) {
  const Image shot = xterm_screenshot();
  for (const ResizeCase c : {ResizeCase{640, 360, 427, 240}, ResizeCase{640, 360, 1280, 720}, ResizeCase{640, 360, 211, 119}}) {
    const Image fastest = resize_lanczos(shot, c.out_w, c.out_h, ResizeLoops::fastest);
    EXPECT_TRUE(same_bytes(fastest, resize_lanczos(shot, c.out_w, c.out_h, ResizeLoops::plain))) << c.out_w;
    EXPECT_TRUE(same_bytes(fastest, resize_lanczos(shot, c.out_w, c.out_h, ResizeLoops::avx2))) << c.out_w;
    EXPECT_LE(largest_difference(fastest, float_resize(shot, c.out_w, c.out_h)), 1) << c.out_w;
  }
}

// A picture whose rows [top, bottom) changed, brought up to date row by row, equals a whole resize of
// the changed picture: the stream's scaling, scaling in one direction only, upscaling, both loops, RGB
// and RGBA.
TEST(ResizeRows, RowsMadeAgainEqualAWholeResize) {
  struct Band {
    const char* name;
    int top, bottom;  // rows of a picture 1080 rows high, scaled to each source's height
  };
  const Band bands[] = {{"top rows", 0, 7}, {"bottom rows", 1070, 1080}, {"middle band", 500, 560},
                        {"one row", 541, 542}, {"whole", 0, 1080}};
  for (const ResizeCase c : {ResizeCase{1920, 1080, 1280, 720}, ResizeCase{333, 101, 97, 29}, ResizeCase{640, 480, 640, 200},
                             ResizeCase{640, 480, 200, 480}, ResizeCase{100, 60, 300, 170}, ResizeCase{90, 50, 90, 50}}) {
    for (int channels : {3, 4}) {
      const Image before = noise_picture(c.in_w, c.in_h, channels, 3u), changed = noise_picture(c.in_w, c.in_h, channels, 5u);
      for (ResizeLoops loops : {ResizeLoops::fastest, ResizeLoops::avx2, ResizeLoops::plain}) {
        const Image scaled_before = resize_lanczos(before, c.out_w, c.out_h, loops);
        for (const Band& band : bands) {
          const int top = band.top * c.in_h / 1080, bottom = std::max(top + 1, band.bottom * c.in_h / 1080);
          Image source = before, scaled = scaled_before;
          std::copy(changed.row(top), changed.row(bottom), source.row(top));
          resize_lanczos_rows(source, scaled, top, bottom, loops);
          EXPECT_TRUE(same_bytes(scaled, resize_lanczos(source, c.out_w, c.out_h, loops)))
              << c.in_w << "x" << c.in_h << " to " << c.out_w << "x" << c.out_h << ", " << channels << " channels, "
              << band.name << (loops == ResizeLoops::plain ? ", plain loops" : loops == ResizeLoops::avx2 ? ", AVX2" : "");
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmora::image
