#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velmora::base64 {

// Standard alphabet with "=" fill.
std::string encode(std::string_view bytes);
// URL-safe alphabet ("-" and "_"), without fill.
std::string encode_url(std::string_view bytes);
// Decodes either alphabet; fill is optional, ASCII white space is skipped. nullopt for invalid text.
std::optional<std::string> decode(std::string_view text);

}  // namespace velmora::base64
