// The handlers of the program's reach: status, the quick tunnel, pairing, the firewall rule, the window,
// MCP's connection facts, ping.
#include "platform/install.hpp"
#include "runtime/executor.hpp"
#include "server/dispatch.hpp"
#include "util/env.hpp"
#include "util/files.hpp"
#include "util/time.hpp"

namespace velmora::server {

namespace asio = boost::asio;

namespace {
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
}  // namespace

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::Status&) { co_await x.reply(x.server.status_dict()); }

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::TunnelStart&) { co_await x.server.tunnel_start(); }

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::TunnelStop&) { co_await x.server.tunnel_stop(); }

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::Pair&) {
  PairingFacts facts = x.server.pairing_facts();
  Json texts = {{"type", "pair"}};
  if (auto app = pairing_payload(facts, "app")) texts["app"] = *app;
  if (auto web = pairing_payload(facts, "web")) texts["web"] = *web;
  if (facts.relay) texts["relay"] = *pairing_payload(facts, "relay");
  co_await x.reply(std::move(texts));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::FirewallAllow&) {
  int port = x.cfg.port();
  bool ok = co_await offload([port] { return platform::allow_firewall(port); });
  Json answer = {{"type", "firewall"}, {"ok", ok}};
  co_await x.reply(std::move(answer));
  co_await x.server.broadcast(x.server.status_dict());
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::OpenWindow&) {
  if (x.server.window_opener) x.server.window_opener();
  co_return;
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::McpInfo&) {
  co_await x.reply(mcp_connection_facts(x.cfg.port()));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::Ping&) {
  Json answer = {{"type", "pong"}, {"t", now_seconds()}};
  co_await x.reply(std::move(answer));
}

}  // namespace velmora::server
