#include "server/auth.hpp"

#include "util/http_fields.hpp"
#include "util/text.hpp"

namespace velmora::server {

std::string percent_decode(std::string_view s, bool plus_as_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plus_as_space) {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool same_origin(std::string_view origin, std::string_view host) {
  if (origin.empty()) return true;
  std::size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view origin_host = origin.substr(scheme + 3);
  return text::to_lower(origin_host) == text::to_lower(host);
}

std::string query_param(std::string_view target, std::string_view name) {
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    std::size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    std::size_t eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq), true) == name)
      return eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true);
  }
  return "";
}

PresentedToken presented_token(std::string_view target, std::string_view authorization, std::string_view cookies) {
  if (auto value = query_param(target, "token"); !value.empty()) return {PresentedToken::Source::query, value};
  if (auto value = text::replace_all(authorization, "Bearer ", ""); !value.empty())
    return {PresentedToken::Source::header, value};
  if (auto value = web::cookie_value(cookies, "velmora_token"); !value.empty())
    return {PresentedToken::Source::cookie, value};
  return {};
}

}  // namespace velmora::server
