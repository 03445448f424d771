#pragma once
// One admitted connection: its display name, its screen stream and its ordered sends.
#include <memory>
#include <string>

#include "server/connection.hpp"
#include "server/send_lock.hpp"
#include "util/json.hpp"

namespace velmora::screen {
class ScreenStream;
}

namespace velmora::server {

class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(std::shared_ptr<Connection> ws, boost::asio::any_io_executor executor);
  ~Client();

  // One JSON text message, non-ASCII characters as they are.
  boost::asio::awaitable<void> send(const Json& message);
  // One binary message (a screen frame).
  boost::asio::awaitable<void> send_bytes(std::string_view bytes);
  boost::asio::awaitable<void> ping();

  Connection& ws() { return *ws_; }
  SendLock& send_lock() { return send_lock_; }

  std::string name = "client";
  std::unique_ptr<screen::ScreenStream> screen;

 private:
  std::shared_ptr<Connection> ws_;
  SendLock send_lock_;
};

}  // namespace velmora::server
