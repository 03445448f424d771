#include "image/image.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velmora::image {

namespace {

// Pixel buffers of a megabyte and more are kept by the thread that frees them and handed out again:
// the screen stream and the screenshot make pictures of several megabytes every time, and memory that
// is fresh from the system costs a page fault for every 4 KiB touched.
constexpr std::size_t POOLED_FROM = std::size_t{1} << 20;
constexpr std::size_t POOL_LIMIT = std::size_t{64} << 20;

struct Pool {
  std::vector<std::pair<std::uint8_t*, std::size_t>> buffers;  // oldest first
  std::size_t bytes = 0;
  ~Pool();
};

thread_local bool pool_alive = true;
thread_local Pool pool;

Pool::~Pool() {
  pool_alive = false;
  for (auto& [bytes, capacity] : buffers) delete[] bytes;
}

std::pair<std::uint8_t*, std::size_t> take_buffer(std::size_t size) {
  if (size >= POOLED_FROM && pool_alive) {
    auto best = pool.buffers.end();
    for (auto it = pool.buffers.begin(); it != pool.buffers.end(); ++it) {
      if (it->second >= size && it->second <= 2 * size && (best == pool.buffers.end() || it->second < best->second)) best = it;
    }
    if (best != pool.buffers.end()) {
      const auto buffer = *best;
      pool.buffers.erase(best);
      pool.bytes -= buffer.second;
      return buffer;
    }
  }
  return {new std::uint8_t[size], size};
}

}  // namespace

void detail::PixelRelease::operator()(std::uint8_t* bytes) const {
  if (capacity < POOLED_FROM || capacity > POOL_LIMIT || !pool_alive) {
    delete[] bytes;
    return;
  }
  while (pool.bytes + capacity > POOL_LIMIT) {
    delete[] pool.buffers.front().first;
    pool.bytes -= pool.buffers.front().second;
    pool.buffers.erase(pool.buffers.begin());
  }
  pool.buffers.emplace_back(bytes, capacity);
  pool.bytes += capacity;
}

void release_pooled_buffers() {
  for (auto& [bytes, capacity] : pool.buffers) delete[] bytes;
  pool.buffers.clear();
  pool.bytes = 0;
}

Image::Image(int width, int height, int channels) : Image(uninitialized(width, height, channels)) {
  std::fill(data(), data() + stride() * height_, std::uint8_t{0});
}

Image Image::uninitialized(int width, int height, int channels) {
  if (width < 0 || height < 0 || (channels != 3 && channels != 4)) {
    throw std::invalid_argument("image: bad size or channel count");
  }
  Image image;
  image.width_ = width, image.height_ = height, image.channels_ = channels;
  const auto [bytes, capacity] = take_buffer(static_cast<std::size_t>(width) * height * channels);
  image.pixels_ = std::unique_ptr<std::uint8_t[], detail::PixelRelease>(bytes, detail::PixelRelease{capacity});
  return image;
}

Image::Image(const Image& other) : Image(uninitialized(other.width_, other.height_, other.channels_)) {
  std::copy(other.data(), other.data() + other.stride() * other.height_, data());
}

Image& Image::operator=(const Image& other) {
  if (this != &other) *this = Image(other);
  return *this;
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
