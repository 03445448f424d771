#pragma once

#include <utility>

#include "image/image.hpp"

namespace velmora::image {

// Which loops resize_lanczos runs: the widest vector loops the processor has (AVX-512, else AVX2), no
// wider than AVX2, or the plain loops alone. All compute the same fixed-point sums and give the same
// bytes; the tests compare them.
enum class ResizeLoops { fastest, avx2, plain };

Image resize_lanczos(const Image& source, int width, int height, ResizeLoops loops);

// Brings `scaled`, the resize of `source` made before rows [top, bottom) of the source changed, up to
// date: only the output rows whose filter reaches those rows are made again. Gives the same bytes as
// resize_lanczos(source, scaled.width(), scaled.height()). Returns the output rows made again, [first, last).
std::pair<int, int> resize_lanczos_rows(const Image& source, Image& scaled, int top, int bottom,
                         ResizeLoops loops = ResizeLoops::fastest);

}  // namespace velmora::image
