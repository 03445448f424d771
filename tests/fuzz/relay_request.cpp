// A request head as a phone's browser (or anyone) sends it to the relay: Beast's parser with the relay's
// head limit, then what the relay reads from it (path, query, the PC named, the token for that PC).
// A token is only ever the query's "token" or the cookie named for the PC the request names.
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <cstdlib>

#include "relay/requests.hpp"

namespace http = boost::beast::http;
using namespace velmora::relay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http::request_parser<http::empty_body> parser;
  parser.header_limit(8 * 1024);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;
  const auto& request = parser.get();

  std::optional<Asked> asked = read_request(request);
  if (!asked) return 0;
  const bool api = asked->path.starts_with("/api/");
  if (asked->pc != asked->query[api ? "pc" : "id"]) std::abort();
  if (asked->encoded_path.empty() || asked->encoded_path.front() != '/') std::abort();
  if (!asked->token.empty() && asked->token != asked->query["token"]) {
    // From a cookie: only the one of the PC asked for.
    const std::string cookies(request[http::field::cookie]);
    if (asked->pc.empty() || cookies.find(token_cookie_name(asked->pc) + "=") == std::string::npos) std::abort();
  }
  return 0;
}
