#pragma once
// Finds the first line of a text in which a regular expression matches, as a search of each line on
// its own would, but with one search of the whole text wherever the expression allows it.
#include <cstddef>
#include <optional>
#include <string_view>

#include "util/regex.hpp"

namespace velmora::tools::files {

// The line break at or after `from`: bytes [begin, end) of LF, CR, CR LF, VT, FF, FS, GS, RS, NEL, LS
// or PS; both are text.size() when the text ends first.
struct LineBreak {
  std::size_t begin, end;
};
LineBreak next_line_break(std::string_view text, std::size_t from);

// True when a match of `expression` never depends on what lies outside the matched characters (no
// anchors, look-arounds, atomic or possessive parts, verbs, \K or \G), so that a search of a whole
// text finds every match that a search of one of its lines would. Errs towards false.
bool matches_context_free(std::string_view expression);

class LineSearch {
 public:
  // Case-insensitive, Unicode letters and case folding. Throws RegexError for an invalid expression.
  explicit LineSearch(std::string_view expression);

  struct Hit {
    std::size_t number;     // counted from 1
    std::string_view line;  // without its line break
  };
  // The first line of `text` (valid UTF-8) in which the expression finds a match.
  std::optional<Hit> first(std::string_view text) const;

 private:
  std::optional<Hit> first_line_by_line(std::string_view text) const;

  Regex regex_;
  bool whole_text_;
};

}  // namespace velmora::tools::files
