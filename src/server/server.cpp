#include "server/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "server/auth.hpp"
#include "server/http.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace velmora::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

Server::Server(config::Config& cfg) : cfg_(cfg), started_(now_seconds()) {}

Server::~Server() = default;

std::filesystem::path Server::web_dir() const { return {}; }

bool Server::authorized(const Request& request) const {
  PresentedToken token =
      presented_token(request.target(), request[http::field::authorization], request[http::field::cookie]);
  std::string expected = cfg_.token();
  return !token.value.empty() && constant_time_equal(token.value, expected);
}

asio::awaitable<Response> Server::handle(const Request& request) {
  if (request.method() != http::verb::get && request.method() != http::verb::head)
    co_return make_response(request, http::status::method_not_allowed, "405: Method Not Allowed");
  std::string_view path = target_path(request.target());
  if (path == "/api/status") {
    if (!authorized(request)) co_return make_response(request, http::status::unauthorized, "401: Unauthorized");
    co_return json_response(request, status_dict());
  }
  co_return make_response(request, http::status::not_found, "404: Not Found");
}

asio::awaitable<void> Server::serve_connection(std::shared_ptr<tcp::socket> socket) {
  beast::flat_buffer buffer;
  try {
    while (true) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(MAX_BODY);
      co_await http::async_read(*socket, buffer, parser, asio::use_awaitable);
      Request request = parser.release();
      Response response = co_await handle(request);
      bool head = request.method() == http::verb::head;
      if (head) {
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
  connections_.erase(socket);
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
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    connections_.insert(shared);
    asio::co_spawn(executor, serve_connection(shared), asio::detached);
  }
}

asio::awaitable<void> Server::run(AsyncEvent& stop) {
  auto executor = co_await asio::this_coro::executor;
  int port = cfg_.port();
  tcp::endpoint endpoint{asio::ip::make_address(cfg_.host()), static_cast<unsigned short>(port)};
  auto acceptor = std::make_shared<tcp::acceptor>(executor);
  acceptor->open(endpoint.protocol());
#ifndef _WIN32  // on Windows the option would let another program take the port over
  acceptor->set_option(asio::socket_base::reuse_address(true));
#endif
  acceptor->bind(endpoint);
  acceptor->listen();
  log::info("velmora.server", "server on port " + std::to_string(port));

  asio::co_spawn(executor, accept_loop(acceptor), asio::detached);
  co_await stop.wait();

  boost::system::error_code ec;
  acceptor->close(ec);
  for (auto& socket : std::set(connections_)) socket->close(ec);
  connections_.clear();
}

}  // namespace velmora::server
