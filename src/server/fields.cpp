#include "server/fields.hpp"

namespace velmora::server::protocol {

std::string text_of(const Json& value, const std::string& fallback) {
  if (value.is_null()) return fallback;
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return json::spaced(value);
}

std::string read_text(const Json& message, const char* key, const std::string& fallback) {
  auto it = message.find(key);
  return it == message.end() ? fallback : text_of(*it, fallback);
}

bool read_flag(const Json& message, const char* key) { return json::truthy(message.value(key, Json())); }

Json read_json(const Json& message, const char* key) { return message.value(key, Json()); }

std::optional<Json> read_present(const Json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end()) return std::nullopt;
  return *it;
}

}  // namespace velmora::server::protocol
