#include "tools/files/name_pattern.hpp"

#include <algorithm>

#include "util/text.hpp"
#include "util/wildcard.hpp"

namespace velmora::tools::files {

std::string lower_name(std::string_view name) {
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return text::to_lower(name);
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

NamePattern::NamePattern(std::string_view pattern)
    : regex_(wildcard_to_regex(lower_name(pattern)), Regex::Options{.caseless = false}) {}

bool NamePattern::matches(std::string_view name) const { return regex_.full_match(lower_name(name)); }

}  // namespace velmora::tools::files
