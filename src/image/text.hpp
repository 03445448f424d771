#pragma once
// Text on pictures: TrueType fonts through FreeType, or a small built-in bitmap font.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "image/image.hpp"

namespace velmora::image {

class Font {
 public:
  // A TrueType/OpenType file at `pixel_size` pixels per em. Throws std::runtime_error when the file
  // cannot be loaded.
  static std::shared_ptr<const Font> load(const std::filesystem::path& file, int pixel_size);
  // The built-in 5x7 bitmap font: digits, Latin letters (drawn as capitals) and common signs.
  static std::shared_ptr<const Font> builtin();
  // The usual sans-serif at `pixel_size`: "arial.ttf" from the system's font folders when present,
  // else Liberation Sans (metric-compatible), else the built-in font. Looked up once per size.
  static std::shared_ptr<const Font> standard(int pixel_size);

  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Distance from the top of a line of text to its baseline, in pixels.
  int ascent() const;
  // Sum of the advances of the text's characters, in pixels.
  int text_width(std::string_view utf8) const;
  // The file the font came from, or "built-in".
  std::string source() const;

  struct Impl;

 private:
  explicit Font(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend void draw_text(Image&, int, int, std::string_view, const Font&, Color, Paint);
};

// Draws one line of UTF-8 text with the top of its line at y and its first pen position at x.
// Anti-aliased glyph edges are blended by their coverage.
void draw_text(Image& image, int x, int y, std::string_view utf8, const Font& font, Color color,
               Paint paint = Paint::over);

}  // namespace velmora::image
