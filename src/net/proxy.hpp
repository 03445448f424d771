#pragma once
// Proxies from the environment: HTTPS_PROXY / HTTP_PROXY and the NO_PROXY exceptions.
#include <optional>
#include <string>

#include "net/url.hpp"

namespace velmora::net {

struct ProxySettings {
  std::string https;     // proxy for https addresses; empty: none
  std::string http;      // proxy for http addresses; empty: none
  std::string no_proxy;  // comma-separated exceptions

  // https_proxy/HTTPS_PROXY, http_proxy/HTTP_PROXY, no_proxy/NO_PROXY (lower case first).
  static ProxySettings from_environment();

  // The proxy that serves `target`, or nullopt to connect directly. Loopback addresses and names
  // under "localhost" never go through a proxy. Throws std::invalid_argument for a proxy address
  // that cannot be used (not plain http).
  std::optional<Url> for_target(const Url& target) const;
};

// Whether a NO_PROXY list exempts `target`: "*" exempts everything; an entry is a host name that
// matches itself and its subdomains (a leading "." or "*." is ignored), an IP address, or an IP
// network in CIDR form; an entry with ":port" matches that port only.
bool no_proxy_matches(std::string_view no_proxy, const Url& target);

}  // namespace velmora::net
