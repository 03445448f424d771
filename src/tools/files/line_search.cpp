#include "tools/files/line_search.hpp"

#include <array>
#include <cctype>

namespace velmora::tools::files {

namespace {
// Bytes that may begin a line break: the one-byte breaks, and the lead bytes of NEL (C2 85) and of
// LS and PS (E2 80 A8, E2 80 A9).
constexpr std::array<bool, 256> BREAK_LEAD = [] {
  std::array<bool, 256> lead{};
  for (unsigned char c : {'\n', '\r', '\v', '\f', '\x1C', '\x1D', '\x1E', '\xC2', '\xE2'}) lead[c] = true;
  return lead;
}();

bool quantifier_end(char c) { return c == '*' || c == '+' || c == '?' || c == '}'; }
}  // namespace

LineBreak next_line_break(std::string_view text, std::size_t from) {
  const std::size_t size = text.size();
  for (std::size_t i = from; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!BREAK_LEAD[c]) continue;
    if (c == 0xC2) {
      if (i + 1 < size && text[i + 1] == '\x85') return {i, i + 2};
    } else if (c == 0xE2) {
      if (i + 2 < size && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) return {i, i + 3};
    } else if (c == '\r' && i + 1 < size && text[i + 1] == '\n') {
      return {i, i + 2};
    } else {
      return {i, i + 1};
    }
  }
  return {size, size};
}

bool matches_context_free(std::string_view p) {
  bool in_class = false;
  bool after_quantifier = false;  // a "+" here makes the quantifier possessive
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    char next = i + 1 < p.size() ? p[i + 1] : '\0';
    bool possessive = after_quantifier && c == '+';
    after_quantifier = false;
    if (possessive) return false;
    if (c == '\\') {
      if (next == 'Q') {  // \Q...\E is literal text
        std::size_t end = p.find("\\E", i + 2);
        if (end == std::string_view::npos) return true;
        i = end + 1;
        continue;
      }
      if (!in_class && std::string_view("AZzGK").find(next) != std::string_view::npos && next) return false;
      ++i;
      continue;
    }
    if (in_class) {
      if (c == '[' && next == ':') {  // [:alpha:]
        std::size_t end = p.find(":]", i + 2);
        if (end != std::string_view::npos) i = end + 1;
      } else if (c == ']') {
        in_class = false;
      }
      continue;
    }
    switch (c) {
      case '[':
        in_class = true;
        if (next == '^') ++i;
        if (i + 1 < p.size() && p[i + 1] == ']') ++i;  // a leading "]" is a member
        break;
      case '^':
      case '$':
        return false;
      case '(':
        if (next == '*') return false;  // verbs and alphabetic assertions
        if (next == '?') {
          std::string_view rest = p.substr(i + 2);
          if (rest.starts_with("=") || rest.starts_with("!") || rest.starts_with("<=") || rest.starts_with("<!") ||
              rest.starts_with(">"))
            return false;
          // Option settings: extended mode would hide comments from this scan.
          std::size_t k = 0;
          while (k < rest.size() && (std::isalpha(static_cast<unsigned char>(rest[k])) || rest[k] == '-' ||
                                     rest[k] == '^')) {
            if (rest[k] == 'x') return false;
            ++k;
          }
        }
        break;
      default:
        after_quantifier = quantifier_end(c);
        break;
    }
  }
  return true;
}

LineSearch::LineSearch(std::string_view expression)
    : regex_(expression, Regex::Options{.caseless = true}), whole_text_(matches_context_free(expression)) {}

std::optional<LineSearch::Hit> LineSearch::first_line_by_line(std::string_view text) const {
  std::size_t number = 1;
  for (std::size_t pos = 0; pos < text.size(); ++number) {
    LineBreak brk = next_line_break(text, pos);
    std::string_view line = text.substr(pos, brk.begin - pos);
    if (regex_.search(line)) return Hit{number, line};
    pos = brk.end;
  }
  return std::nullopt;
}

std::optional<LineSearch::Hit> LineSearch::first(std::string_view text) const {
  if (!whole_text_) return first_line_by_line(text);
  // Every match inside a line is also a match of the whole text, so the whole-text match that starts
  // first lies in or before the first line that matches: only the lines it lands on need a look.
  std::size_t pos = 0, number = 1;
  while (pos < text.size()) {
    auto match = regex_.find(text, pos);
    if (!match) return std::nullopt;
    while (pos < text.size()) {
      LineBreak brk = next_line_break(text, pos);
      std::size_t line_start = pos;
      pos = brk.end;
      ++number;
      if (match->first < brk.end || brk.begin == text.size()) {
        std::string_view line = text.substr(line_start, brk.begin - line_start);
        if (regex_.search(line)) return Hit{number - 1, line};
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace velmora::tools::files
