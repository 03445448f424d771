#include "image/image.hpp"

#include <algorithm>
#include <stdexcept>

namespace velmora::image {

Image::Image(int width, int height, int channels) : Image(uninitialized(width, height, channels)) {
  std::fill(pixels_.begin(), pixels_.end(), std::uint8_t{0});
}

Image Image::uninitialized(int width, int height, int channels) {
  if (width < 0 || height < 0 || (channels != 3 && channels != 4)) {
    throw std::invalid_argument("image: bad size or channel count");
  }
  Image image;
  image.width_ = width, image.height_ = height, image.channels_ = channels;
  image.pixels_.resize(static_cast<std::size_t>(width) * height * channels);
  return image;
}

Color Image::at(int x, int y) const {
  const std::uint8_t* p = pixel(x, y);
  return {p[0], p[1], p[2], channels_ == 4 ? p[3] : std::uint8_t{255}};
}

void Image::put(int x, int y, Color color, Paint paint, int coverage) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || coverage <= 0) return;
  std::uint8_t* p = pixel(x, y);
  int alpha = color.a * coverage / 255;
  if (paint == Paint::replace && coverage >= 255) {
    p[0] = color.r, p[1] = color.g, p[2] = color.b;
    if (channels_ == 4) p[3] = color.a;
    return;
  }
  if (paint == Paint::replace) {  // partial coverage of a written colour: mix it in, alpha included
    alpha = coverage;
  }
  if (alpha <= 0) return;
  auto mix = [alpha](int src, int dst) { return static_cast<std::uint8_t>((src * alpha + dst * (255 - alpha) + 127) / 255); };
  if (channels_ == 3) {
    p[0] = mix(color.r, p[0]), p[1] = mix(color.g, p[1]), p[2] = mix(color.b, p[2]);
    return;
  }
  if (paint == Paint::replace) {
    p[0] = mix(color.r, p[0]), p[1] = mix(color.g, p[1]), p[2] = mix(color.b, p[2]), p[3] = mix(color.a, p[3]);
    return;
  }
  // Source-over compositing onto a picture that has an alpha channel of its own.
  int dst_alpha = p[3] * (255 - alpha) / 255;
  int out_alpha = alpha + dst_alpha;
  if (out_alpha == 0) return;
  auto over = [&](int src, int dst) { return static_cast<std::uint8_t>((src * alpha + dst * dst_alpha + out_alpha / 2) / out_alpha); };
  p[0] = over(color.r, p[0]), p[1] = over(color.g, p[1]), p[2] = over(color.b, p[2]);
  p[3] = static_cast<std::uint8_t>(out_alpha);
}

Image Image::with_channels(int channels) const {
  if (channels == channels_) return *this;
  Image out = uninitialized(width_, height_, channels);
  const std::size_t count = static_cast<std::size_t>(width_) * height_;
  const std::uint8_t* src = data();
  std::uint8_t* dst = out.data();
  for (std::size_t i = 0; i < count; ++i, src += channels_, dst += channels) {
    dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
    if (channels == 4) dst[3] = 255;
  }
  return out;
}

}  // namespace velmora::image
