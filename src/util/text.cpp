/*
 * Handles UTF-8 text by code points. Nearly everything rests on next_point, which always moves
 * forward by at least one byte, so each loop over a text ends even on broken input. Functions that
 * need to look around or backwards, such as to_lower and trim, first decode to UTF-32 and encode
 * again with append_utf8. Character classes and case mappings come from the tables in
 * unicode_tables.hpp.
 */
#include "util/text.hpp"

#include <algorithm>

#include "util/unicode_tables.hpp"

namespace velmora::text {

namespace {
constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char32_t CAPITAL_SIGMA = 0x03A3, FINAL_SIGMA = 0x03C2;

// Decodes one code point at `i`, advancing `i`; invalid sequences consume one byte and give U+FFFD.
char32_t next_point(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra;
  // `min` is the smallest code point that needs this many bytes; a lower result was written longer
  // than allowed.
  char32_t cp, min;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return REPLACEMENT;
  }
  // i + extra is the index of the sequence's last byte, so it has to lie below the size.
  if (i + extra >= s.size()) {  // truncated sequence
    ++i;
    return REPLACEMENT;
  }
  for (int k = 1; k <= extra; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is given up, so a valid character right after it is still read.
      ++i;
      return REPLACEMENT;
    }
    // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC,
    // the euro sign.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (C0 AF would be a second spelling of "/"), values past Unicode's end
  // and surrogates, which belong to UTF-16 alone.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return REPLACEMENT;
  }
  i += extra + 1;
  return cp;
}

// Byte offset of code point number `n` (or the end).
std::size_t offset_of(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Stops at the end when `n` is too large, so the result is always a valid position for substr.
  while (n && i < s.size()) {
    next_point(s, i);
    --n;
  }
  return i;
}

// Needs spans sorted by `first` and not overlapping: then only the last span starting at or before
// `cp` can hold it.
bool contains(std::span<const unicode::Span> spans, char32_t cp) {
  auto after = std::upper_bound(spans.begin(), spans.end(), cp,
                                [](char32_t c, const unicode::Span& span) { return c < span.first; });
  return after != spans.begin() && cp <= std::prev(after)->last;
}

const unicode::FullLower* full_lower(char32_t cp) {
  for (const unicode::FullLower& full : unicode::full_lowers)
    if (full.from == cp) return &full;
  return nullptr;
}

char32_t simple_lower(char32_t cp) {
  const auto& runs = unicode::lower_runs;
  auto after = std::upper_bound(runs.begin(), runs.end(), cp,
                                [](char32_t c, const unicode::LowerRun& run) { return c < run.first; });
  if (after == runs.begin()) return cp;
  const unicode::LowerRun& run = *std::prev(after);
  // A stride above 1 covers alphabets where capitals and small letters alternate: in a run from
  // 0x100 with stride 2 and delta 1, 0x100 becomes 0x101, while 0x101 itself is left alone.
  if (cp > run.last || (cp - run.first) % run.stride) return cp;
  return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run.delta);
}

// A capital sigma at `i` ends a word, and lowers to ς, when a cased letter comes before it and none
// after it, case-ignorable ones (apostrophes, combining marks...) skipped both ways.
bool ends_word(std::u32string_view points, std::size_t i) {
  auto first_unskipped_is_cased = [](auto begin, auto end) {
    auto it = std::find_if(begin, end, [](char32_t cp) { return !contains(unicode::case_ignorable, cp); });
    return it != end && contains(unicode::cased, *it);
  };
  // rbegin() + (size - i) is the element just before `i`: with 3 points and i = 2 it is element 1.
  // Neither search looks at the sigma itself.
  return first_unskipped_is_cased(points.rbegin() + (points.size() - i), points.rend()) &&
         !first_unskipped_is_cased(points.begin() + i + 1, points.end());
}
}  // namespace

// Does not check `cp`: the caller must pass a valid code point, as next_point does by giving
// U+FFFD for anything else.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so this is enough for the whole text.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out += next_point(s, i);
  return out;
}

