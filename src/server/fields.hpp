#pragma once
// How the fields of a client message are read; the parsers of protocol/messages.hpp use these.
#include <optional>
#include <string>

#include "util/json.hpp"

namespace velmora::server::protocol {

// A text as it is, `fallback` when absent or null, true/false as "True"/"False", any other value in its
// spaced JSON form.
std::string read_text(const Json& message, const char* key, const std::string& fallback);
// The same reading of one value.
std::string text_of(const Json& value, const std::string& fallback);
// JSON's truthiness of the value; absent is false.
bool read_flag(const Json& message, const char* key);
// The value as sent, null when absent.
Json read_json(const Json& message, const char* key);
// The value as sent (null included), nullopt when absent.
std::optional<Json> read_present(const Json& message, const char* key);

}  // namespace velmora::server::protocol
