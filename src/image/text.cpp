/*
 * Turns UTF-8 text into blended pixels. Text is decoded to characters, each is rendered once per
 * font into a box of coverage values, and drawing puts these boxes along a pen that moves by each
 * glyph's advance. Measuring adds up the same cached advances, so a measured width equals the
 * distance the pen travels. The face and the glyph cache are shared by all users of a font, so
 * measuring and drawing take the font's mutex before the first lookup.
 */
#include "image/text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "image/builtin_font.hpp"
#include "util/env.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace velmora::image {

namespace {

// A rendered character: coverage 0..255 in a box placed relative to the pen on the baseline.
struct Glyph {
  int left = 0, top = 0;  // box offset: right of the pen, above the baseline
  int width = 0, height = 0, advance = 0;
  // Row by row from the top, `width` bytes each with no padding: the pixel at (col, row) is at row
  // * width + col.
  std::vector<std::uint8_t> coverage;
};

// `top` equals the cell height, so the last row of cells lands just above the baseline. Cells are
// either fully covered or empty, which gives hard edges.
Glyph builtin_render(char32_t ch) {
  Glyph g{0, BUILTIN_GLYPH_HEIGHT, BUILTIN_GLYPH_WIDTH, BUILTIN_GLYPH_HEIGHT, BUILTIN_ADVANCE, {}};
  const char* cells = builtin_glyph(ch);
  for (int i = 0; i < BUILTIN_GLYPH_WIDTH * BUILTIN_GLYPH_HEIGHT; ++i) g.coverage.push_back(cells[i] == '#' ? 255 : 0);
  return g;
}

}  // namespace

struct Font::Impl {
  std::filesystem::path file;  // empty for the built-in font
  FT_Library library = nullptr;
  // Null means the built-in font; glyph() and source() decide by this.
  FT_Face face = nullptr;
  int ascent = BUILTIN_ASCENT;
  mutable std::mutex mutex;  // FreeType faces are not safe to use from two threads at once
  // Grows by one entry per distinct character and is not trimmed. References to its values survive
  // later insertions, so glyph() can return one.
  mutable std::unordered_map<char32_t, Glyph> cache;

