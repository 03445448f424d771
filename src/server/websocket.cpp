// Serving admitted WebSocket clients: the hello record, the reading loop, the heartbeat, broadcasts.
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/agent.hpp"
#include "screen/stream.hpp"
#include "server/heartbeat.hpp"
#include "server/server.hpp"
#include "tools/base/registry.hpp"
#include "util/failure.hpp"
#include "util/log.hpp"
#include "util/race.hpp"

namespace velmora::server {

namespace asio = boost::asio;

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
  Heartbeat heartbeat(*client);
  ws->on_pong([&heartbeat] { heartbeat.heard(); });

  auto reading = [&]() -> asio::awaitable<void> {
    co_await client->send(hello_record());
    while (auto message = co_await ws->read()) {
      heartbeat.heard();
      if (message->binary) continue;
      Json parsed = json::parse_or_discarded(message->data);
      if (!parsed.is_object()) continue;
      std::exception_ptr failed;
      heartbeat.handling(true);
      try {
        co_await handle(*client, parsed);
      } catch (...) {
        failed = std::current_exception();
      }
      heartbeat.handling(false);
      if (failed) {
        std::string failure = describe_failure(failed);
        log::error("velmora.server", "ws message failed", failure);
        Json record = {{"type", "error"}, {"message", failure}, {"req", parsed.value("req", Json())}};
        co_await client->send(record);
      }
    }
  };

  try {
    if (with_heartbeat) {
      auto listening = reading();
      auto watching = heartbeat.run();
      co_await race(std::move(listening), std::move(watching));
    } else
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
