// A client's outgoing queue and its writer against a connection whose writes the test holds up, on
// small limits and short times.
#include "server/client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>

#include "server/heartbeat.hpp"

namespace velmora::server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Records what is written. While `stalled`, writes wait like those to a reader that stopped reading;
// a ping waits for the write in flight, as Beast's does, then is answered with a pong.
class StallingConnection : public net::MessageConnection {
 public:
  explicit StallingConnection(asio::io_context& loop) : loop_(loop), gate_(loop) {
    // With the latest possible expiry the timer serves as a condition variable: waiters resume
    // when release() or abort() cancels it, not because time has passed.
    gate_.expires_at(asio::steady_timer::time_point::max());
  }

  asio::awaitable<std::optional<net::WireMessage>> read() override { co_return std::nullopt; }
  asio::awaitable<void> write_text(std::string_view text) override { co_await write(false, text); }
  asio::awaitable<void> write_binary(std::string_view bytes) override { co_await write(true, bytes); }
  asio::awaitable<void> ping() override {
    // The wait is on a write in flight, not on `stalled`: with nothing being written, a ping goes
    // through even while `stalled` is set.
    co_await wait_while([this] { return writing_; });
    // An abort also ends the wait, so the flag is checked before the ping is counted or answered.
    if (aborted) throw std::runtime_error("aborted");
    ++pings;
    // Posted rather than called, so the callback runs later from the loop and not inside ping().
    if (pong_) asio::post(loop_, pong_);
  }
  asio::awaitable<void> close() override { co_return; }
  void abort() override {
    aborted = true;
    // The cancel only wakes the waiters. The flag set before it is what lets wait_while leave its
    // loop; without it they would wait again.
    gate_.cancel();
  }
  void on_pong(std::function<void()> callback) override { pong_ = std::move(callback); }

  void release() {
    stalled = false;
    gate_.cancel();
  }

  bool stalled = false;
  bool aborted = false;
  int pings = 0;
  std::vector<net::WireMessage> written;

 private:
  asio::awaitable<void> write(bool binary, std::string_view data) {
    // Set before the wait, so that a ping started during the stall sees a write in flight and
    // holds back.
    writing_ = true;
    co_await wait_while([this] { return stalled; });
    // Cleared before the abort check, so that the flag does not stay set when the write ends by
    // throwing.
    writing_ = false;
    if (aborted) throw std::runtime_error("aborted");
    written.push_back({binary, std::string(data)});
  }
  asio::awaitable<void> wait_while(std::function<bool()> held) {
    // One cancel wakes writes and pings alike, so each waiter tests its own condition again and
    // goes back to waiting if that still holds.
    while (held() && !aborted) {
      boost::system::error_code ec;
      // A cancelled wait completes with an error. Taking it into `ec` keeps co_await from
      // throwing, which would end the write or ping instead of letting the loop look again.
      co_await gate_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  asio::io_context& loop_;
  asio::steady_timer gate_;
  bool writing_ = false;
  std::function<void()> pong_;
};

constexpr Client::Limits SMALL{.messages = 3, .bytes = 100, .write_time = 50ms, .slowest_reader = 1 << 30};

class ClientTest : public ::testing::Test {
 protected:
  void start_writer() {
    // The client and the flag are parameters, not captures: the lambda object is gone after this
    // statement, while parameters live in the coroutine frame. The shared_ptr there keeps the
    // client alive as long as the writer runs.
    asio::co_spawn(loop, [](std::shared_ptr<Client> c, bool* ended) -> asio::awaitable<void> {
      // The flag below is set only if this returns normally; an exception would be discarded by
      // `detached` and leave it false.
      co_await c->write_queued();
      *ended = true;
    }(client, &writer_ended), asio::detached);
  }
  // Runs the loop in slices of 5 ms until `done` holds or `limit` passes. With a condition that is
  // never true it is a plain delay during which the loop works.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // On a stopped loop run_for returns at once, so without the restart anything spawned later
      // would never run.
      if (loop.stopped()) loop.restart();  // it stops whenever it runs out of work
      loop.run_for(5ms);
    }
    // Asked once more, so a condition met in the last slice still counts.
    return done();
  }
  std::shared_ptr<const std::string> text(std::string value) { return std::make_shared<const std::string>(value); }
  std::vector<std::string> written_texts() {
    std::vector<std::string> texts;
    for (auto& message : connection->written) texts.push_back(message.data);
    return texts;
  }

  // Declared before the connection and the client, which are built from it and destroyed before
  // it.
  asio::io_context loop;
  std::shared_ptr<StallingConnection> connection = std::make_shared<StallingConnection>(loop);
  std::shared_ptr<Client> client = std::make_shared<Client>(connection, loop.get_executor(), SMALL);
  bool writer_ended = false;
};

TEST_F(ClientTest, MessagesGoOutWholeAndInTheOrderQueued) {
  connection->stalled = true;
  start_writer();
  const Json first = {{"type", "a"}};  // outlives the send, which runs on the loop
  bool queued = false;
  // The handler runs when send() completes. The connection is still stalled then, so completion
  // means the message was queued, not written.
  asio::co_spawn(loop, client->send(first), [&](std::exception_ptr e) { queued = !e; });
  // Waiting here fixes the order: "b" and "c" are queued only once the first message has been
  // taken.
  EXPECT_TRUE(run_until([&] { return queued; }));
  EXPECT_TRUE(client->queue(text("b")));
  EXPECT_TRUE(client->queue(text("c")));
  // Gives the writer time to write too early if it were going to; 20 ms stays below the 50 ms
  // write limit of SMALL.
  run_until([] { return false; }, 20ms);
  EXPECT_TRUE(connection->written.empty());
  connection->release();
  EXPECT_TRUE(run_until([&] { return connection->written.size() == 3; }));
  EXPECT_EQ(written_texts(), (std::vector<std::string>{R"({"type":"a"})", "b", "c"}));
  // With the queue drained the writer stays and waits for more.
  EXPECT_FALSE(writer_ended);
}

