// Internet access: the quick tunnel and the relay client. Neither exists in this build yet, so the
// settings change nothing and a request to start the tunnel says so.
#include <stdexcept>

#include "server/server.hpp"

namespace velmora::server {

namespace asio = boost::asio;

asio::awaitable<void> Server::apply_access() { co_return; }

asio::awaitable<void> Server::tunnel_start() {
  throw std::runtime_error("быстрый туннель в этой сборке недоступен");
  co_return;
}

asio::awaitable<void> Server::tunnel_stop() { co_return; }

}  // namespace velmora::server
