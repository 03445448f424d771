#include "providers/adapter_support.hpp"

#include <cmath>

#include "util/text.hpp"

namespace velmora::providers {

std::string string_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

long long count_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return 0;
  // A fraction is cut; one beyond the range of a whole number (1e300, NaN) has no whole value.
  if (found->is_number_float()) {
    double count = found->get<double>();
    return std::isfinite(count) && std::fabs(count) < 9e18 ? static_cast<long long>(count) : 0;
  }
  return found->get<long long>();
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
