// Internet access: the quick tunnel and the relay client, switched by the settings' "access" section.
#include "server/auth.hpp"
#include "server/http.hpp"
#include "server/server.hpp"

namespace velmora::server {

namespace asio = boost::asio;

// Owners with a mirror (and tests) may point the download and the tunnel domain elsewhere.
void Server::configure_tunnel() {
  const config::AccessSettings access = cfg_.access();
  tunnel_->download_url = access.cloudflared_url.empty() ? tunnel::CLOUDFLARED_URL : access.cloudflared_url;
  tunnel_->domain = access.tunnel_domain.empty() ? tunnel::QUICK_TUNNEL_DOMAIN : access.tunnel_domain;
}

asio::awaitable<void> Server::apply_access() {
  std::string state = tunnel_->state();
  if (cfg_.access().cloudflare) {
    if (state == "stopped" || state == "error") co_await tunnel_start();
  } else if (state != "stopped") {
    co_await tunnel_->stop();
  }

  // Read after the tunnel's start, which may take long: the relay follows the settings of now.
  const config::AccessSettings access = cfg_.access();
  std::string url = access.relay_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  const std::string& id = access.relay_id;
  const std::string& key = access.relay_key;
  if (!url.empty() && !id.empty() && !key.empty()) {
    if (relay_ && relay_->url() == url && relay_->pc_id() == id && relay_->key() == key) co_return;
    if (relay_) co_await relay_->stop();
    relay_ = std::make_unique<tunnel::RelayClient>(
        url, id, key, [this](std::shared_ptr<net::MessageConnection> ws, tunnel::RelayClient::Arrival phone) {
          return serve(std::move(ws), ClientOrigin{.address = std::move(phone.address),
                                                   .user_agent = std::move(phone.user_agent),
                                                   .relayed = true});
        },
        [this](Json record) { return broadcast(record); },
        [this] { return cfg_.token(); },
        [this](std::string token, std::string target) { return relayed_get(std::move(token), std::move(target)); });
    co_await relay_->start();
  } else if (relay_) {
    auto old = std::move(relay_);
    co_await old->stop();
  }
}

// A GET of the web client that the relay forwarded: answered by the same routes, with the phone's token
// presented as a request's header and checked there. Only the API is reachable this way.
asio::awaitable<tunnel::RelayClient::Answer> Server::relayed_get(std::string token, std::string target) {
  Request request{http::verb::get, target, 11};
  request.set(http::field::authorization, "Bearer " + token);
  Response response = make_response(request, http::status::not_found, "404: Not Found");
  if (target_path(target).starts_with("/api/")) response = co_await handle_http(request);
  tunnel::RelayClient::Answer answer;
  answer.status = response.result_int();
  answer.content_type = std::string(response[http::field::content_type]);
  answer.cache_control = std::string(response[http::field::cache_control]);
  answer.body = std::move(response.body());
  co_return answer;
}

asio::awaitable<void> Server::tunnel_start() {
  configure_tunnel();
  co_await tunnel_->start();
}

asio::awaitable<void> Server::tunnel_stop() { co_await tunnel_->stop(); }

}  // namespace velmora::server