  ~Impl() {
    // The face goes first: closing the library also discards the faces it still holds.
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  const Glyph& glyph(char32_t ch) const {  // called with the mutex held
    auto found = cache.find(ch);
    if (found != cache.end()) return found->second;
    // A character that FreeType fails to load keeps this empty glyph with no advance. It is cached
    // too, so the load is not tried again.
    Glyph g;
    if (!face) {
      g = builtin_render(ch);
    } else if (FT_Load_Char(face, ch, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0) {
      const FT_GlyphSlot slot = face->glyph;
      const FT_Bitmap& bitmap = slot->bitmap;
      g.left = slot->bitmap_left, g.top = slot->bitmap_top;
      g.width = static_cast<int>(bitmap.width), g.height = static_cast<int>(bitmap.rows);
      // Advances are in 1/64 pixel; adding 32 rounds to the nearest: 500 (7.8 pixels) gives 532 >>
      // 6 = 8.
      g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
      if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        for (int y = 0; y < g.height; ++y) {
          // `pitch` is the distance between rows in bytes and may exceed the width, so rows are
          // copied one by one.
          const unsigned char* row = bitmap.buffer + y * bitmap.pitch;
          g.coverage.insert(g.coverage.end(), row, row + g.width);
        }
      } else {
        g.width = g.height = 0;  // a glyph that came out as anything but grey levels is left blank
      }
    }
    return cache.emplace(ch, std::move(g)).first->second;
  }
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Font::~Font() = default;

std::shared_ptr<const Font> Font::load(const std::filesystem::path& file, int pixel_size) {
  auto impl = std::make_unique<Impl>();
  impl->file = file;
  if (FT_Init_FreeType(&impl->library) != 0) throw std::runtime_error("font: FreeType cannot start");
  if (FT_New_Face(impl->library, path_text(file).c_str(), 0, &impl->face) != 0) {
    // Keeps ~Impl from releasing a face that was not opened when the throw unwinds.
    impl->face = nullptr;
    throw std::runtime_error("font: cannot load " + path_text(file));
  }
  // A width of 0 means the same as the height.
  if (FT_Set_Pixel_Sizes(impl->face, 0, static_cast<FT_UInt>(pixel_size)) != 0) {
    throw std::runtime_error("font: cannot size " + path_text(file));
  }
  impl->ascent = static_cast<int>((impl->face->size->metrics.ascender + 32) >> 6);
  return std::shared_ptr<const Font>(new Font(std::move(impl)));
}

std::shared_ptr<const Font> Font::builtin() {
  static const std::shared_ptr<const Font> font(new Font(std::make_unique<Impl>()));
  return font;
}

namespace {

std::vector<std::filesystem::path> font_folders() {
  std::vector<std::filesystem::path> folders;
  if (auto windir = get_env_nonempty("WINDIR")) folders.emplace_back(to_path(*windir) / "Fonts");
  if (auto local = get_env_nonempty("LOCALAPPDATA")) folders.emplace_back(to_path(*local) / "Microsoft/Windows/Fonts");
  // XDG_DATA_HOME replaces ~/.local/share, so the latter is searched only when the variable is
  // unset or empty.
  if (auto data = get_env_nonempty("XDG_DATA_HOME")) {
    folders.emplace_back(to_path(*data) / "fonts");
  } else if (auto home = get_env_nonempty("HOME")) {
    folders.emplace_back(to_path(*home) / ".local/share/fonts");
  }
  if (auto home = get_env_nonempty("HOME")) folders.emplace_back(to_path(*home) / ".fonts");
  folders.emplace_back("/usr/local/share/fonts");
  folders.emplace_back("/usr/share/fonts");
  return folders;
}

// The first file named like one of `names` (compared in lower case), the earlier name preferred.
std::optional<std::filesystem::path> find_font_file(const std::vector<std::string>& names) {
  // One slot per name, filled by the first match in folder order. The folders are walked to the
  // end because a preferred name may turn up last: with names {a, b}, b in the first folder and a
  // in the last, a is returned.
  std::vector<std::optional<std::filesystem::path>> found(names.size());
  for (const auto& folder : font_folders()) {
    // A folder that does not exist sets `ec` and is passed over; an error midway ends the walk of
    // that folder alone.
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = text::to_lower(path_text(it->path().filename()));
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (!found[i] && name == names[i]) found[i] = it->path();
      }
    }
  }
  for (const auto& file : found) {
    if (file) return file;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<const Font> Font::standard(int pixel_size) {
  static std::mutex mutex;
  static std::map<int, std::shared_ptr<const Font>> fonts;
  // Held through the search and the load, so simultaneous first callers wait for one result
  // instead of repeating the work.
  std::lock_guard lock(mutex);
  auto& font = fonts[pixel_size];
  if (font) return font;
  static const auto file = find_font_file({"arial.ttf", "liberationsans-regular.ttf"});
  try {
    if (file) font = load(*file, pixel_size);
  } catch (const std::runtime_error&) {
    // a font file that does not load leaves the built-in font
  }
  // The fallback is remembered for this size as well, and has its own fixed size whatever
  // `pixel_size` says.
  if (!font) font = builtin();
  return font;
}

int Font::ascent() const { return impl_->ascent; }

std::string Font::source() const { return impl_->face ? path_text(impl_->file) : "built-in"; }

int Font::text_width(std::string_view utf8) const {
  std::lock_guard lock(impl_->mutex);
  int width = 0;
  for (char32_t ch : text::to_u32(utf8)) width += impl_->glyph(ch).advance;
  return width;
}

void draw_text(Image& image, int x, int y, std::string_view utf8, const Font& font, Color color, Paint paint) {
  const Font::Impl& impl = *font.impl_;
  std::lock_guard lock(impl.mutex);
  const int baseline = y + impl.ascent;
  int pen = x;
  for (char32_t ch : text::to_u32(utf8)) {
    const Glyph& g = impl.glyph(ch);
    // With y = 10, an ascent of 12 and a glyph top of 9, the baseline is 22 and the box starts at
    // row 13.
    const int gx = pen + g.left, gy = baseline - g.top;
    for (int row = 0; row < g.height; ++row) {
      for (int col = 0; col < g.width; ++col) {
        image.put(gx + col, gy + row, color, paint, g.coverage[row * g.width + col]);
      }
    }
    pen += g.advance;
  }
}

}  // namespace velmora::image
