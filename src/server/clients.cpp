// The connected clients as the owner sees them: what each one is, by what the program knows of it, and
// the list sent again to the clients that watch it, once per burst of changes.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "server/server.hpp"
#include "util/text.hpp"

namespace velmora::server {

namespace asio = boost::asio;

namespace {
constexpr std::chrono::milliseconds CLIENTS_UPDATE_PAUSE{250};

bool agent_has(std::string_view agent, std::string_view part) { return agent.find(part) != std::string_view::npos; }

// The first of the names whose mark the user agent carries; the order matters (Edge's agent names
// Chrome and Safari too).
std::string_view first_marked(std::string_view agent, std::initializer_list<std::pair<std::string_view, std::string_view>> marks) {
  for (const auto& [mark, name] : marks)
    if (agent_has(agent, mark)) return name;
  return {};
}

bool mobile_agent(std::string_view agent) {
  return agent_has(agent, "Mobi") || agent_has(agent, "Android") || agent_has(agent, "iPhone") || agent_has(agent, "iPad");
}

// "Chrome · Android" from a browser's user agent; empty when it names neither.
std::string browser_and_system(std::string_view agent) {
  std::string_view browser = first_marked(agent, {{"YaBrowser/", "Яндекс Браузер"}, {"Edg", "Edge"}, {"OPR/", "Opera"},
                                                  {"Firefox/", "Firefox"}, {"FxiOS/", "Firefox"}, {"CriOS/", "Chrome"},
                                                  {"Chrome/", "Chrome"}, {"Safari/", "Safari"}});
  std::string_view system = first_marked(agent, {{"Android", "Android"}, {"iPhone", "iPhone"}, {"iPad", "iPad"},
                                                 {"Windows", "Windows"}, {"CrOS", "ChromeOS"}, {"Mac OS X", "macOS"},
                                                 {"Linux", "Linux"}});
  if (browser.empty() || system.empty()) return std::string(browser.empty() ? system : browser);
  return std::string(browser) + " · " + std::string(system);
}

std::string client_kind(const Client& client) {
  if (client.origin.relayed) return "relay";
  const std::string& agent = client.origin.user_agent;
  if (agent.starts_with("Mozilla/")) return mobile_agent(agent) ? "phone" : "browser";
  return client.name != "client" ? "app" : "client";
}

// A relayed phone by the relay's report of it, when the relay gave one.
std::string client_address(const Client& client) {
  if (!client.origin.relayed) return client.origin.address;
  return client.origin.address.empty() ? "через ретранслятор" : client.origin.address + " через ретранслятор";
}
}  // namespace

// Names come from the clients themselves: shown as one line that cannot reorder what is around it.
std::string client_display_name(const Client& client) {
  if (client.name != "client") return text::without_controls(client.name);  // the client's own, from its hello
  std::string described = browser_and_system(client.origin.user_agent);
  if (!described.empty()) return described;
  if (!client.origin.user_agent.empty()) return text::without_controls(text::head(client.origin.user_agent, 60));
  return client.origin.relayed ? "Телефон" : "Клиент";
}

Json Server::clients_record(const Client& asker) const {
  std::vector<const Client*> ordered;
  for (const auto& client : clients_) ordered.push_back(client.get());
  std::sort(ordered.begin(), ordered.end(), [](const Client* a, const Client* b) { return a->since < b->since; });
  Json list = Json::array();
  for (const Client* client : ordered)
    list.push_back({{"id", client->id},
                    {"name", client_display_name(*client)},
                    {"address", client_address(*client)},
                    {"kind", client_kind(*client)},
                    {"since", client->since},
                    {"last_active", client->last_active},
                    {"this", client == &asker}});
  return {{"type", "clients"}, {"list", std::move(list)}};
}

// Each watcher gets a list of its own ("this" differs); a burst of arrivals makes one list, not one each.
void Server::clients_changed(asio::any_io_executor executor) {
  if (clients_update_due_) return;
  clients_update_due_ = true;
  asio::co_spawn(executor, send_clients_later(), asio::detached);
}

asio::awaitable<void> Server::send_clients_later() {
  asio::steady_timer pause(co_await asio::this_coro::executor, CLIENTS_UPDATE_PAUSE);
  co_await pause.async_wait(asio::use_awaitable);
  clients_update_due_ = false;
  for (const auto& client : clients_)
    if (client->watches_clients) client->queue(std::make_shared<const std::string>(json::compact(clients_record(*client))));
}

}  // namespace velmora::server
