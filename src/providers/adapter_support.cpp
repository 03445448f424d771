#include "providers/adapter_support.hpp"

#include "util/text.hpp"

namespace velmora::providers {

std::string string_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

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

Json tool_arguments(std::string_view text) {
  if (text::trim(text).empty()) return Json::object();
  Json parsed = json::parse_or_discarded(text);
  if (parsed.is_null()) return Json::object();
  if (parsed.is_object()) return parsed;
  return {{"_invalid_json", std::string(text)}};
}

net::Request json_post(std::string url, std::vector<std::pair<std::string, std::string>> headers, const Json& body) {
  headers.emplace_back("content-type", "application/json");
  return {boost::beast::http::verb::post, std::move(url), std::move(headers), json::compact(body)};
}

}  // namespace velmora::providers
