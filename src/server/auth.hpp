#pragma once
#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/secret_compare.hpp"

namespace velmora::server {

// Where a request's token came from; only the first non-empty source counts.
struct PresentedToken {
  enum class Source { none, query, header, cookie } source = Source::none;
  std::string value;
};

// The token of a request: the query parameter "token", else the Authorization header with every
// "Bearer " removed, else the cookie "velmora_token".
PresentedToken presented_token(std::string_view target, std::string_view authorization, std::string_view cookies);

// Whether a Host header ("name", "name:port", "[v6]:port") names this machine: a loopback name or
// address, `local_address` (the one the connection came in on) or one of `names` (lower case). A page
// whose host name a rebinding attack points at this machine carries its own name there.
bool host_is_this_machine(std::string_view host_header, const boost::asio::ip::address& local_address,
                          const std::vector<std::string>& names);

// A value from a URL query ("a=1&b=2"), percent-decoded; empty when absent.
std::string query_param(std::string_view target, std::string_view name);

}  // namespace velmora::server
