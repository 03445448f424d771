#include "tunnel_proxy.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <thread>

namespace velmora::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

struct TunnelProxy::Impl {
  // Set before the thread starts and not changed afterwards, so it is read without the lock.
  unsigned short backend_port;
  asio::io_context loop;
  tcp::acceptor acceptor{loop};
  std::thread thread;
  // Guards the two lists below, which the loop's thread fills and the test's thread reads.
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> authorizations;

  // Copies one direction until the source ends or either side fails. async_write returns only when
  // all n bytes are out or an error occurred, so the buffer can be reused at once.
  static asio::awaitable<void> pipe(tcp::socket& from, tcp::socket& to) {
    char data[8192];
    boost::system::error_code ec;
    while (true) {
      std::size_t n = co_await from.async_read_some(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      co_await asio::async_write(to, asio::buffer(data, n), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    // Passes the end of the stream on, so that the receiver sees an end instead of waiting for
    // more. A socket that is already gone only sets ec.
    to.shutdown(tcp::socket::shutdown_send, ec);
  }

  asio::awaitable<void> serve(tcp::socket client) {
    try {
      beast::flat_buffer buffer;
      http::request_parser<http::empty_body> parser;
      // Tells the parser to expect no body, so the message counts as complete after its header.
      parser.skip(true);
      co_await http::async_read_header(client, buffer, parser, asio::use_awaitable);
      auto& request = parser.get();
      {
        std::lock_guard lock(mutex);
        lines.push_back(std::string(request.method_string()) + " " + std::string(request.target()));
        // A request without the header adds "", which keeps both lists the same length and entry i
        // of each about the same request.
        authorizations.push_back(std::string(request[http::field::proxy_authorization]));
      }
      if (request.method() != http::verb::connect) {
        std::string body = "proxied " + std::string(request.target());
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
        co_await asio::async_write(client, asio::buffer(answer), asio::use_awaitable);
        co_return;
      }
      tcp::socket backend(loop);
      // The requested host is only recorded, not resolved, so tests can use names that exist
      // nowhere.
      co_await backend.async_connect({asio::ip::make_address("127.0.0.1"), backend_port}, asio::use_awaitable);
      std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
      // Sent only once the server is reached; if connecting fails, the exception ends the
      // connection and the client gets no 200. The client starts its TLS handshake after this
      // answer.
      co_await asio::async_write(client, asio::buffer(established), asio::use_awaitable);
      asio::co_spawn(loop, pipe(backend, client), asio::detached);
      co_await pipe(client, backend);
    } catch (const std::exception&) {
    }
  }

  asio::awaitable<void> accept_loop() {
    while (true) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      // Each connection runs as its own coroutine, so an open tunnel does not block the next
      // client.
      asio::co_spawn(loop, serve(std::move(socket)), asio::detached);
    }
  }
};

// Port 0 lets the system choose a free port. The socket is listening before the constructor
// returns, so url() is valid and clients can connect at once.
TunnelProxy::TunnelProxy(unsigned short backend_port) : impl_(std::make_unique<Impl>()) {
  impl_->backend_port = backend_port;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->loop, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->loop.run(); });
}

// Open tunnels are not waited for: stop() abandons them, and the join makes sure that the loop no
// longer uses Impl when it is destroyed.
TunnelProxy::~TunnelProxy() {
  impl_->loop.stop();
  impl_->thread.join();
}

std::string TunnelProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

// Returns a copy in the order in which the requests' headers were read.
std::vector<std::string> TunnelProxy::request_lines() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lines;
}

std::vector<std::string> TunnelProxy::authorizations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->authorizations;
}

}  // namespace velmora::testing
