#pragma once
// What the relay reads from a phone's request, and the request log.
#include <boost/beast/http/message.hpp>
#include <string>
#include <string_view>

namespace velmora::relay {

// The access token a phone presents, which the relay passes to the PC unread: the cookie
// "velmora_token" that the web client sets for the relay's own address (percent-encoded), else the
// query parameter "token" of phones that put it there. Browsers send cookies with requests that pages
// of other sites start too, so a cookie counts only without an Origin or with this relay's own.
std::string phone_token(const boost::beast::http::request_header<>& request, std::string_view query_token);

// One line of the request log on standard output: the peer's address, the method, the path without its
// query (which may hold a key or a token), the PC asked for and the answer's status.
void log_request(std::string_view address, std::string_view method, std::string_view path, std::string_view pc,
                 unsigned status);

}  // namespace velmora::relay
