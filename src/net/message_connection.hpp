#pragma once
// A message-oriented duplex connection to one client: a WebSocket accepted on "/ws", or one that the
// program opened to the relay. The server speaks only through this interface.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::net {

struct WireMessage {
  bool binary = false;
  std::string data;
};

class MessageConnection {
 public:
  virtual ~MessageConnection() = default;
  // The next message; nullopt when the peer closed. Throws on a broken connection.
  virtual boost::asio::awaitable<std::optional<WireMessage>> read() = 0;
  // At most one message write (text, binary or close) may be in flight, the client's writer being the
  // only one to write; one ping may be in flight beside it and goes out once the message is written.
  virtual boost::asio::awaitable<void> write_text(std::string_view text) = 0;
  virtual boost::asio::awaitable<void> write_binary(std::string_view bytes) = 0;
  virtual boost::asio::awaitable<void> ping() = 0;
  // A normal closing handshake.
  virtual boost::asio::awaitable<void> close() = 0;
  // Ends the connection at once; pending reads and writes fail.
  virtual void abort() = 0;
  // Called for every pong that arrives.
  virtual void on_pong(std::function<void()> callback) = 0;
};

}  // namespace velmora::net
