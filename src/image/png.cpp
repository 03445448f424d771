// PNG through libpng's simplified interface.
#include <png.h>

#include <cstring>
#include <stdexcept>

#include "image/image.hpp"

namespace velmora::image {

std::string encode_png(const Image& image) {
  if (image.empty()) throw std::runtime_error("png: empty picture");
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width());
  png.height = static_cast<png_uint_32>(image.height());
  png.format = image.channels() == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // A null buffer makes libpng run the whole encode just to measure it, leaving the byte count in
  // `size`. Row stride 0 means tightly packed rows, top row first.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("png: ") + png.message);
  }
  std::string bytes(size, '\0');
  // `size` goes in as the buffer's capacity and comes back as the bytes written, which the string
  // is then cut to.
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("png: ") + png.message);
  }
  bytes.resize(size);
  return bytes;
}

Image decode_png(std::span<const std::uint8_t> bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    throw std::runtime_error(std::string("png: ") + png.message);
  }
  // Has to be read before the next line replaces the file's own format with the requested one;
  // greyscale and palette files are expanded to RGB or RGBA.
  const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  // Tested before the pixels are allocated: a side of 32768 passes, 32769 throws. Leaving between
  // begin and finish means the read state must be freed here.
  if (png.width > 32768 || png.height > 32768) {
    png_image_free(&png);
    throw std::runtime_error("png: picture too large");
  }
  Image image(static_cast<int>(png.width), static_cast<int>(png.height), alpha ? 4 : 3);
  if (!png_image_finish_read(&png, nullptr, image.data(), 0, nullptr)) {
    const std::string message = png.message;
    png_image_free(&png);
    throw std::runtime_error("png: " + message);
  }
  return image;
}

Image decode_png(const std::string& bytes) {
  return decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace velmora::image
