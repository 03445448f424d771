#pragma once

#include "image/image.hpp"

namespace velmora::image {

// Which loops resize_lanczos runs: the vector loops where the processor has them, or the plain loops
// alone. Both compute the same fixed-point sums and give the same bytes; the tests compare them.
enum class ResizeLoops { fastest, plain };

Image resize_lanczos(const Image& source, int width, int height, ResizeLoops loops);

}  // namespace velmora::image
