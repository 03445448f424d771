#pragma once
// Connection over a Boost.Beast WebSocket stream (plain TCP or TLS).
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>

#include "net/message_connection.hpp"
#include "util/abort_socket.hpp"

namespace velmora::net {

inline constexpr std::size_t MAX_MESSAGE = 64 * 1024 * 1024;

template <class Stream>
class WebSocketConnection : public MessageConnection {
 public:
  explicit WebSocketConnection(boost::beast::websocket::stream<Stream> ws) : ws_(std::move(ws)) {
    ws_.read_message_max(MAX_MESSAGE);
    ws_.auto_fragment(false);
    ws_.control_callback([this](boost::beast::websocket::frame_type kind, boost::beast::string_view) {
      if (kind == boost::beast::websocket::frame_type::pong && pong_) pong_();
    });
  }

  boost::asio::awaitable<std::optional<WireMessage>> read() override {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    co_await ws_.async_read(buffer, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec == boost::beast::websocket::error::closed) co_return std::nullopt;
    if (ec) throw boost::system::system_error(ec);
    co_return WireMessage{!ws_.got_text(), boost::beast::buffers_to_string(buffer.data())};
  }

  boost::asio::awaitable<void> write_text(std::string_view text) override {
    ws_.text(true);
    co_await ws_.async_write(boost::asio::buffer(text.data(), text.size()), boost::asio::use_awaitable);
  }

  boost::asio::awaitable<void> write_binary(std::string_view bytes) override {
    ws_.binary(true);
    co_await ws_.async_write(boost::asio::buffer(bytes.data(), bytes.size()), boost::asio::use_awaitable);
  }

  boost::asio::awaitable<void> ping() override { co_await ws_.async_ping({}, boost::asio::use_awaitable); }

  boost::asio::awaitable<void> close() override {
    boost::system::error_code ec;
    co_await ws_.async_close(boost::beast::websocket::close_code::normal,
                             boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }

  void abort() override { abort_socket(boost::beast::get_lowest_layer(ws_).socket()); }

  void on_pong(std::function<void()> callback) override { pong_ = std::move(callback); }

  boost::beast::websocket::stream<Stream>& stream() { return ws_; }

 private:
  boost::beast::websocket::stream<Stream> ws_;
  std::function<void()> pong_;
};

}  // namespace velmora::net
