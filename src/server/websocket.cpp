// Serving admitted WebSocket clients: the hello record, the reading loop, the heartbeat, broadcasts.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/agent.hpp"
#include "platform/program.hpp"
#include "runtime/executor.hpp"
#include "screen/stream.hpp"
#include "server/connection_tasks.hpp"
#include "server/dispatch.hpp"
#include "server/heartbeat.hpp"
#include "server/server.hpp"
#include "tools/base/registry.hpp"
#include "util/log.hpp"
#include "util/race.hpp"
#include "util/time.hpp"

namespace velmora::server {

namespace asio = boost::asio;

Json Server::hello_record() {
  Json hello = status_dict();
  hello["type"] = "hello";
  hello["control"] = agent_.control().state();
  hello["config"] = cfg_.public_view();
  hello["sessions"] = agent_.list_sessions();
  hello["approvals"] = agent_.pending_approvals();
  hello["tools"] = tools::tool_titles();
  return hello;
}

Json Server::control_message() {
  Json message = {{"type", "control"}};
  Json state = agent_.control().state();
  for (auto& [key, value] : state.items()) message[key] = std::move(value);
  return message;
}

namespace {
// Two tasks side by side until either ends.
asio::awaitable<void> either(asio::awaitable<void> first, asio::awaitable<void> second) {
  co_await race(std::move(first), std::move(second));
}
}  // namespace

asio::awaitable<void> Server::serve(std::shared_ptr<net::MessageConnection> ws, ClientOrigin origin, bool with_heartbeat) {
  auto executor = co_await asio::this_coro::executor;
  auto client = std::make_shared<Client>(ws, executor, Client::DEFAULT_LIMITS, std::move(origin));
  clients_.insert(client);
  clients_changed(executor);
  Heartbeat heartbeat(*client);
  ws->on_pong([&heartbeat] { heartbeat.heard(); });

  ConnectionTasks tasks(executor);
  auto reading = [&]() -> asio::awaitable<void> {
    while (auto message = co_await ws->read()) {
      heartbeat.heard();
      if (message->binary) continue;
      Json parsed = json::parse_or_discarded(message->data);
      if (!parsed.is_object()) continue;
      // The web client's keep-alive pings are no activity of the person using it.
      if (parsed.value("type", Json()) != "ping") client->last_active = now_seconds();
      // A slow handler runs beside the reading, so that the client's next message is read at once.
      const Route route = Handlers::route_of(parsed);
      if (route.task) {
        tasks.spawn(Handlers::dispatch(*this, client, std::move(parsed), route));
        continue;
      }
      heartbeat.handling(true);
      co_await Handlers::dispatch(*this, client, std::move(parsed), route);
      heartbeat.handling(false);
    }
  };

  try {
    // Queued at once, before any broadcast can come between.
    Json hello = hello_record();
    co_await client->send(hello);
    // The connection ends with whichever task ends first: the reading loop (a close or a broken
    // connection), the writer (a broken connection or a drop) or the heartbeat (no pong).
    auto listening = reading();
    auto writing = client->write_queued();
    if (with_heartbeat) {
      auto watching = heartbeat.run();
      auto writing_and_watching = either(std::move(writing), std::move(watching));
      co_await race(std::move(listening), std::move(writing_and_watching));
    } else {
      co_await race(std::move(listening), std::move(writing));
    }
  } catch (const std::exception&) {
    // A broken connection or a send that failed: the clean-up below follows.
  }
  if (!client->drop_reason().empty())
    log::warning("velmora.server", "client " + client->name + " dropped: " + client->drop_reason());
  ws->on_pong({});
  clients_.erase(client);
  // A hold that no connection keeps any more would strand the agent.
  agent_.control().holder_gone(client.get());
  clients_changed(executor);
  ws->abort();
  co_await tasks.end_and_wait();
  // Its live screen ends with it, and is waited for: no capture, send or wait of the frame loop may
  // complete after the connection's state is gone.
  if (client->screen) co_await client->screen->stop_and_wait();
  release_memory_soon(executor);
}

void Server::release_memory_soon(asio::any_io_executor executor) {
  if (memory_release_due_) return;
  memory_release_due_ = true;
  asio::co_spawn(executor, release_memory_later(), asio::detached);
}

asio::awaitable<void> Server::release_memory_later() {
  // Once a burst of connections is over: clients that come and go meanwhile share this one release.
  asio::steady_timer pause(co_await asio::this_coro::executor, MEMORY_RELEASE_PAUSE);
  co_await pause.async_wait(asio::use_awaitable);
  memory_release_due_ = false;
  co_await offload([] { platform::release_free_memory(); });  // a walk of the whole heap: off the loop
}

asio::awaitable<void> Server::broadcast(Json message) {
  queue_for_all(message);
  co_return;
}

void Server::queue_for_all(const Json& message) {
  // Written once and queued for everyone: no client waits for another, and one that cannot keep up
  // is dropped by its own queue. Queuing never touches the set, so it is walked as it is.
  auto text = std::make_shared<const std::string>(json::compact(message));
  for (const auto& client : clients_) client->queue(text);
}

}  // namespace velmora::server
