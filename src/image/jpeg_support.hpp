#pragma once
// What the JPEG encoders of this folder share (libjpeg-turbo's libjpeg interface; not for other modules).
#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

#include "image/image.hpp"

namespace velmora::image::jpeg_detail {

// libjpeg reports errors through error_exit, which must not return: it jumps back to `jump`, set by the
// caller with setjmp, with the message in `message`. Warnings and traces are dropped.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Sets `errors` up as the error handler of a compress or decompress object.
jpeg_error_mgr* use_errors(ErrorManager& errors);

// Rows [top, bottom) of `image` as a baseline 4:2:0 JPEG at `quality` (clamped to 1..100), with
// optimised Huffman tables or the standard ones. Throws std::runtime_error when the encoder fails.
std::string compress_rows(const Image& image, int top, int bottom, int quality, bool optimize_tables);

// Sets the parameters every encoder of the folder uses on a compress object whose size is set.
void set_parameters(jpeg_compress_struct& cinfo, int channels, int quality);

}  // namespace velmora::image::jpeg_detail
