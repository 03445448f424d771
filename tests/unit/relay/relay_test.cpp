// The relay's tables against phones that come and go while their PC stays connected: every phone is
// forgotten when it leaves, whichever side ends the pair.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "relay/relay.hpp"
#include "util/json.hpp"

namespace velmora::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using Ws = beast::websocket::stream<beast::tcp_stream>;

asio::awaitable<std::unique_ptr<Ws>> open(unsigned short port, std::string target) {
  auto executor = co_await asio::this_coro::executor;
  auto ws = std::make_unique<Ws>(executor);
  tcp::endpoint relay(asio::ip::make_address("127.0.0.1"), port);
  co_await beast::get_lowest_layer(*ws).async_connect(relay, asio::use_awaitable);
  co_await ws->async_handshake("127.0.0.1", target, asio::use_awaitable);
  co_return ws;
}

// The next message's text; empty when the connection ended instead.
asio::awaitable<std::string> next_text(Ws& ws) {
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec ? std::string() : beast::buffers_to_string(buffer.data());
}

asio::awaitable<void> send_text(Ws& ws, std::string text) {
  co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
}

class RelayTest : public ::testing::Test {
 protected:
  RelayTest() : acceptor(loop, {asio::ip::make_address("127.0.0.1"), 0}), relay({{"pc1", "key-1"}}, nullptr, {}) {
    asio::co_spawn(loop, relay.serve(acceptor), asio::detached);
  }

  void run(asio::awaitable<void> scenario) {
    bool finished = false;
    asio::co_spawn(loop, std::move(scenario), [&](std::exception_ptr failure) {
      finished = true;
      acceptor.close();
      if (failure) std::rethrow_exception(failure);
    });
    loop.run_for(std::chrono::seconds(60));
    ASSERT_TRUE(finished);
  }

  // A phone for pc1 joined to the PC's accepted connection for it.
  asio::awaitable<std::pair<std::unique_ptr<Ws>, std::unique_ptr<Ws>>> join(Ws& main) {
    auto phone = co_await open(port(), "/phone?id=pc1&token=t");
    std::string announcement = co_await next_text(main);
    Json connect = Json::parse(announcement);
    std::string conn = connect["conn"].get<std::string>();
    auto accepted = co_await open(port(), "/pc/accept?id=pc1&key=key-1&conn=" + conn);
    co_await send_text(*phone, "hello");
    std::string passed = co_await next_text(*accepted);
    EXPECT_EQ(passed, "hello");
    co_return std::make_pair(std::move(phone), std::move(accepted));
  }

  // Waits a bounded while for the relay to finish with the connections that just ended.
  asio::awaitable<std::size_t> phones_settled() {
    asio::steady_timer pause(loop);
    for (int i = 0; i < 200 && relay.phones("pc1") > 0; ++i) {
      pause.expires_after(std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::use_awaitable);
    }
    co_return relay.phones("pc1");
  }

  unsigned short port() const { return acceptor.local_endpoint().port(); }

  asio::io_context loop;
  tcp::acceptor acceptor;
  Relay relay;
};

TEST_F(RelayTest, PhonesAreForgottenWhenTheyLeave) {
  std::vector<std::size_t> held;
  auto scenario = [&]() -> asio::awaitable<void> {
    auto main = co_await open(port(), "/pc?id=pc1&key=key-1");
    for (int i = 0; i < 20; ++i) {
      auto pair = co_await join(*main);
      held.push_back(relay.phones("pc1"));
      if (i % 2 == 0)
        co_await pair.first->async_close(beast::websocket::close_code::normal, asio::use_awaitable);
      else
        co_await pair.second->async_close(beast::websocket::close_code::normal, asio::use_awaitable);
      // The relay ends the other side of the pair once it has let the phone go.
      Ws& other = i % 2 == 0 ? *pair.second : *pair.first;
      std::string rest = co_await next_text(other);
      EXPECT_EQ(rest, "");
      held.push_back(relay.phones("pc1"));
    }
  };
  run(scenario());
  ASSERT_EQ(held.size(), 40u);
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i], i % 2 == 0 ? 1u : 0u) << i;
}

TEST_F(RelayTest, PhonesAreForgottenWhenTheirPcGoes) {
  std::size_t before = 0, after = 0;
  auto scenario = [&]() -> asio::awaitable<void> {
    auto main = co_await open(port(), "/pc?id=pc1&key=key-1");
    auto pair = co_await join(*main);
    auto waiting = co_await open(port(), "/phone?id=pc1&token=t");
    std::string announcement = co_await next_text(*main);
    before = relay.phones("pc1");
    co_await main->async_close(beast::websocket::close_code::normal, asio::use_awaitable);
    std::string joined_rest = co_await next_text(*pair.first);
    std::string waiting_rest = co_await next_text(*waiting);
    EXPECT_EQ(joined_rest, "");
    EXPECT_EQ(waiting_rest, "");
    after = co_await phones_settled();
  };
  run(scenario());
  EXPECT_EQ(before, 2u);
  EXPECT_EQ(after, 0u);
}

}  // namespace
}  // namespace velmora::relay
