/*
 * Decides whether a target is reached through a proxy. from_environment() collects the settings as
 * text, and for_target() picks the address for the target's scheme, applies the loopback and
 * exception rules, and only then parses the address. A malformed proxy address therefore raises no
 * error for targets that bypass it.
 */
#include "net/proxy.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "util/env.hpp"
#include "util/text.hpp"

namespace velmora::net {

namespace ip = boost::asio::ip;

namespace {

// Empty text stands for "not set", which for_target() reads as no proxy.
std::string first_set(const char* lower_name, const char* upper_name) {
  if (auto value = get_env_nonempty(lower_name)) return *value;
  if (auto value = get_env_nonempty(upper_name)) return *value;
  return {};
}

bool is_loopback(const Url& target) {
  if (target.host == "localhost" || text::ends_with(target.host, ".localhost")) return true;
  boost::system::error_code ec;
  ip::address address = ip::make_address(target.host, ec);
  return !ec && address.is_loopback();
}

bool matches_network(std::string_view entry, const ip::address& address) {
  boost::system::error_code ec;
  if (address.is_v4()) {
    auto network = ip::make_network_v4(entry, ec);
    if (ec) return false;
    return network.network() == ip::network_v4(address.to_v4(), network.prefix_length()).network();
  }
  auto network = ip::make_network_v6(entry, ec);
  return !ec && network.network() == ip::network_v6(address.to_v6(), network.prefix_length()).network();
}

// Expects a trimmed, lower-case entry, as no_proxy_matches() passes it.
bool entry_matches(std::string entry, const Url& target) {
  if (entry == "*") return true;
  // A port after the last ":" (not inside an IPv6 address without brackets).
  std::optional<int> port;
  if (!entry.empty() && entry.front() == '[') {
    auto close = entry.find(']');
    if (close == std::string::npos) return false;
    // In "[::1]:8080" the bracket closes at 4, so the port starts at 6. Text that is no number
    // gives port 0, which no parsed Url has.
    if (close + 1 < entry.size() && entry[close + 1] == ':') port = std::atoi(entry.c_str() + close + 2);
    entry = entry.substr(1, close - 1);
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    auto colon = entry.find(':');
    port = std::atoi(entry.c_str() + colon + 1);
    entry.resize(colon);
  }
  if (port && *port != target.port) return false;

  boost::system::error_code ec;
  ip::address host_address = ip::make_address(target.host, ec);
  // An address is compared as an address only; by the suffix rule below, "3.4" would match
  // 1.2.3.4.
  if (!ec) {
    if (entry.find('/') != std::string::npos) return matches_network(entry, host_address);
    ip::address entry_address = ip::make_address(entry, ec);
    return !ec && entry_address == host_address;
  }
  if (text::starts_with(entry, "*.")) entry.erase(0, 2);
  else if (text::starts_with(entry, ".")) entry.erase(0, 1);
  if (entry.empty()) return false;
  // The added dot keeps "example.com" from matching "badexample.com".
  return target.host == entry || text::ends_with(target.host, "." + entry);
}

}  // namespace

ProxySettings ProxySettings::from_environment() {
  return {first_set("https_proxy", "HTTPS_PROXY"), first_set("http_proxy", "HTTP_PROXY"),
          first_set("no_proxy", "NO_PROXY")};
}

bool no_proxy_matches(std::string_view no_proxy, const Url& target) {
  std::size_t start = 0;
  // `start` may equal the size, after a trailing comma or for an empty list; that last entry is
  // empty and skipped.
  while (start <= no_proxy.size()) {
    std::size_t comma = no_proxy.find(',', start);
    if (comma == std::string_view::npos) comma = no_proxy.size();
    std::string entry = text::to_lower(text::trim(no_proxy.substr(start, comma - start)));
    if (!entry.empty() && entry_matches(entry, target)) return true;
    start = comma + 1;
  }
  return false;
}

std::optional<Url> ProxySettings::for_target(const Url& target) const {
  const std::string& address = target.secure() ? https : http;
  if (address.empty() || is_loopback(target) || no_proxy_matches(no_proxy, target)) return std::nullopt;
  // An address without a scheme, such as "proxy:3128", is taken as plain http.
  Url proxy = Url::parse(address.find("://") == std::string::npos ? "http://" + address : address);
  if (proxy.secure()) throw std::invalid_argument("прокси с адресом https:// не поддерживается: " + shown_address(address));
  return proxy;
}

}  // namespace velmora::net
