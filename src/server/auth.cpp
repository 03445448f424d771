#include "server/auth.hpp"

#include <algorithm>

#include "util/http_fields.hpp"
#include "util/percent_encoding.hpp"
#include "util/text.hpp"

namespace velmora::server {

namespace {
// The host of a Host header without its port, lower-cased, without a final dot, brackets taken off
// an IPv6 address; empty for a malformed one.
std::string host_without_port(std::string_view header) {
  std::string_view host = header, port;
  if (header.starts_with('[')) {
    std::size_t close = header.find(']');
    if (close == std::string_view::npos) return "";
    host = header.substr(1, close - 1);
    std::string_view rest = header.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return "";
    port = rest.empty() ? rest : rest.substr(1);
  } else if (std::size_t colon = header.rfind(':'); colon != std::string_view::npos) {
    host = header.substr(0, colon);
    port = header.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return "";  // an IPv6 address needs its brackets
  }
  if (port.find_first_not_of("0123456789") != std::string_view::npos) return "";
  if (host.ends_with('.')) host.remove_suffix(1);
  return text::to_lower(host);
}
}  // namespace

bool host_is_this_machine(std::string_view host_header, const boost::asio::ip::address& local_address,
                          const std::vector<std::string>& names) {
  const std::string host = host_without_port(host_header);
  if (host.empty()) return false;
  if (host == "localhost" || std::find(names.begin(), names.end(), host) != names.end()) return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host, ec);
  return !ec && (address.is_loopback() || address == local_address);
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
