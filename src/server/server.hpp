#pragma once
// The program's one network face: the HTTP listener with its routes, run on the server thread's loop.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "config/config.hpp"
#include "util/async_event.hpp"
#include "util/json.hpp"

namespace velmora::server {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

class Server {
 public:
  explicit Server(config::Config& cfg);
  ~Server();

  // Serves until `stop` is set, then closes the listener and every connection. Throws when the
  // listener cannot be set up (a port already in use above all).
  boost::asio::awaitable<void> run(AsyncEvent& stop);

  // Shows the program window or opens the web client in the browser; set by the application.
  std::function<void()> window_opener;

  Json status_dict();
  std::filesystem::path web_dir() const;

  // Answers one HTTP request (everything but the WebSocket upgrade).
  boost::asio::awaitable<Response> handle(const Request& request);

 private:
  boost::asio::awaitable<void> accept_loop(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor);
  boost::asio::awaitable<void> serve_connection(std::shared_ptr<boost::asio::ip::tcp::socket> socket);
  bool authorized(const Request& request) const;

  config::Config& cfg_;
  double started_;
  std::set<std::shared_ptr<boost::asio::ip::tcp::socket>> connections_;
};

}  // namespace velmora::server
