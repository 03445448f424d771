#pragma once

namespace velmora::image {

constexpr int BUILTIN_GLYPH_WIDTH = 5, BUILTIN_GLYPH_HEIGHT = 7, BUILTIN_ADVANCE = 6, BUILTIN_ASCENT = 9;

// The 35 cells of a glyph, row by row, '#' for ink; a character without a glyph gets "?".
const char* builtin_glyph(char32_t ch);

}  // namespace velmora::image
