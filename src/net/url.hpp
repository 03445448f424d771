#pragma once
// Absolute http and https addresses, parsed once into the parts a connection needs.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::net {

struct Url {
  std::string href;      // the whole address as given (normalised by the parser)
  std::string scheme;    // "http" or "https"
  std::string host;      // lower case; IPv6 addresses without brackets
  std::uint16_t port = 0;
  std::string target;    // path and query, "/" when the address has no path
  std::string user;      // decoded user information (proxy addresses)
  std::string password;

  bool secure() const { return scheme == "https"; }
  bool default_port() const { return port == (secure() ? 443 : 80); }
  bool host_is_ip() const;
  // "host:port" with IPv6 hosts in brackets, as CONNECT wants it.
  std::string authority() const;
  // The Host header: the port only when it is not the scheme's default.
  std::string host_header() const;

  // Throws std::invalid_argument for anything but an absolute http(s) address with a host.
  static Url parse(std::string_view text);
};

// `address` as it may appear in an error text or a log line: without its query, fragment and user
// information, which may carry keys and passwords. Works on any text, parsed or not.
std::string shown_address(std::string_view address);

// The address that `reference` (absolute or relative, as in a Location header) names from `base`.
Url resolve(const Url& base, std::string_view reference);

}  // namespace velmora::net
