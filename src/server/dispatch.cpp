// The table from message type to handler, and the handling of one message with its failure record.
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "agent/agent.hpp"
#include "config/config.hpp"
#include "server/dispatch.hpp"
#include "util/failure.hpp"
#include "util/log.hpp"

namespace velmora::server {

namespace asio = boost::asio;

asio::awaitable<void> Exchange::reply(Json answer) const {
  if (!req.is_null()) answer["req"] = req;
  co_await client->send(answer);
}

namespace {
template <class Message>
asio::awaitable<void> parse_and_handle(Exchange& x, const Json& message) {
  Message parsed = Message::parse(message);  // named: a temporary of the co_await would outlive GCC 12's care
  co_await Handlers::on(x, parsed);
}

// What the client is told of a failure: a refused setting's own text, written for the owner as it is,
// else the failure's kind and message.
std::string told_failure(std::exception_ptr failed) {
  try {
    std::rethrow_exception(failed);
  } catch (const config::ConfigError& refused) {
    return refused.what();
  } catch (...) {
    return describe_failure(failed);
  }
}

template <class... Messages>
std::unordered_map<std::string_view, Route> table_of(std::tuple<Messages...>*) {
  return {{Messages::type, Route{Messages::task, &parse_and_handle<Messages>}}...};
}

const std::unordered_map<std::string_view, Route>& routes() {
  static const auto table = table_of(static_cast<protocol::ClientMessages*>(nullptr));
  return table;
}
}  // namespace

Route Handlers::route_of(const Json& message) {
  const Json type = message.value("type", Json());
  if (type.is_string()) {
    auto found = routes().find(type.get_ref<const std::string&>());
    if (found != routes().end()) return found->second;
  }
  return {false, &unknown_type};
}

asio::awaitable<void> Handlers::unknown_type(Exchange& x, const Json& message) {
  const Json type = message.value("type", Json());
  std::string shown = type.is_string() ? type.get<std::string>() : type.is_null() ? "None" : json::spaced(type);
  Json answer = {{"type", "error"}, {"message", "неизвестный тип сообщения: " + shown}};
  co_await x.reply(std::move(answer));
}

asio::awaitable<void> Handlers::dispatch(Server& server, std::shared_ptr<Client> client, Json message, Route route) {
  Exchange exchange{server, server.agent_, server.cfg_, client, message.value("req", Json())};
  std::exception_ptr failed;
  try {
    co_await route.handle(exchange, message);
  } catch (...) {
    failed = std::current_exception();
  }
  if (!failed) co_return;
  log::error("velmora.server", "ws message failed", describe_failure(failed));
  Json record = {{"type", "error"}, {"message", told_failure(failed)}, {"req", exchange.req}};
  co_await client->send(record);
}

Json Handlers::sessions_message(Exchange& x) { return {{"type", "sessions"}, {"list", x.agent.list_sessions()}}; }

}  // namespace velmora::server
