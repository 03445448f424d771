#pragma once
// Small pieces of HTTP answering shared by the routes.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <string>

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

// Writes the answer to a request of `method`: a HEAD gets the headers of the GET answer without its body.
boost::asio::awaitable<void> write_answer_to(boost::beast::tcp_stream& stream, http::verb method, Response& answer);

// A response with the CORS headers every answer carries.
Response make_response(const Request& request, http::status status, std::string body = {},
                       std::string_view content_type = "text/plain; charset=utf-8");
Response json_response(const Request& request, const Json& body);
// The headers every answer of the program carries: its name and the CORS headers.
void add_server_headers(Response& response);
// The path of a request target without its query.
std::string_view target_path(std::string_view target);

}  // namespace velmora::server
