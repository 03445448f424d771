// JPEG through libjpeg-turbo's libjpeg interface (TurboJPEG 2.1 cannot ask for optimised tables).
#include <cstdlib>
#include <stdexcept>

#include "image/image.hpp"
#include "image/jpeg_support.hpp"
#include "image/jpeg_symbols.hpp"

namespace velmora::image {
namespace jpeg_detail {
namespace {

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

void on_message(j_common_ptr, int) {}

}  // namespace

jpeg_error_mgr* use_errors(ErrorManager& errors) {
  jpeg_error_mgr* base = jpeg_std_error(&errors.base);
  errors.base.error_exit = on_error;
  errors.base.emit_message = on_message;
  return base;
}

void set_parameters(jpeg_compress_struct& cinfo, int channels, int quality) {
  cinfo.input_components = channels;
  cinfo.in_color_space = channels == 4 ? JCS_EXT_RGBX : JCS_RGB;
  jpeg_set_defaults(&cinfo);  // baseline, 4:2:0, the accurate integer DCT
  jpeg_set_quality(&cinfo, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
}

std::string compress_rows(const Image& image, int top, int bottom, int quality, bool optimize_tables) {
  if (image.empty() || top < 0 || bottom > image.height() || top >= bottom) {
    throw std::runtime_error("jpeg: empty picture");
  }
  jpeg_compress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = use_errors(errors);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  BandSymbols symbols;
  // Nothing with a destructor lives between setjmp and a possible longjmp.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    throw std::runtime_error(std::string("jpeg: ") + errors.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width());
  cinfo.image_height = static_cast<JDIMENSION>(bottom - top);
  set_parameters(cinfo, image.channels(), quality);
  cinfo.optimize_coding = optimize_tables ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  count_first_pass(cinfo, symbols);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.row(top + static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

}  // namespace jpeg_detail

std::string encode_jpeg(const Image& image, int quality) {
  return jpeg_detail::compress_rows(image, 0, image.height(), quality, true);
}

}  // namespace velmora::image