TEST_F(ClientTest, AClientThatStopsReadingIsDroppedWhenItsQueueIsFull) {
  // Table: what is queued behind a stalled write, and whether the last one drops the client.
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    bool dropped;
  };
  // Three messages of 10 bytes fit 3 messages and 100 bytes; a fourth breaks the count. Two of 60
  // make 120 bytes, over the cap. A single one of 500 is accepted although it exceeds the cap by
  // itself.
  const std::vector<Case> cases = {
      {"within both caps", {10, 10, 10}, false},
      {"one message over the count", {10, 10, 10, 10}, true},
      {"bytes over the cap", {60, 60}, true},
      {"one large message alone", {500}, false},
  };
  for (const Case& c : cases) {
    // These locals hide the fixture's members: a dropped client takes nothing more, so each case
    // needs its own. The write limit of 1 h leaves the full queue as the cause of a drop.
    asio::io_context loop;
    auto connection = std::make_shared<StallingConnection>(loop);
    connection->stalled = true;
    auto client = std::make_shared<Client>(connection, loop.get_executor(),
                                           Client::Limits{.messages = 3, .bytes = 100, .write_time = 1h, .slowest_reader = 1 << 30});
    // The writer starts only when the loop runs, so the whole case is queued before anything can
    // leave the queue and the sums are exact.
    asio::co_spawn(loop, client->write_queued(), asio::detached);
    bool accepted = true;
    // Keeps the last answer only, which is enough because in each dropping case it is the last
    // message that goes over a cap.
    for (std::size_t size : c.sizes) accepted = client->queue(std::make_shared<const std::string>(size, 'x'));
    loop.run_for(20ms);
    EXPECT_EQ(!accepted, c.dropped) << c.name;
    EXPECT_EQ(connection->aborted, c.dropped) << c.name;
    EXPECT_EQ(client->drop_reason().starts_with("outgoing queue full"), c.dropped) << c.name;
  }
}

TEST_F(ClientTest, AWriteThatDoesNotFinishInTimeDropsTheClient) {
  connection->stalled = true;
  start_writer();
  EXPECT_TRUE(client->queue(text("stuck")));
  // The stall is never released, so the writer ends through the 50 ms limit.
  EXPECT_TRUE(run_until([&] { return writer_ended; }));
  EXPECT_TRUE(connection->aborted);
  EXPECT_TRUE(client->drop_reason().find("not written within") != std::string::npos) << client->drop_reason();
  // Nothing more is taken once the connection has ended.
  EXPECT_FALSE(client->queue(text("late")));
  bool refused = false;
  const Json late = {{"type", "late"}};
  // A refused send() reports through its exception, where queue() returns false.
  asio::co_spawn(loop, client->send(late), [&](std::exception_ptr e) { refused = e != nullptr; });
  EXPECT_TRUE(run_until([&] { return refused; }));
}

TEST_F(ClientTest, AFrameIsSentOnlyOnceTheOneBeforeItHasGone) {
  connection->stalled = true;
  start_writer();
  bool sent = false;
  // Unlike send(), send_bytes() completes only after its frame has been written, so `sent` must
  // stay false during the stall.
  asio::co_spawn(loop, client->send_bytes("frame"), [&](std::exception_ptr e) { sent = !e; });
  run_until([] { return false; }, 20ms);
  EXPECT_FALSE(sent);
  connection->release();
  EXPECT_TRUE(run_until([&] { return sent; }));
  ASSERT_EQ(connection->written.size(), 1u);
  EXPECT_TRUE(connection->written[0].binary);
}

TEST_F(ClientTest, AFrameWaitingWhenTheConnectionEndsFails) {
  connection->stalled = true;
  start_writer();
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(loop, client->send_bytes("frame"), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  // Lets the frame reach the stalled write, so that the abort hits it in flight.
  run_until([] { return false; }, 10ms);
  // Called on the connection and not through the client, so the client has no drop reason to
  // record.
  connection->abort();  // the peer went away
  EXPECT_TRUE(run_until([&] { return done; }));
  EXPECT_TRUE(failure);
  EXPECT_TRUE(writer_ended);
  EXPECT_TRUE(client->drop_reason().empty());  // a broken connection is no drop
}

TEST_F(ClientTest, TheHeartbeatIsNotHeldUpByAStuckWriteAndEndsTheConnection) {
  auto patient = std::make_shared<Client>(connection, loop.get_executor());  // default write limit: 30 s
  Heartbeat heartbeat(*patient, 40ms);
  connection->on_pong([&] { heartbeat.heard(); });
  asio::co_spawn(loop, heartbeat.run(), asio::detached);
  asio::co_spawn(loop, patient->write_queued(), asio::detached);
  EXPECT_TRUE(run_until([&] { return connection->pings >= 2; }));  // answered while nothing is written

  // No write is in flight yet, so pings still pass; they begin to wait once the message queued
  // next enters the stalled write.
  connection->stalled = true;
  patient->queue(text("never read"));
  // run_until gives up after 10 s, well before the 30 s write limit, so the abort has to come from
  // the heartbeat.
  EXPECT_TRUE(run_until([&] { return connection->aborted; }));
  loop.stop();
}

}  // namespace
}  // namespace velmora::server
