// The dispatcher of client messages: what each type reads, calls, answers and broadcasts.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/agent.hpp"
#include "platform/install.hpp"
#include "providers/provider.hpp"
#include "runtime/executor.hpp"
#include "screen/stream.hpp"
#include "server/server.hpp"
#include "util/env.hpp"
#include "util/files.hpp"
#include "util/race.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace velmora::server {

namespace asio = boost::asio;

namespace {
constexpr auto kProviderTestLimit = std::chrono::seconds(90);

// A field read as text: texts as they are, other values in a readable form, `fallback` when absent.
std::string text_field(const Json& message, const char* key, const std::string& fallback = "") {
  auto it = message.find(key);
  if (it == message.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
  return json::spaced(*it);
}

bool flag_field(const Json& message, const char* key) { return json::truthy(message.value(key, Json())); }

// The reply rule: the request's "req", when present and not null, as the last key.
Json reply(Json answer, const Json& req) {
  if (!req.is_null()) answer["req"] = req;
  return answer;
}

// Sends one screen frame to a client that may have gone; its send keeps it alive until done.
asio::awaitable<void> send_frame(std::weak_ptr<Client> weak, std::string frame) {
  auto client = weak.lock();
  if (!client) throw std::runtime_error("connection closed");
  co_await client->send_bytes(frame);
}

// How an MCP client reaches this program: the command line of the bridge (with the data folder when
// it is not the usual one) and the address of the HTTP transport.
Json mcp_connection_facts(int port) {
  Json env = Json::object();
  if (auto home = get_env_nonempty("VELMORA_HOME")) env["VELMORA_HOME"] = *home;
  return {{"type", "mcp"},
          {"command", path_text(platform::executable_path())},
          {"args", Json::array({"--mcp"})},
          {"env", std::move(env)},
          {"url", "http://127.0.0.1:" + std::to_string(port) + "/mcp"}};
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}
}  // namespace

asio::awaitable<void> Server::handle(Client& client, const Json& message) {
  const Json type_value = message.value("type", Json());
  const std::string type = type_value.is_string() ? type_value.get<std::string>() : "";
  const Json req = message.value("req", Json());
  auto sessions_message = [&] { return Json{{"type", "sessions"}, {"list", agent_.list_sessions()}}; };

  if (type == "hello") {
    std::string name = text_field(message, "name");
    client.name = name.empty() ? "client" : text::head(name, 60);
  } else if (type == "chat") {
    std::string sid = text_field(message, "session");
    Json images = message.value("images", Json());
    std::string accepted, refusal;
    try {
      accepted = agent_.submit(sid, text_field(message, "text"), images.is_array() ? images : Json::array())->id;
    } catch (const agent::SubmitRefused& refused) {
      refusal = refused.what();
    }
    if (!refusal.empty()) {
      Json refused_reply = reply({{"type", "error"}, {"message", refusal}}, req);
      co_await client.send(std::move(refused_reply));
      co_return;
    }
    Json answer = reply({{"type", "chat.accepted"}, {"session", accepted}}, req);
    co_await client.send(std::move(answer));
    co_await broadcast(sessions_message());
  } else if (type == "stop") {
    agent_.stop(text_field(message, "session"));
  } else if (type == "approve") {
    bool ok = agent_.resolve_approval(text_field(message, "id"), flag_field(message, "allow"));
    Json answer = reply({{"type", "approve.result"}, {"ok", ok}}, req);
    co_await client.send(std::move(answer));
  } else if (type == "sessions.list") {
    co_await client.send(reply(sessions_message(), req));
  } else if (type == "session.new") {
    std::string sid = agent_.new_session()->id;
    Json answer = reply({{"type", "session.created"}, {"session", sid}}, req);
    co_await client.send(std::move(answer));
    co_await broadcast(sessions_message());
  } else if (type == "session.history") {
    Json history = {{"type", "history"}};
    Json view = agent_.history_events(text_field(message, "session"));
    for (auto& [key, value] : view.items()) history[key] = std::move(value);
    co_await client.send(reply(std::move(history), req));
  } else if (type == "session.delete") {
    agent_.delete_session(text_field(message, "session"));
    co_await broadcast(sessions_message());
  } else if (type == "session.rename") {
    if (auto session = agent_.find_session(text_field(message, "session"))) {
      session->title = text::head(text::trim(text::without_controls(text_field(message, "title"))), 80);
      co_await agent_.save(session);
      co_await broadcast(sessions_message());
    }
  } else if (type == "screen.start") {
    if (!client.screen) {
      client.screen = std::make_unique<screen::ScreenStream>(
          [weak = client.weak_from_this()](std::string_view frame) { return send_frame(weak, std::string(frame)); },
          screen::StreamValues::from_message(message, true));
    } else {
      client.screen->update(screen::StreamValues::from_message(message, false));
    }
    client.screen->start(co_await asio::this_coro::executor);
  } else if (type == "screen.stop") {
    if (client.screen) client.screen->stop();
  } else if (type == "input") {
    co_await screen::handle_input(message);
  } else if (type == "quick") {
    co_await quick(client, message, req);
  } else if (type == "config.get") {
    Json answer = reply({{"type", "config"}, {"config", cfg_.public_view()}}, req);
    co_await client.send(std::move(answer));
  } else if (type == "config.set") {
    int port_before = cfg_.port();
    Json patch = message.value("patch", Json());
    if (!patch.is_null() && !patch.is_object() && json::truthy(patch))
      throw config::ConfigError("patch должен быть объектом");
    cfg_.update(patch.is_object() ? patch : Json::object());
    std::string note = cfg_.port() != port_before ? "Порт изменится после перезапуска программы." : "";
    Json config_update = {{"type", "config"}, {"config", cfg_.public_view()}, {"note", note}};
    co_await broadcast(std::move(config_update));
    co_await broadcast(status_dict());
    co_await apply_access();
  } else if (type == "models.list") {
    std::string pid = text_field(message, "provider");
    Json answer = {{"type", "models"}, {"provider", pid}};
    try {
      answer["models"] = co_await agent_.list_models(pid);
    } catch (const providers::ProviderError& e) {
      answer["models"] = Json::array();
      answer["error"] = e.what();
    }
    co_await client.send(reply(std::move(answer), req));
  } else if (type == "provider.test") {
    std::string pid = text_field(message, "provider");
    Json answer = {{"type", "provider.test"}, {"provider", pid}, {"ok", false}, {"text", ""}};
    std::string text;
    auto test = [&]() -> asio::awaitable<void> { text = co_await agent_.test_provider(pid); };
    try {
      auto testing = test();
      auto limit = sleep_for(kProviderTestLimit);
      if (co_await race(std::move(testing), std::move(limit)) == 0) {
        answer["ok"] = true;
        answer["text"] = text;
      }
    } catch (const std::exception& e) {
      answer["text"] = e.what();
    }
    co_await client.send(reply(std::move(answer), req));
  } else if (type == "token.regenerate") {
    std::string token = cfg_.regenerate_token();
    if (relay_) relay_->token_changed();
    Json answer = reply({{"type", "token"}, {"token", token}}, req);
    co_await client.send(std::move(answer));
    co_await broadcast(status_dict());
  } else if (type == "mcp.token.regenerate") {
    std::string token = cfg_.regenerate_mcp_token();
    mcp_->end_sessions();
    Json answer = reply({{"type", "mcp.token"}, {"token", token}}, req);
    co_await client.send(std::move(answer));
    Json config_update = {{"type", "config"}, {"config", cfg_.public_view()}};
    co_await broadcast(std::move(config_update));
  } else if (type == "status") {
    co_await client.send(reply(status_dict(), req));
  } else if (type == "tunnel.start") {
    co_await tunnel_start();
  } else if (type == "tunnel.stop") {
    co_await tunnel_stop();
  } else if (type == "pair") {
    PairingFacts facts = pairing_facts();
    Json texts = {{"type", "pair"}, {"app", pairing_payload(facts, "app")}, {"web", pairing_payload(facts, "web")}};
    if (facts.relay) texts["relay"] = pairing_payload(facts, "relay");
    Json answer = reply(std::move(texts), req);
    co_await client.send(std::move(answer));
  } else if (type == "firewall.allow") {
    int port = cfg_.port();
    bool ok = co_await offload([port] { return platform::allow_firewall(port); });
    Json answer = reply({{"type", "firewall"}, {"ok", ok}}, req);
    co_await client.send(std::move(answer));
    co_await broadcast(status_dict());
  } else if (type == "autostart") {
    bool enabled = flag_field(message, "enabled");
    platform::set_autostart(enabled);
    cfg_.update({{"ui", {{"autostart", enabled}}}});
    Json refused_reply0 = {{"type", "config"}, {"config", cfg_.public_view()}};
    co_await broadcast(std::move(refused_reply0));
  } else if (type == "open_window") {
    if (window_opener) window_opener();
  } else if (type == "mcp.info") {
    Json answer = reply(mcp_connection_facts(cfg_.port()), req);
    co_await client.send(std::move(answer));
  } else if (type == "ping") {
    Json refused_reply1 = reply({{"type", "pong"}, {"t", now_seconds()}}, req);
    co_await client.send(std::move(refused_reply1));
  } else {
    std::string shown = type_value.is_string() ? type : type_value.is_null() ? "None" : json::spaced(type_value);
    Json refused_reply2 = reply({{"type", "error"}, {"message", "неизвестный тип сообщения: " + shown}}, req);
    co_await client.send(std::move(refused_reply2));
  }
}

}  // namespace velmora::server
