// The handlers of the connected clients: the list, ending one connection, and ending every other one
// with a new token.
#include <algorithm>
#include <stdexcept>

#include "server/dispatch.hpp"

namespace velmora::server {

namespace asio = boost::asio;

namespace {
// How long a client told to go may take to close before its connection is cut.
constexpr std::chrono::seconds CLOSING_PATIENCE{2};
}  // namespace

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::ClientsList&) {
  x.client->watches_clients = true;
  co_await x.reply(x.server.clients_record(*x.client));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::ClientsDrop& message) {
  if (message.id == x.client->id) throw std::invalid_argument("это подключение нельзя отключить отсюда");
  auto& clients = x.server.clients_;
  auto found = std::find_if(clients.begin(), clients.end(), [&](const auto& client) { return client->id == message.id; });
  if (found == clients.end()) throw std::invalid_argument("нет подключения «" + message.id + "»");
  Json notice = {{"type", "error"}, {"code", "dropped"}, {"message", "Это устройство отключено на ПК"}};
  (*found)->send_and_close(notice, CLOSING_PATIENCE);
  Json answer = {{"type", "clients.dropped"}, {"id", message.id}};
  co_await x.reply(std::move(answer));
}

// The others are told to go before anything carries the new token, which only the asker then gets.
asio::awaitable<void> Handlers::on(Exchange& x, const protocol::ClientsDropAll&) {
  std::string token = x.cfg.regenerate_token();
  if (relay(x)) relay(x)->token_changed();
  Json notice = {{"type", "error"}, {"code", "auth"}, {"message", "Токен сменён на ПК"}};
  for (const auto& client : x.server.clients_)
    if (client != x.client) client->send_and_close(notice, CLOSING_PATIENCE);
  Json answer = {{"type", "token"}, {"token", token}};
  co_await x.reply(std::move(answer));
  co_await x.server.broadcast(x.server.status_dict());
}

}  // namespace velmora::server
