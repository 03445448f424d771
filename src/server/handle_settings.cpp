// The handlers of the settings: reading and changing them, the providers' models and test, the tokens,
// autostart.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/agent.hpp"
#include "platform/install.hpp"
#include "providers/provider.hpp"
#include "server/dispatch.hpp"
#include "util/failure.hpp"
#include "util/race.hpp"

namespace velmora::server {

namespace asio = boost::asio;

namespace {
constexpr auto PROVIDER_TEST_LIMIT = std::chrono::seconds(90);

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}
}  // namespace

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::ConfigGet&) {
  Json answer = {{"type", "config"}, {"config", x.cfg.public_view()}};
  co_await x.reply(std::move(answer));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::ConfigSet& message) {
  int port_before = x.cfg.port();
  const std::string host_before = x.cfg.host();
  const Json& patch = message.patch;
  if (!patch.is_null() && !patch.is_object() && json::truthy(patch))
    throw config::ConfigError("patch должен быть объектом");
  x.cfg.update(patch.is_object() ? patch : Json::object());
  std::string note = x.cfg.port() != port_before ? "Порт изменится после перезапуска программы." : "";
  // The listener follows its host at once. A host it cannot take is set back, so the next start listens
  // too; only a port that another listener holds (Windows keeps it for the open connections) waits for
  // the restart.
  if (x.cfg.host() != host_before) {
    std::string failure;
    bool port_held = false;
    try {
      co_await x.server.move_listener(x.cfg.host());
    } catch (const boost::system::system_error& e) {
      failure = failure_message(e);
      port_held = e.code() == asio::error::address_in_use;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (port_held) {
      note = "Адрес прослушивания изменится после перезапуска программы.";
    } else if (!failure.empty()) {
      x.cfg.update({{"server", {{"host", host_before}}}});
      note = failure + ". Адрес прослушивания остался прежним.";
    }
  }
  Json update = {{"type", "config"}, {"config", x.cfg.public_view()}, {"note", note}};
  co_await x.server.broadcast(std::move(update));
  co_await x.server.broadcast(x.server.status_dict());
  co_await x.server.apply_access();
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::ModelsList& message) {
  Json answer = {{"type", "models"}, {"provider", message.provider}};
  try {
    answer["models"] = co_await x.agent.list_models(message.provider);
  } catch (const providers::ProviderError& e) {
    answer["models"] = Json::array();
    answer["error"] = e.what();
  }
  co_await x.reply(std::move(answer));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::ProviderTest& message) {
  Json answer = {{"type", "provider.test"}, {"provider", message.provider}, {"ok", false}, {"text", ""}};
  std::string text;
  auto test = [&]() -> asio::awaitable<void> { text = co_await x.agent.test_provider(message.provider); };
  try {
    auto testing = test();
    auto limit = sleep_for(PROVIDER_TEST_LIMIT);
    if (co_await race(std::move(testing), std::move(limit)) == 0) {
      answer["ok"] = true;
      answer["text"] = text;
    }
  } catch (const std::exception& e) {
    answer["text"] = e.what();
  }
  co_await x.reply(std::move(answer));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::TokenRegenerate&) {
  std::string token = x.cfg.regenerate_token();
  if (relay(x)) relay(x)->token_changed();
  Json answer = {{"type", "token"}, {"token", token}};
  co_await x.reply(std::move(answer));
  co_await x.server.broadcast(x.server.status_dict());
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::McpTokenRegenerate&) {
  std::string token = x.cfg.regenerate_mcp_token();
  mcp(x).end_sessions();
  Json answer = {{"type", "mcp.token"}, {"token", token}};
  co_await x.reply(std::move(answer));
  Json update = {{"type", "config"}, {"config", x.cfg.public_view()}};
  co_await x.server.broadcast(std::move(update));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::Autostart& message) {
  platform::set_autostart(message.enabled);
  x.cfg.update({{"ui", {{"autostart", message.enabled}}}});
  Json update = {{"type", "config"}, {"config", x.cfg.public_view()}};
  co_await x.server.broadcast(std::move(update));
}

}  // namespace velmora::server
