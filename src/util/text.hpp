#pragma once
// UTF-8 text measured and cut in Unicode code points, never in bytes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::text {

// Decodes UTF-8; every invalid byte becomes U+FFFD.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view points);
void append_utf8(std::string& out, char32_t point);

// Re-encodes bytes as valid UTF-8, each invalid byte replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Number of code points.
std::size_t length(std::string_view utf8);
// The code points [start, start + count); both clamp to the text.
std::string slice(std::string_view utf8, std::size_t start, std::size_t count = std::string::npos);
// The first `count` code points.
inline std::string head(std::string_view utf8, std::size_t count) { return slice(utf8, 0, count); }
// The last `count` code points.
std::string tail(std::string_view utf8, std::size_t count);

// Full Unicode lower-casing ("ДА" -> "да", "İ" -> "i̇").
std::string to_lower(std::string_view utf8);
// Removes Unicode white space at both ends.
std::string trim(std::string_view utf8);
bool is_space(char32_t point);
// A text for one line of a list (a title, a name): control characters (C0, C1, DEL) and the
// bidirectional marks, embeddings, overrides and isolates removed, so that the text cannot reorder,
// hide or break what is shown around it; a white-space control becomes a blank. Invalid bytes become
// U+FFFD.
std::string without_controls(std::string_view utf8);
// Splits at every line boundary Python's str.splitlines knows (LF, CR, CRLF, VT, FF, FS, GS, RS, NEL,
// LS, PS); a trailing boundary gives no empty last line.
std::vector<std::string> split_lines(std::string_view utf8);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
// Replaces every occurrence of `from` (non-empty) by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace velmora::text
