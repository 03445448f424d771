#pragma once
// One connection to a server, plain or TLS, directly or through a proxy's tunnel.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "net/error.hpp"
#include "net/url.hpp"

namespace velmora::net {

// Completion token for the connection's operations: an awaited operation yields its error code
// with its result instead of throwing.
inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

class Connection {
 public:
  using Plain = boost::beast::tcp_stream;
  using Secure = boost::beast::ssl_stream<boost::beast::tcp_stream>;

  // Name lookup, TCP connection, the proxy's CONNECT tunnel for https through a proxy, and the TLS
  // handshake (certificate and host name checked, SNI sent), all within `timeout`. Throws NetError.
  static boost::asio::awaitable<Connection> open(const Url& target, const std::optional<Url>& proxy,
                                                 std::shared_ptr<boost::asio::ssl::context> tls,
                                                 std::chrono::milliseconds timeout);

  // The TCP layer, for time-outs and closing.
  Plain& tcp();
  // Calls `op` with the stream to read and write (Plain& or Secure&).
  template <class Op>
  decltype(auto) with_stream(Op&& op) {
    return std::visit(std::forward<Op>(op), stream_);
  }

 private:
  Connection(std::shared_ptr<boost::asio::ssl::context> tls, std::variant<Plain, Secure> stream)
      : tls_(std::move(tls)), stream_(std::move(stream)) {}

  std::shared_ptr<boost::asio::ssl::context> tls_;  // outlives the stream that uses it
  std::variant<Plain, Secure> stream_;
};

// A TLS client context that checks certificates against `ca_file` (PEM), or the system's trust
// store when it is empty. Throws NetError when the file cannot be read.
std::shared_ptr<boost::asio::ssl::context> make_tls_context(const std::string& ca_file);

// Turns a failed operation into a NetError (or rethrows the cancellation as it is).
[[noreturn]] void throw_net_error(const boost::system::error_code& ec, NetError::Kind kind, const std::string& what);

}  // namespace velmora::net
