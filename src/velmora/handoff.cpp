#include "velmora/handoff.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>

#include "config/config.hpp"
#include "velmora/browser.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {
// True when any HTTP answer arrives before the deadline.
bool status_answers(int port, const std::string& token) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  bool answered = false;
  http::request<http::empty_body> request{http::verb::get, "/api/status?token=" + token, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  stream.expires_after(std::chrono::seconds(3));
  asio::ip::tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)};
  stream.async_connect(endpoint, [&](beast::error_code ec) {
    if (ec) return;
    http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
      if (ec) return;
      http::async_read(stream, buffer, response, [&](beast::error_code ec, std::size_t) { answered = !ec; });
    });
  });
  io.run();
  return answered;
}
}  // namespace

void hand_off_to_running_instance() {
  try {
    config::Config cfg;
    int port = cfg.port();
    std::string token = cfg.token();
    if (status_answers(port, token))
      open_web_client(port, token);
  } catch (const std::exception&) {
    // Every failure of the hand-off is silent.
  }
}

}  // namespace velmora
