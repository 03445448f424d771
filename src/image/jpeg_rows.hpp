#pragma once
// JPEG of a picture that changes a few rows at a time, with work in proportion to the rows that changed.
#include <memory>
#include <string>
#include <vector>

#include "image/image.hpp"

namespace velmora::image {

// Rows [top, bottom) of a picture.
struct RowSpan {
  int top = 0, bottom = 0;
};

// Encodes successive states of one picture, each time the same bytes as encode_jpeg. It keeps the
// quantised DCT coefficients of the last picture and makes again only those of the bands of MCU rows
// (16 pixel rows at 4:2:0) that the changed rows reach; the file is then written from the coefficients
// with optimised Huffman tables, so the unchanged rows cost no colour conversion, downsampling or DCT.
class JpegRows {
 public:
  JpegRows();
  ~JpegRows();
  JpegRows(const JpegRows&) = delete;
  JpegRows& operator=(const JpegRows&) = delete;

  // The whole picture, which later updates start from.
  std::string encode(const Image& picture, int quality);
  // The picture after rows `changed` of the last one encoded changed (rows outside the picture are
  // ignored). A first picture, a new size, channel count or quality, or changes that reach every band
  // give a whole encode. Throws std::runtime_error when the encoder fails; the next call is then whole.
  std::string encode(const Image& picture, int quality, const std::vector<RowSpan>& changed);

 private:
  struct Coefficients;
  std::unique_ptr<Coefficients> kept_;
  std::string whole_;  // the last whole encode, read into kept_ when the next update needs it
  int width_ = 0, height_ = 0, channels_ = 0, quality_ = 0;
};

}  // namespace velmora::image
