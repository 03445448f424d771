// A client whose peer never reads, over a real loopback WebSocket: dropping it must end the write in
// flight even when that write is far larger than both sockets' buffers, so the writer never waits on it.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <functional>
#include <optional>

#include "net/websocket_connection.hpp"
#include "server/client.hpp"
#include "server/heartbeat.hpp"

namespace velmora::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;
using asio::ip::tcp;
using Stream = beast::websocket::stream<beast::tcp_stream>;

// The server's side of an accepted WebSocket and a peer that shook hands and will read nothing more.
struct StuckPeer {
  std::shared_ptr<net::WebSocketConnection<beast::tcp_stream>> served;
  std::unique_ptr<Stream> peer;
};

asio::awaitable<StuckPeer> open_stuck_peer() {
  auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor, {asio::ip::make_address("127.0.0.1"), 0});
  auto peer = std::make_unique<Stream>(executor);
  co_await beast::get_lowest_layer(*peer).async_connect(acceptor.local_endpoint(), asio::use_awaitable);
  auto served = std::make_shared<net::WebSocketConnection<beast::tcp_stream>>(
      Stream(beast::tcp_stream(co_await acceptor.async_accept(asio::use_awaitable))));
  // The peer's handshake waits for the server's answer, so the two run side by side.
  bool shaken = false;
  asio::co_spawn(executor, peer->async_handshake("127.0.0.1", "/ws", asio::use_awaitable),
                 [&](std::exception_ptr e) { shaken = !e; });
  co_await served->stream().async_accept(asio::use_awaitable);
  while (!shaken) co_await asio::post(executor, asio::use_awaitable);
  co_return StuckPeer{std::move(served), std::move(peer)};
}

TEST(StuckReaderTest, ADropEndsAWriteLargerThanTheSocketBuffers) {
  // Table: which limit drops the client whose write is stuck.
  struct Case {
    const char* name;
    std::chrono::milliseconds write_time;
    std::optional<std::chrono::milliseconds> heartbeat;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"write time limit", 200ms, std::nullopt, "a message of"},
      {"heartbeat", std::chrono::hours(1), 200ms, "no pong within"},
  };
  for (const Case& c : cases) {
    asio::io_context loop;
    std::optional<StuckPeer> sockets;
    asio::co_spawn(loop, open_stuck_peer(), [&](std::exception_ptr e, StuckPeer opened) {
      if (!e) sockets = std::move(opened);
    });
    loop.run_for(10s);
    ASSERT_TRUE(sockets) << c.name;
    loop.restart();

    auto client = std::make_shared<Client>(
        sockets->served, loop.get_executor(),
        Client::Limits{.messages = 64, .bytes = 64 << 20, .write_time = c.write_time, .slowest_reader = 1 << 30});
    Heartbeat heartbeat(*client, c.heartbeat.value_or(1h));
    if (c.heartbeat) asio::co_spawn(loop, heartbeat.run(), asio::detached);
    bool writer_ended = false;
    asio::co_spawn(loop, client->write_queued(), [&](std::exception_ptr) { writer_ended = true; });
    // Broadcasts of 32 MiB in all, while the peer reads nothing.
    auto piece = std::make_shared<const std::string>(4 << 20, 'x');
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(client->queue(piece)) << c.name;

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!writer_ended && std::chrono::steady_clock::now() < deadline) loop.run_for(10ms);
    EXPECT_TRUE(writer_ended) << c.name << ": the write in flight never ended";
    EXPECT_TRUE(client->drop_reason().starts_with(c.reason)) << c.name << ": " << client->drop_reason();
    EXPECT_FALSE(beast::get_lowest_layer(sockets->served->stream()).socket().is_open()) << c.name;
  }
}

}  // namespace
}  // namespace velmora::server
