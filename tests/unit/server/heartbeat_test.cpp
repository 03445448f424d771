// The heartbeat against a scripted connection, on short periods.
#include "server/heartbeat.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>

namespace velmora::server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Counts pings, answers them with a pong when told to, and records an abort.
class ScriptedConnection : public net::MessageConnection {
 public:
  explicit ScriptedConnection(asio::io_context& loop) : loop_(loop) {}

  asio::awaitable<std::optional<net::WireMessage>> read() override { co_return std::nullopt; }
  asio::awaitable<void> write_text(std::string_view) override { co_return; }
  asio::awaitable<void> write_binary(std::string_view) override { co_return; }
  asio::awaitable<void> ping() override {
    ++pings;
    // A ping is counted whether or not it is answered; the answer is posted, so it arrives after
    // ping() has gone on.
    if (answers && pong_) asio::post(loop_, pong_);
    co_return;
  }
  asio::awaitable<void> close() override { co_return; }
  // Only sets the flag: writes and pings here complete at once, so there is nothing in flight to
  // wake.
  void abort() override { aborted = true; }
  void on_pong(std::function<void()> callback) override { pong_ = std::move(callback); }

  bool answers = true;
  int pings = 0;
  bool aborted = false;

 private:
  asio::io_context& loop_;
  std::function<void()> pong_;
};

class HeartbeatTest : public ::testing::Test {
 protected:
  static constexpr auto PERIOD = 40ms;

  void SetUp() override {
    // Set before the heartbeat starts, because ping() sends no pong while the callback is empty.
    connection->on_pong([this] { heartbeat.heard(); });
    asio::co_spawn(loop, heartbeat.run(), asio::detached);
  }
  // No handler of the heartbeat runs after this, while the fixture's members are being destroyed.
  void TearDown() override { loop.stop(); }

  // Runs the loop until `done` holds or `limit` passes; whether it held.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) loop.run_for(5ms);
    return done();
  }
  void run_for(std::chrono::milliseconds time) { loop.run_for(time); }

  // The order of these members matters: the connection needs the loop, the client needs both, and
  // the heartbeat needs the client.
  asio::io_context loop;
  std::shared_ptr<ScriptedConnection> connection = std::make_shared<ScriptedConnection>(loop);
  Client client{connection, loop.get_executor()};
  Heartbeat heartbeat{client, PERIOD};
};

TEST_F(HeartbeatTest, AClientThatAnswersStaysConnected) {
  // Waits for a number of pings rather than a fixed time, so a slow machine only takes longer, up
  // to 10 s.
  EXPECT_TRUE(run_until([&] { return connection->pings >= 4; }, 10s));
  EXPECT_FALSE(connection->aborted);
}

TEST_F(HeartbeatTest, AClientThatStopsAnsweringIsDropped) {
  // Some answered pings come first, so that the abort below follows from the change to silence.
  EXPECT_TRUE(run_until([&] { return connection->pings >= 2; }, 10s));
  connection->answers = false;
  EXPECT_TRUE(run_until([&] { return connection->aborted; }, 10s));
}

TEST_F(HeartbeatTest, SilenceWhileAMessageIsHandledDoesNotCount) {
  connection->answers = false;
  // The loop has not run since SetUp, so the mark is in place before the heartbeat takes its first
  // step.
  heartbeat.handling(true);
  // Ten periods, 400 ms: the pause holds back even the pings, not just the drop.
  run_for(PERIOD * 10);
  EXPECT_EQ(connection->pings, 0);
  EXPECT_FALSE(connection->aborted);
  heartbeat.handling(false);
  EXPECT_TRUE(run_until([&] { return connection->aborted; }, 10s));  // listening again, and still silent
}

}  // namespace
}  // namespace velmora::server
