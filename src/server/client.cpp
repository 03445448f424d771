#include "server/client.hpp"

#include "screen/stream.hpp"

namespace velmora::server {

Client::Client(std::shared_ptr<Connection> ws, boost::asio::any_io_executor executor)
    : ws_(std::move(ws)), send_lock_(executor) {}

Client::~Client() = default;

boost::asio::awaitable<void> Client::send(const Json& message) {
  std::string text = json::compact(message);
  auto guard = co_await send_lock_.acquire();
  co_await ws_->write_text(text);
}

boost::asio::awaitable<void> Client::send_bytes(std::string_view bytes) {
  auto guard = co_await send_lock_.acquire();
  co_await ws_->write_binary(bytes);
}

boost::asio::awaitable<void> Client::ping() {
  auto guard = co_await send_lock_.acquire();
  co_await ws_->ping();
}

}  // namespace velmora::server
