#pragma once
// An 8-bit raster: RGB (an opaque picture) or RGBA (an icon), rows top to bottom, no padding.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace velmora::image {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// How drawing puts a colour on the picture: `over` blends it by its alpha (an RGB picture stays
// opaque); `replace` writes the colour's channels, alpha included, as they are.
enum class Paint { over, replace };

namespace detail {
// Frees pixel buffers, keeping the large ones for reuse by the same thread (see image.cpp).
struct PixelRelease {
  std::size_t capacity = 0;
  void operator()(std::uint8_t* bytes) const;
};
}  // namespace detail

// Frees the large buffers the calling thread keeps for reuse: for when it stops making pictures often.
void release_pooled_buffers();

class Image {
 public:
  Image() = default;
  Image(const Image& other);
  Image& operator=(const Image& other);
  Image(Image&&) noexcept = default;
  Image& operator=(Image&&) noexcept = default;
  // A picture of `width` x `height` pixels with 3 (RGB) or 4 (RGBA) channels, all bytes zero.
  Image(int width, int height, int channels = 3);
  // The same without clearing the bytes, for code that writes every pixel at once.
  static Image uninitialized(int width, int height, int channels = 3);

  int width() const { return width_; }
  int height() const { return height_; }
  int channels() const { return channels_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  std::size_t stride() const { return static_cast<std::size_t>(width_) * channels_; }

  std::uint8_t* data() { return pixels_.get(); }
  const std::uint8_t* data() const { return pixels_.get(); }
  std::uint8_t* row(int y) { return data() + y * stride(); }
  const std::uint8_t* row(int y) const { return data() + y * stride(); }
  std::uint8_t* pixel(int x, int y) { return row(y) + x * channels_; }
  const std::uint8_t* pixel(int x, int y) const { return row(y) + x * channels_; }
  // The pixel as a colour (alpha 255 for RGB).
  Color at(int x, int y) const;

  // Puts one pixel, clipped to the picture.
  void put(int x, int y, Color color, Paint paint = Paint::over) { put(x, y, color, paint, 255); }
  // Puts one pixel with `coverage` (0..255) applied to the colour's alpha, as anti-aliased text needs.
  void put(int x, int y, Color color, Paint paint, int coverage);

  // The same picture with `channels` channels (RGB <-> RGBA; alpha 255 when added).
  Image with_channels(int channels) const;

 private:
  int width_ = 0, height_ = 0, channels_ = 3;
  std::unique_ptr<std::uint8_t[], detail::PixelRelease> pixels_;
};

// Resampling with the three-lobe Lanczos kernel, widened by the scale factor when shrinking so that
// every source pixel contributes. RGBA pictures are filtered with premultiplied alpha.
Image resize_lanczos(const Image& source, int width, int height);

// Drawing. Coordinates may lie outside the picture; what falls outside is clipped.
// A straight line `width` pixels wide (1 is the Bresenham line; wider lines are filled quadrilaterals).
void draw_line(Image& image, int x0, int y0, int x1, int y1, Color color, int width = 1,
               Paint paint = Paint::over);
// The rectangle between two corners, both included.
void fill_rect(Image& image, int x0, int y0, int x1, int y1, Color color, Paint paint = Paint::over);
// The ellipse inscribed in the box between two corners, both included: filled, or its outline
// `width` pixels wide drawn inside the box.
void fill_ellipse(Image& image, int x0, int y0, int x1, int y1, Color color, Paint paint = Paint::over);
void draw_ellipse(Image& image, int x0, int y0, int x1, int y1, Color color, int width = 1,
                  Paint paint = Paint::over);

// Baseline JPEG of an RGB picture (RGBA loses its alpha), quality 1..100 on the IJG scale, 4:2:0
// chroma, optimised Huffman tables. Throws std::runtime_error when the encoder fails.
std::string encode_jpeg(const Image& image, int quality);
// PNG of the picture, RGB or RGBA as it is. Throws std::runtime_error on failure.
std::string encode_png(const Image& image);
// Reads a PNG: RGBA when the file has transparency, else RGB. Throws std::runtime_error for data
// that is not a readable PNG.
Image decode_png(std::span<const std::uint8_t> bytes);
Image decode_png(const std::string& bytes);

}  // namespace velmora::image
