#pragma once
// Small pieces of HTTP answering shared by the routes.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "server/server.hpp"

namespace velmora::server {

// Limits of the HTTP face. Every route but "/mcp" is GET or HEAD, and no other request body is ever
// read: a request that announces one gets its answer and the connection closes.
inline constexpr std::size_t MAX_HEAD = 16 * 1024;                          // request line and headers
inline constexpr auto HEAD_TIME_LIMIT = std::chrono::seconds(15);           // a request's head, once begun
inline constexpr auto KEEP_ALIVE_IDLE_LIMIT = std::chrono::seconds(60);     // between requests
inline constexpr auto HTTP_WRITE_LIMIT = std::chrono::seconds(30);          // each piece of an answer
inline constexpr auto WEBSOCKET_HANDSHAKE_LIMIT = std::chrono::seconds(5);  // the upgrade, and a close

// Writes an HTTP answer; each piece must leave within the write limit, so that a large file still
// reaches a slow reader while one that stopped reading is dropped.
template <class Body>
boost::asio::awaitable<void> write_answer(boost::beast::tcp_stream& stream, http::response<Body>& answer) {
  http::response_serializer<Body> serializer(answer);
  while (!serializer.is_done()) {
    stream.expires_after(HTTP_WRITE_LIMIT);
    co_await http::async_write_some(stream, serializer, boost::asio::use_awaitable);
  }
}

// A response with the CORS headers every answer carries.
Response make_response(const Request& request, http::status status, std::string body = {},
                       std::string_view content_type = "text/plain; charset=utf-8");
Response json_response(const Request& request, const Json& body);
// The path of a request target without its query.
std::string_view target_path(std::string_view target);

// A time as HTTP writes it ("Sun, 06 Nov 1994 08:49:37 GMT"), and back. Only this form is read, the one
// every current client sends; any other text gives nullopt (a date header one cannot read is ignored).
std::string http_date(std::chrono::sys_seconds time);
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

// The items of a comma-separated header value, each without the spaces and tabs around it.
std::vector<std::string_view> header_list(std::string_view value);

// Whether an Accept-Encoding value admits `coding` ("br", "gzip"): named with a q above 0, or covered by
// "*" with one and not named. Names are compared without case.
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding);

}  // namespace velmora::server
