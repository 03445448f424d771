#pragma once
// The dispatcher of client messages: one handler per message type of protocol/messages.json, found
// through a table. Each handler gets its message parsed into the generated struct and answers through
// its exchange; a failure becomes the error record. Slow handlers run as tasks of the connection.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "protocol/messages.hpp"
#include "server/server.hpp"

namespace velmora::server {

// One message being handled: the server, the client that sent it and the "req" its replies carry.
struct Exchange {
  Server& server;
  agent::Agent& agent;
  config::Config& cfg;
  std::shared_ptr<Client> client;
  Json req;
  // The reply rule: the request's "req", when present and not null, as the last key. Callers name the
  // answer first: GCC 12 refuses a braced list handed straight to a coroutine ("array used as initializer").
  boost::asio::awaitable<void> reply(Json answer) const;
};

// What the reading loop does with one message: whether it runs beside the reading, and its handling.
struct Route {
  bool task = false;
  boost::asio::awaitable<void> (*handle)(Exchange& exchange, const Json& message) = nullptr;
};

// The handlers, by message; a friend of Server. Defined by concern in handle_*.cpp and quick.cpp.
struct Handlers {
  using Task = boost::asio::awaitable<void>;

  static Route route_of(const Json& message);
  // Handles one message of `client` along `route`; a failure is logged and answered with the error
  // record (its "req" even when null). Throws only when even that cannot be sent.
  static Task dispatch(Server& server, std::shared_ptr<Client> client, Json message, Route route);

  static Task on(Exchange& x, const protocol::Hello& message);
  static Task on(Exchange& x, const protocol::Chat& message);
  static Task on(Exchange& x, const protocol::Stop& message);
  static Task on(Exchange& x, const protocol::RunRetry& message);
  static Task on(Exchange& x, const protocol::RunEdit& message);
  static Task on(Exchange& x, const protocol::RunRegenerate& message);
  static Task on(Exchange& x, const protocol::SessionsSearch& message);
  static Task on(Exchange& x, const protocol::Approve& message);
  static Task on(Exchange& x, const protocol::SessionsList& message);
  static Task on(Exchange& x, const protocol::SessionNew& message);
  static Task on(Exchange& x, const protocol::SessionHistory& message);
  static Task on(Exchange& x, const protocol::SessionDelete& message);
  static Task on(Exchange& x, const protocol::SessionRename& message);
  static Task on(Exchange& x, const protocol::ScreenStart& message);
  static Task on(Exchange& x, const protocol::ScreenStop& message);
  static Task on(Exchange& x, const protocol::ScreenAck& message);
  static Task on(Exchange& x, const protocol::ScreenKey& message);
  static Task on(Exchange& x, const protocol::Input& message);
  static Task on(Exchange& x, const protocol::ControlTake& message);
  static Task on(Exchange& x, const protocol::ControlRelease& message);
  static Task on(Exchange& x, const protocol::Quick& message);
  static Task on(Exchange& x, const protocol::ConfigGet& message);
  static Task on(Exchange& x, const protocol::ConfigSet& message);
  static Task on(Exchange& x, const protocol::ModelsList& message);
  static Task on(Exchange& x, const protocol::ProviderTest& message);
  static Task on(Exchange& x, const protocol::TokenRegenerate& message);
  static Task on(Exchange& x, const protocol::McpTokenRegenerate& message);
  static Task on(Exchange& x, const protocol::Status& message);
  static Task on(Exchange& x, const protocol::TunnelStart& message);
  static Task on(Exchange& x, const protocol::TunnelStop& message);
  static Task on(Exchange& x, const protocol::Pair& message);
  static Task on(Exchange& x, const protocol::FirewallAllow& message);
  static Task on(Exchange& x, const protocol::Autostart& message);
  static Task on(Exchange& x, const protocol::OpenWindow& message);
  static Task on(Exchange& x, const protocol::McpInfo& message);
  static Task on(Exchange& x, const protocol::ClientsList& message);
  static Task on(Exchange& x, const protocol::ClientsDrop& message);
  static Task on(Exchange& x, const protocol::ClientsDropAll& message);
  static Task on(Exchange& x, const protocol::Ping& message);

 private:
  static Task unknown_type(Exchange& x, const Json& message);
  static Json sessions_message(Exchange& x);
  // Sends `answer`, "chat.accepted" or a refusal; a run that began changes the list everyone sees.
  static Task reply_run_started(Exchange& x, Json answer);
  static std::unique_ptr<tunnel::RelayClient>& relay(Exchange& x) { return x.server.relay_; }
  static Mcp& mcp(Exchange& x) { return *x.server.mcp_; }
};

}  // namespace velmora::server
