#pragma once
// One upgraded WebSocket of the relay, over plain TCP or TLS. Messages of a joined pair are passed on
// piece by piece as they arrive, so the relay never holds a whole message, however large.
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <string>

#include "util/abort_socket.hpp"

namespace velmora::relay {

// A piece of a message: `size` bytes, whether the message is text, and whether the piece ends it.
struct Piece {
  std::size_t size = 0;
  bool text = false;
  bool last = false;
};

class Peer {
 public:
  virtual ~Peer() = default;
  // The next piece of the current message, read into `into`. Throws when the connection ends, a close
  // from the other side included.
  virtual boost::asio::awaitable<Piece> read_some(boost::asio::mutable_buffer into) = 0;
  // Writes a piece. A joined peer has one writer of pieces (its pump), so messages never interleave.
  virtual boost::asio::awaitable<void> write_some(Piece piece, boost::asio::const_buffer data) = 0;
  // Sends a whole text message; concurrent senders take turns.
  virtual boost::asio::awaitable<void> send_text(std::string text) = 0;
  // The closing handshake with `code`; a failure only means the peer is gone.
  virtual boost::asio::awaitable<void> close(boost::beast::websocket::close_code code) = 0;
  // Ends the connection at once; pending reads and writes fail.
  virtual void abort() = 0;
  // The largest message this peer may send.
  virtual void limit_messages(std::size_t bytes) = 0;
};

template <class Stream>
class WebSocketPeer : public Peer {
 public:
  explicit WebSocketPeer(boost::beast::websocket::stream<Stream> ws)
      : ws_(std::move(ws)), turn_(ws_.get_executor(), 1) {}

  boost::beast::websocket::stream<Stream>& stream() { return ws_; }

  boost::asio::awaitable<Piece> read_some(boost::asio::mutable_buffer into) override {
    std::size_t size = co_await ws_.async_read_some(into, boost::asio::use_awaitable);
    co_return Piece{size, ws_.got_text(), ws_.is_message_done()};
  }

  boost::asio::awaitable<void> write_some(Piece piece, boost::asio::const_buffer data) override {
    ws_.text(piece.text);
    co_await ws_.async_write_some(piece.last, data, boost::asio::use_awaitable);
  }

  boost::asio::awaitable<void> send_text(std::string text) override {
    co_await turn_.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
    boost::system::error_code ec;
    ws_.text(true);
    co_await ws_.async_write(boost::asio::buffer(text), boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    turn_.try_receive([](boost::system::error_code) {});
    if (ec) throw boost::system::system_error(ec);
  }

  boost::asio::awaitable<void> close(boost::beast::websocket::close_code code) override {
    boost::system::error_code ignored;
    co_await ws_.async_close(code, boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }

  void abort() override { abort_socket(boost::beast::get_lowest_layer(ws_).socket()); }

  void limit_messages(std::size_t bytes) override { ws_.read_message_max(bytes); }

 private:
  boost::beast::websocket::stream<Stream> ws_;
  // Holds one token while a whole message is being sent.
  boost::asio::experimental::channel<void(boost::system::error_code)> turn_;
};

}  // namespace velmora::relay
