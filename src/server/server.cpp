#include "server/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include "agent/agent.hpp"
#include "server/auth.hpp"
#include "server/http.hpp"
#include "server/web_folder.hpp"
#include "server/websocket_connection.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace velmora::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

Server::Server(config::Config& cfg, agent::Agent& agent)
    : cfg_(cfg), agent_(agent), started_(now_seconds()), web_dir_(find_web_dir()) {
  tunnel_ = std::make_unique<tunnel::CloudflareTunnel>(cfg_.port(), [this](Json record) { return broadcast(record); });
  agent_.subscribe([this](const Json& message) { return broadcast(message); });
}

Server::~Server() = default;

bool Server::authorized(const Request& request) const {
  PresentedToken token =
      presented_token(request.target(), request[http::field::authorization], request[http::field::cookie]);
  return !token.value.empty() && constant_time_equal(token.value, cfg_.token());
}

asio::awaitable<void> Server::admit_websocket(tcp::socket socket, Request request) {
  auto ws = std::make_shared<WebSocketConnection<beast::tcp_stream>>(
      websocket::stream<beast::tcp_stream>(std::move(socket)));
  ws->stream().set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(http::field::access_control_allow_origin, "*");
    response.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
  }));
  co_await ws->stream().async_accept(request, asio::use_awaitable);

  PresentedToken token =
      presented_token(request.target(), request[http::field::authorization], request[http::field::cookie]);
  bool admitted = !token.value.empty() && constant_time_equal(token.value, cfg_.token());
  // Browsers send cookies with cross-site handshakes too: a cookie admits only pages of this server.
  if (admitted && token.source == PresentedToken::Source::cookie)
    admitted = same_origin(request[http::field::origin], request[http::field::host]);
  if (!admitted) {
    Json refusal = {{"type", "error"}, {"code", "auth"}, {"message", "Неверный токен"}};
    co_await ws->write_text(json::compact(refusal));
    co_await ws->close();
    co_return;
  }
  co_await serve(ws, true);
}

asio::awaitable<void> Server::serve_http(std::shared_ptr<tcp::socket> socket) {
  beast::flat_buffer buffer;
  try {
    while (true) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(MAX_BODY);
      co_await http::async_read(*socket, buffer, parser, asio::use_awaitable);
      Request request = parser.release();
      if (target_path(request.target()) == "/ws" && websocket::is_upgrade(request)) {
        sockets_.erase(socket);  // from here on the connection belongs to its client
        co_await admit_websocket(std::move(*socket), std::move(request));
        co_return;
      }
      Response response = co_await handle_http(request);
      if (request.method() == http::verb::head) {
        // A HEAD answer carries the headers of the GET answer without its body.
        http::response<http::empty_body> headers{response.base()};
        headers.content_length(response.body().size());
        co_await http::async_write(*socket, headers, asio::use_awaitable);
      } else {
        co_await http::async_write(*socket, response, asio::use_awaitable);
      }
      if (!response.keep_alive()) break;
    }
  } catch (const std::exception&) {
    // A client that goes away or sends garbage ends only its own connection.
  }
  boost::system::error_code ec;
  socket->shutdown(tcp::socket::shutdown_both, ec);
  socket->close(ec);
  sockets_.erase(socket);
}

asio::awaitable<void> Server::accept_loop(std::shared_ptr<tcp::acceptor> acceptor) {
  auto executor = co_await asio::this_coro::executor;
  while (acceptor->is_open()) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!acceptor->is_open()) break;
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    sockets_.insert(shared);
    asio::co_spawn(executor, serve_http(shared), asio::detached);
  }
}

namespace {
// The address to listen on: an IP address as it is, or a host name such as "localhost" resolved
// (IPv4 preferred).
asio::awaitable<tcp::endpoint> listening_endpoint(const std::string& host, int port) {
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (!ec) co_return tcp::endpoint{address, static_cast<unsigned short>(port)};
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto found = co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::passive,
                                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec || found.empty()) throw std::runtime_error("адрес сервера «" + host + "» не найден: " + ec.message());
  for (const auto& entry : found) {
    if (entry.endpoint().address().is_v4()) co_return entry.endpoint();  // what phones on the network reach
  }
  co_return found.begin()->endpoint();
}
}  // namespace

asio::awaitable<void> Server::run(AsyncEvent& stop) {
  auto executor = co_await asio::this_coro::executor;
  int port = cfg_.port();
  tcp::endpoint endpoint = co_await listening_endpoint(cfg_.host(), port);
  auto acceptor = std::make_shared<tcp::acceptor>(executor);
  acceptor->open(endpoint.protocol());
#ifndef _WIN32  // on Windows the option would let another program take the port over
  acceptor->set_option(asio::socket_base::reuse_address(true));
#endif
  acceptor->bind(endpoint);
  acceptor->listen();
  log::info("velmora.server", "server on port " + std::to_string(port));

  asio::co_spawn(executor, accept_loop(acceptor), asio::detached);
  co_await apply_access();
  co_await stop.wait();
  co_await tunnel_->stop();
  if (relay_) co_await relay_->stop();

  boost::system::error_code ec;
  acceptor->close(ec);
  for (auto& socket : std::set(sockets_)) socket->close(ec);
  sockets_.clear();
  for (auto& client : std::set(clients_)) client->ws().abort();
}

}  // namespace velmora::server
