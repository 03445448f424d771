/*
 * Parses what a service sends back and builds what is sent to it, without state of its own. The
 * readers check the type of a JSON value before using it, so text that does not parse, or has
 * another shape, leads to a fallback value instead of an exception.
 */
#include "providers/adapter_support.hpp"

#include <algorithm>
#include <iterator>

#include "util/text.hpp"

namespace velmora::providers {

std::string string_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// An "error" that is itself a string yields no message through string_field, so {"error": "busy"}
// comes back as the whole body.
std::string error_message(std::string_view body, std::size_t limit) {
  Json parsed = json::parse_or_discarded(body);
  if (parsed.is_object()) {
    auto error = parsed.find("error");
    if (error != parsed.end()) {
      std::string message = string_field(*error, "message");
      if (!message.empty()) return message;
    }
  }
  return text::head(text::sanitize_utf8(body), limit);
}

bool refuses_size(unsigned status, std::string_view body) {
  if (status == 413) return true;
  if (status != 400 && status != 422) return false;
  static constexpr std::string_view kWordings[] = {
      "prompt is too long", "too many images", "request_too_large", "context_length_exceeded", "context length",
      "context window", "context size", "maximum context", "too many tokens", "exceeds the maximum number of tokens",
      "input token count", "request too large", "payload too large"};
  // Cutting at 4096 bytes may split a character, so the repair comes after the cut. The wordings
  // must stay lower case to match the lowered text.
  std::string lower = text::to_lower(text::sanitize_utf8(body.substr(0, 4096)));
  return std::any_of(std::begin(kWordings), std::end(kWordings),
                     [&](std::string_view wording) { return lower.find(wording) != std::string::npos; });
}

Json tool_arguments(std::string_view text) {
  if (text::trim(text).empty()) return Json::object();
  Json parsed = json::parse_or_discarded(text);
  // Text that fails to parse is not null here, so it goes on to the marker, as an array such as
  // [1,2] does.
  if (parsed.is_null()) return Json::object();
  if (parsed.is_object()) return parsed;
  return {{"_invalid_json", std::string(text)}};
}

net::Request json_post(std::string url, std::vector<std::pair<std::string, std::string>> headers, const Json& body) {
  headers.emplace_back("content-type", "application/json");
  return {boost::beast::http::verb::post, std::move(url), std::move(headers), json::compact(body)};
}

}  // namespace velmora::providers
