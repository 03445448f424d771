#pragma once
// Shell-style wildcards matched against whole lower-cased file names.
#include <string>
#include <string_view>

#include "util/regex.hpp"

namespace velmora::tools::files {

// Unicode lower case, with a quick path for ASCII names.
std::string lower_name(std::string_view name);

class NamePattern {
 public:
  explicit NamePattern(std::string_view pattern);
  // True when the lower-cased name matches the lower-cased pattern as a whole.
  bool matches(std::string_view name) const;

 private:
  Regex regex_;
};

}  // namespace velmora::tools::files
