#pragma once
// Shell-style wildcards for file names: "*", "?", "[seq]", "[!seq]".
#include <string>
#include <string_view>

namespace velmora {

// The regular expression that matches exactly the names the wildcard pattern matches.
std::string wildcard_to_regex(std::string_view pattern);
// True when `name` matches the whole pattern; `caseless` compares with Unicode case folding.
bool wildcard_match(std::string_view pattern, std::string_view name, bool caseless);

}  // namespace velmora
