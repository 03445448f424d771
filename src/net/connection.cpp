/*
 * Opens a connection to a server, directly or through a proxy, in the order name lookup, TCP
 * connect, CONNECT tunnel, TLS handshake. One deadline covers all these steps and is lifted once
 * the connection is ready, so later reads and writes start without it. Network, proxy and
 * certificate failures surface as NetError with a kind, while cancellation passes through as a
 * plain system_error. The result holds either a bare TCP stream or a TLS stream over one.
 */
#include "net/connection.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "platform/trust_store.hpp"
#include "util/base64.hpp"

namespace velmora::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Does not return: callers go on as if the error were absent after this call. Cancellation keeps
// its own exception type, and a stream timeout overrides the `kind` passed in.
void throw_net_error(const boost::system::error_code& ec, NetError::Kind kind, const std::string& what) {
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  if (ec == beast::error::timeout) throw NetError(NetError::Kind::timeout, "истекло время ожидания: " + what);
  throw NetError(kind, what + ": " + ec.message());
}

std::shared_ptr<ssl::context> make_tls_context(const std::string& ca_file) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
  boost::system::error_code ec;
  // A given file replaces the system's certificates; it is not added to them.
  if (ca_file.empty()) {
    if (!platform::add_system_roots(SSL_CTX_get_cert_store(context->native_handle())))
      throw NetError(NetError::Kind::tls, "не удалось загрузить доверенные сертификаты системы");
  } else {
    context->load_verify_file(ca_file, ec);
    if (ec) throw NetError(NetError::Kind::tls, "не удалось загрузить доверенные сертификаты: " + ec.message());
  }
  // An OpenSSL client does not reject bad certificates by default; this makes the handshake fail
  // on them.
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

namespace {

asio::awaitable<void> open_tunnel(Connection::Plain& stream, const Url& target, const Url& proxy) {
  // CONNECT names the target by its authority rather than a path; 11 is HTTP/1.1.
  http::request<http::empty_body> request{http::verb::connect, target.authority(), 11};
  request.set(http::field::host, target.authority());
  if (!proxy.user.empty())
    request.set(http::field::proxy_authorization, "Basic " + base64::encode(proxy.user + ":" + proxy.password));
  auto [write_ec, written] = co_await http::async_write(stream, request, use_tuple);
  if (write_ec) throw_net_error(write_ec, NetError::Kind::connect, "прокси " + proxy.authority());

  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // the answer to CONNECT has no body: the tunnel follows
  auto [read_ec, read] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
  if (read_ec) throw_net_error(read_ec, NetError::Kind::connect, "прокси " + proxy.authority());
  auto& answer = parser.get();
  // Any other status, such as 407 for missing credentials, ends the attempt with the proxy's own
  // code and reason in the message.
  if (answer.result_int() != 200)
    throw NetError(NetError::Kind::connect, "прокси " + proxy.authority() + " не открыл соединение с " +
                                                target.authority() + ": " + std::to_string(answer.result_int()) +
                                                " " + std::string(answer.reason()));
}

// Host name (or IP address) checking by OpenSSL itself, so that a mismatch reports its own reason.
void require_host(Connection::Secure& stream, const Url& target) {
  // Must run before the handshake, which is when the expected name is checked and the server name
  // sent.
  SSL* handle = stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(handle);
  // Refuses certificate patterns such as "w*.example.com", where the wildcard is only part of a
  // label.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (target.host_is_ip()) {
    X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str());
  } else {
    // A length of 0 means the string ends at its null byte. The server name extension goes with
    // names only, as it does not allow IP addresses.
    X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), 0);
    SSL_set_tlsext_host_name(handle, target.host.c_str());
  }
}

}  // namespace

Connection::Plain& Connection::tcp() {
  // Both alternatives of the variant have the same TCP stream at the bottom, so one return type
  // serves them.
  return std::visit([](auto& stream) -> Plain& { return beast::get_lowest_layer(stream); }, stream_);
}

asio::awaitable<Connection> Connection::open(const Url& target, const std::optional<Url>& proxy,
                                             std::shared_ptr<ssl::context> tls, std::chrono::milliseconds timeout) {
  auto executor = co_await asio::this_coro::executor;
  // The side to dial and look up. The certificate is still checked against `target`, not the
  // proxy.
  const Url& peer = proxy ? *proxy : target;
  // A fixed point in time, not a limit per step: of 10 seconds, a lookup that takes 3 leaves 7 for
  // everything after it.
  auto deadline = std::chrono::steady_clock::now() + timeout;

  tcp::resolver resolver(executor);
  asio::steady_timer timer(executor, deadline);
  // The resolver has no timeout of its own, so it races a timer; whichever finishes first cancels
  // the other. Index 1 means the timer won.
  auto lookup = co_await (resolver.async_resolve(peer.host, std::to_string(peer.port), use_tuple) ||
                          timer.async_wait(use_tuple));
  if (lookup.index() == 1) {
    auto [timer_ec] = std::get<1>(lookup);
    // A timer that ends with an error did not expire, so this is reported as cancellation and not
    // as a timeout.
    if (timer_ec) throw boost::system::system_error(timer_ec);  // cancelled
    throw NetError(NetError::Kind::timeout, "истекло время ожидания: поиск адреса " + peer.host);
  }
  auto [lookup_ec, endpoints] = std::get<0>(lookup);
  if (lookup_ec) throw_net_error(lookup_ec, NetError::Kind::connect, "не удалось найти адрес " + peer.host);

  Plain stream(executor);
  // Also bounds the tunnel exchange and the handshake, since both run over this stream.
  stream.expires_at(deadline);
  auto [connect_ec, endpoint] = co_await stream.async_connect(endpoints, use_tuple);
  if (connect_ec) throw_net_error(connect_ec, NetError::Kind::connect, "не удалось соединиться с " + peer.authority());
  // Sends small writes at once instead of holding them back to be merged.
  stream.socket().set_option(tcp::no_delay(true));
  // Only TLS targets get a tunnel. For a plain target the returned connection leads to the proxy
  // itself. The tunnel must be open before the stream moves into the TLS layer, as the handshake
  // is with the target.
  if (proxy && target.secure()) co_await open_tunnel(stream, target, *proxy);

  if (!target.secure()) {
    // Without this the old deadline would cut off later traffic on the finished connection.
    stream.expires_never();
    co_return Connection(nullptr, std::move(stream));
  }
  Secure secure(std::move(stream), *tls);
  require_host(secure, target);
  auto [handshake_ec] = co_await secure.async_handshake(ssl::stream_base::client, use_tuple);
  if (handshake_ec) {
    // Separates a rejected certificate from a broken connection: the handshake error alone is
    // generic, while the verify result holds the exact reason.
    long verdict = SSL_get_verify_result(secure.native_handle());
    if (verdict != X509_V_OK)
      throw NetError(NetError::Kind::tls, "сертификат сервера " + target.host + " не принят: " +
                                              X509_verify_cert_error_string(verdict));
    throw_net_error(handshake_ec, NetError::Kind::connect, "TLS-соединение с " + target.authority() + " не установлено");
  }
  beast::get_lowest_layer(secure).expires_never();
  co_return Connection(std::move(tls), std::move(secure));
}

}  // namespace velmora::net
