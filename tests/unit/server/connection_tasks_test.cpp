// The tasks of a connection end with it, and its end waits for them.
#include "server/connection_tasks.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Waits `time`, then counts itself finished; counts itself ended however it ends.
asio::awaitable<void> wait_then_count(std::chrono::milliseconds time, int& finished, int& ended) {
  struct Count {
    int& ended;
    // A destructor counts the end on a normal return and also when the cancelled wait throws.
    ~Count() { ++ended; }
  } count{ended};
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  // Cancelling makes this throw, which skips the count of finished tasks.
  co_await timer.async_wait(asio::use_awaitable);
  ++finished;
}

TEST(ConnectionTasks, EndCancelsTheRunningAndWaitsForThem) {
  asio::io_context loop;
  ConnectionTasks tasks(loop.get_executor());
  int finished = 0, ended = 0;
  bool waited = false;
  tasks.spawn(wait_then_count(1ms, finished, ended));
  tasks.spawn(wait_then_count(1h, finished, ended));
  tasks.spawn(wait_then_count(1h, finished, ended));
  // Long enough for the 1 ms task to finish, while the two of 1 h are still waiting.
  loop.run_for(50ms);
  EXPECT_EQ(finished, 1);
  asio::co_spawn(loop, [&]() -> asio::awaitable<void> {
    co_await tasks.end_and_wait();
    // Compared at the moment end_and_wait() returns: a task that ended only later would leave this
    // false.
    waited = ended == 3;
  }, asio::detached);
  loop.run_for(1s);
  EXPECT_TRUE(waited);
  // The two cancelled tasks ended without finishing.
  EXPECT_EQ(finished, 1);
}

TEST(ConnectionTasks, EndWithoutTasksReturnsAtOnce) {
  asio::io_context loop;
  ConnectionTasks tasks(loop.get_executor());
  bool waited = false;
  asio::co_spawn(loop, [&]() -> asio::awaitable<void> {
    // With nothing spawned no task will ever report its end, so the wait must not depend on one.
    co_await tasks.end_and_wait();
    waited = true;
  }, asio::detached);
  loop.run_for(100ms);
  EXPECT_TRUE(waited);
}

}  // namespace
}  // namespace velmora::server
