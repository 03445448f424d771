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

net::Request json_post(std::string url, std::vector<std::pair<std::string, std::string>> headers, const Json& body) {
  headers.emplace_back("content-type", "application/json");
  return {boost::beast::http::verb::post, std::move(url), std::move(headers), json::compact(body)};
}

}  // namespace velmora::providers