std::string to_utf8(std::u32string_view points) {
  std::string out;
  out.reserve(points.size());
  for (char32_t cp : points) append_utf8(out, cp);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t before = i;
    // U+FFFD may also stand in the text itself. A decoding error consumes one byte, the real
    // character three, and that tells them apart.
    if (next_point(s, i) == REPLACEMENT && !(i - before == 3 && s.substr(before, 3) == "\xEF\xBF\xBD"))
      return false;
  }
  return true;
}

std::string sanitize_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  // Each refused byte becomes a three-byte U+FFFD, so the result can be longer than the input.
  return to_utf8(to_u32(s));
}

std::size_t length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_point(s, i);
  return n;
}

// Counts in code points but copies the original bytes, broken ones included. A start past the end
// gives an empty string.
std::string slice(std::string_view s, std::size_t start, std::size_t count) {
  std::size_t from = offset_of(s, start);
  std::string_view rest = s.substr(from);
  // `to` is relative to `rest`, because counting starts again there.
  std::size_t to = count == std::string::npos ? rest.size() : offset_of(rest, count);
  return std::string(rest.substr(0, to));
}

std::string tail(std::string_view s, std::size_t count) {
  std::size_t total = length(s);
  // Without this test the subtraction would wrap around for a count above the length.
  return count >= total ? std::string(s) : slice(s, total - count);
}

std::string to_lower(std::string_view s) {
  std::u32string points = to_u32(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    char32_t cp = points[i];
    // The order of cases matters: ASCII takes the short way, the sigma depends on its neighbours,
    // which no table can express, and mappings to several code points go before the one-to-one
    // runs.
    if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    } else if (cp == CAPITAL_SIGMA && ends_word(points, i)) {
      append_utf8(out, FINAL_SIGMA);
    } else if (const unicode::FullLower* full = full_lower(cp)) {
      // Zero entries are unused places in the mapping and are skipped.
      for (char32_t to : full->to)
        if (to) append_utf8(out, to);
    } else {
      append_utf8(out, simple_lower(cp));
    }
  }
  return out;
}

bool is_space(char32_t cp) { return contains(unicode::white_space, cp); }

namespace {
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }
// Invisible marks that change the direction of text and can make it display in another order than
// it is stored.
bool is_bidi_format(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}
}  // namespace

std::string without_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = next_point(s, i);
    // Controls that are also white space become a blank so that words stay apart: "a\nb" gives "a
    // b", while a bell between them just vanishes.
    if (is_control(cp) && is_space(cp))
      out += ' ';
    else if (!is_control(cp) && !is_bidi_format(cp))
      append_utf8(out, cp);
  }
  return out;
}

std::string trim(std::string_view s) {
  std::u32string u = to_u32(s);
  std::size_t b = 0, e = u.size();
  while (b < e && is_space(u[b])) ++b;
  while (e > b && is_space(u[e - 1])) --e;
  // Nothing to cut: a valid text is copied as it is, and a broken one is repaired just as the
  // encoding below would do.
  if (b == 0 && e == u.size()) return sanitize_utf8(s);
  return to_utf8(std::u32string_view(u).substr(b, e - b));
}

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> lines;
  std::string current;
  // Tells whether text has come since the last break, so "a\n" gives one line and not an empty
  // second one, while "a\n\n" gives "a" and "".
  bool open = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t before = i;
    char32_t cp = next_point(s, i);
    bool boundary = cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || cp == 0x1C || cp == 0x1D ||
                    cp == 0x1E || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
    if (boundary) {
      // CR LF counts as one break.
      if (cp == '\r' && i < s.size() && s[i] == '\n') ++i;
      lines.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before reuse.
      current.clear();
      open = false;
    } else {
      // Takes the original bytes, so broken sequences pass through unchanged.
      current.append(s.substr(before, i - before));
      open = true;
    }
  }
  if (open) lines.push_back(std::move(current));
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(from, pos);
    // An empty `from` would be found at every position without moving on, so the text is returned
    // as it is.
    if (hit == std::string_view::npos || from.empty()) break;
    out.append(text.substr(pos, hit - pos)).append(to);
    // Goes on behind the match and never searches inserted text: replacing "aa" by "b" in "aaa"
    // gives "ba".
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace velmora::text
