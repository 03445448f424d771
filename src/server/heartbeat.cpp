#include "server/heartbeat.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::server {

namespace asio = boost::asio;

namespace {
asio::awaitable<void> sleep_until(Heartbeat::Clock::time_point when) {
  asio::steady_timer timer(co_await asio::this_coro::executor, when);
  co_await timer.async_wait(asio::use_awaitable);
}
}  // namespace

Heartbeat::Heartbeat(Client& client, Clock::duration period)
    : client_(client), period_(period), last_heard_(Clock::now()) {}

void Heartbeat::heard() { last_heard_ = Clock::now(); }

void Heartbeat::handling(bool busy) {
  busy_ = busy;
  if (!busy) last_heard_ = Clock::now();  // the client could not be heard meanwhile
}

asio::awaitable<void> Heartbeat::run() {
  while (true) {
    if (busy_) {
      co_await sleep_until(Clock::now() + period_);
      continue;
    }
    co_await sleep_until(last_heard_ + period_);
    if (busy_ || Clock::now() - last_heard_ < period_) continue;
    const Clock::time_point pinged = Clock::now();
    client_.ping();  // goes out beside the queue; a write that never ends means no pong
    co_await sleep_until(pinged + period_ / 2);
    if (last_heard_ < pinged && !busy_) {
      client_.drop("no pong within " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(period_ / 2).count()) + " ms");
      co_await sleep_until(Clock::time_point::max());
    }
  }
}

}  // namespace velmora::server
