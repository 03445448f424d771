/*
 * Translates a shell wildcard into a regular expression in one left-to-right pass. The expression
 * carries no anchors, so matching relies on a full match to cover the whole name.
 */
#include "util/wildcard.hpp"

#include "util/regex.hpp"

namespace velmora {

namespace {
void append_literal(std::string& out, char c) {
  static constexpr std::string_view SPECIAL = "\\^$.|?*+()[]{}-/#& ";
  if (SPECIAL.find(c) != std::string_view::npos) out += '\\';
  out += c;
}
}  // namespace

std::string wildcard_to_regex(std::string_view p) {
  std::string out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '*') {
      // The s flag lets the dot match a line feed too.
      out += "(?s:.*)";
    } else if (c == '?') {
      out += "(?s:.)";
    } else if (c == '[') {
      // A set runs to the next "]" that is not its first member; without one "[" is literal.
      std::size_t j = i + 1;
      if (j < p.size() && p[j] == '!') ++j;
      // A "]" right after "[" or "[!" is a member: "[]a]" matches "]" or "a".
      if (j < p.size() && p[j] == ']') ++j;
      while (j < p.size() && p[j] != ']') ++j;
      if (j >= p.size()) {
        out += "\\[";
        continue;
      }
      std::string_view body = p.substr(i + 1, j - i - 1);
      std::string set = "[";
      std::size_t k = 0;
      if (!body.empty() && body[0] == '!') {
        set += '^';
        k = 1;
      }
      for (; k < body.size(); ++k) {
        char m = body[k];
        // "-" stays bare so that ranges work: "[!a-c]" becomes "[^a-c]". An escaped "^" cannot
        // negate the set.
        if (m == '\\' || m == '[' || m == ']' || m == '^') set += '\\';
        set += m;
      }
      set += ']';
      out += set == "[]" ? "(?!)" : set == "[^]" ? "(?s:.)" : set;
      // The loop's own step then passes the closing bracket.
      i = j;
    } else {
      append_literal(out, c);
    }
  }
  return out;
}

bool wildcard_match(std::string_view pattern, std::string_view name, bool caseless) {
  Regex::Options options;
  options.caseless = caseless;
  return Regex(wildcard_to_regex(pattern), options).full_match(name);
}

}  // namespace velmora
