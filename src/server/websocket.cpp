// Serving admitted WebSocket clients: the hello record, the reading loop, the heartbeat, broadcasts.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "agent/agent.hpp"
#include "screen/stream.hpp"
#include "server/server.hpp"
#include "tools/base/registry.hpp"
#include "util/failure.hpp"
#include "util/log.hpp"

namespace velmora::server {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {
constexpr auto kHeartbeat = std::chrono::milliseconds(25000);
constexpr auto kPongWait = kHeartbeat / 2;

asio::awaitable<void> sleep_until(Clock::time_point when) {
  asio::steady_timer timer(co_await asio::this_coro::executor, when);
  co_await timer.async_wait(asio::use_awaitable);
}

// Pings a client that has been silent for the heartbeat period and ends its connection when no pong
// answers within half of it. Runs until cancelled.
asio::awaitable<void> heartbeat(Client& client, const Clock::time_point& last_heard) {
  while (true) {
    co_await sleep_until(last_heard + kHeartbeat);
    if (Clock::now() - last_heard < kHeartbeat) continue;
    Clock::time_point pinged = Clock::now();
    co_await client.ping();
    co_await sleep_until(pinged + kPongWait);
    if (last_heard < pinged) {
      client.ws().abort();
      co_await sleep_until(Clock::time_point::max());
    }
  }
}
}  // namespace

Json Server::hello_record() {
  Json hello = status_dict();
  hello["type"] = "hello";
  hello["config"] = cfg_.public_view();
  hello["sessions"] = agent_.list_sessions();
  hello["approvals"] = agent_.pending_approvals();
  hello["tools"] = tools::tool_titles();
  return hello;
}

asio::awaitable<void> Server::serve(std::shared_ptr<Connection> ws, bool with_heartbeat) {
  auto executor = co_await asio::this_coro::executor;
  auto client = std::make_shared<Client>(ws, executor);
  clients_.insert(client);
  Clock::time_point last_heard = Clock::now();
  ws->on_pong([&last_heard] { last_heard = Clock::now(); });

  auto reading = [&]() -> asio::awaitable<void> {
    co_await client->send(hello_record());
    while (auto message = co_await ws->read()) {
      last_heard = Clock::now();
      if (message->binary) continue;
      Json parsed = json::parse_or_discarded(message->data);
      if (!parsed.is_object()) continue;
      std::exception_ptr failed;
      try {
        co_await handle(*client, parsed);
      } catch (...) {
        failed = std::current_exception();
      }
      if (failed) {
        std::string failure = describe_failure(failed);
        log::error("velmora.server", "ws message failed", failure);
        Json record = {{"type", "error"}, {"message", failure}, {"req", parsed.value("req", Json())}};
        co_await client->send(record);
      }
    }
  };

  try {
    if (with_heartbeat)
      co_await (reading() || heartbeat(*client, last_heard));
    else
      co_await reading();
  } catch (const std::exception&) {
    // A broken connection, a missed heartbeat or a send that failed: the clean-up below follows.
  }
  ws->on_pong({});
  if (client->screen) client->screen->stop();
  clients_.erase(client);
  ws->abort();
}

asio::awaitable<void> Server::broadcast(Json message) {
  std::vector<std::shared_ptr<Client>> snapshot(clients_.begin(), clients_.end());
  for (auto& client : snapshot) {
    try {
      co_await client->send(message);
    } catch (const std::exception&) {
      // Its own reading loop ends the connection; here it only leaves the set.
      clients_.erase(client);
    }
  }
}

}  // namespace velmora::server
