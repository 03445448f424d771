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
// Parses text; nullopt-like failure is reported by returning a discarded value.
Json parse_or_discarded(std::string_view text);

}  // namespace json
}  // namespace velmora

namespace velmora::json {
// A client flag counts as set when it is true, a non-zero number or a non-empty text, list or object.
bool truthy(const Json& value);
}  // namespace velmora::json
