#pragma once
// What the relay reads from a phone's request, and the request log.
#include <boost/beast/http/message.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::relay {

// The cookie that holds a phone's token for one PC: "velmora_token_" and the PC's id percent-encoded
// (ASCII letters, digits and -._~ as they are), so that a page of the relay holds a token per PC and
// a request for one PC never carries another's.
std::string token_cookie_name(std::string_view pc_id);

// What a request asks for.
struct Asked {
  std::string path;                          // decoded
  std::string encoded_path;                  // as sent, for the log
  std::map<std::string, std::string> query;  // decoded; the last of a repeated name counts
  std::string pc;                            // the PC named: "id" for the WebSocket doors, "pc" for "/api/..."
  std::string token;                         // the phone's token for that PC, or empty
};

// Null for a target that is not a path with a query.
std::optional<Asked> read_request(const boost::beast::http::request_header<>& request);

// The access token a phone presents for `pc_id`, which the relay passes to the PC: the cookie of that PC
// (percent-encoded), else the query parameter "token" of phones that put it there. Browsers send
// cookies with requests that pages of other sites start too, so a cookie counts only without an Origin
// or with this relay's own.
std::string phone_token(const boost::beast::http::request_header<>& request, std::string_view pc_id,
                        std::string_view query_token);

// One line of the request log on standard output: the peer's address, the method, the path without its
// query (which may hold a key or a token), the PC asked for and the answer's status.
void log_request(std::string_view address, std::string_view method, std::string_view path, std::string_view pc,
                 unsigned status);

}  // namespace velmora::relay
