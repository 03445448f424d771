#pragma once
// Fitting the model's arguments to a tool, and shortening result texts.
#include <cstddef>
#include <string>
#include <string_view>

#include "tools/base/registry.hpp"
#include "util/json.hpp"

namespace velmora::tools {

// Characters (code points) a result text may have before it is shortened.
inline constexpr std::size_t MAX_TEXT = 24000;

// Keeps the first limit/2 and the last limit - limit/2 characters with a note of how many were left out.
std::string truncate(std::string_view text, std::size_t limit = MAX_TEXT);

// Drops arguments the tool does not declare and converts values to the parameters' declared types
// where the model sent another JSON type; values that cannot be converted stay as they came.
Json coerce_args(const ToolSpec& spec, const Json& args);

// The text form of a value for a "string" parameter: JSON with ", " and ": " for maps and lists,
// True/False for booleans, numbers in their shortest form (5.0 stays "5.0").
std::string value_text(const Json& value);

// How a "boolean" parameter reads a value as the model sent it: a text by its word ("1", "true", "yes",
// "да", blanks and letter case aside), anything else by its JSON truth.
bool flag_value(const Json& value);

}  // namespace velmora::tools
