#pragma once
// JSON with keys kept in insertion order, and the few textual forms the program writes.
#include <nlohmann/json.hpp>
#include <string>

namespace velmora {

using Json = nlohmann::ordered_json;

namespace json {

// Indented by two blanks, one member per line, non-ASCII characters as they are (settings file).
std::string pretty(const Json& value);
// Everything on one line without blanks: {"a":1,"b":[1,2]}.
std::string compact(const Json& value);
// One line with ", " and ": " between items, the form Python's json.dumps writes: {"a": 1, "b": [1, 2]}.
std::string spaced(const Json& value);
// The one way in for JSON text from outside (client and relay messages, model streams and answers,
// the settings, sessions and keys files): values nested deeper than `max_depth` arrays and objects
// are refused, so that everything that walks a value recursively afterwards (copying, writing it
// back) stays far from the end of the stack.
inline constexpr std::size_t MAX_DEPTH = 128;
// The value of `text`, or a discarded value (is_discarded()) when it is not JSON or nests too deep.
Json parse_or_discarded(std::string_view text, std::size_t max_depth = MAX_DEPTH);
// The same, throwing Json::parse_error instead.
Json parse(std::string_view text, std::size_t max_depth = MAX_DEPTH);

}  // namespace json
}  // namespace velmora

namespace velmora::json {
// The whole number at `key` of an object from outside; 0 when absent, null, not a number or beyond
// the range of a whole number (1e300, NaN), whose conversion would be undefined. A fraction is cut.
long long count_field(const Json& object, std::string_view key);
// A client flag counts as set when it is true, a non-zero number or a non-empty text, list or object.
bool truthy(const Json& value);
}  // namespace velmora::json
