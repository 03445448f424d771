/*
 * Runs a small HTTP/1.1 server on a thread of its own, so that a test can script replies down to
 * the single write. The constructor binds, listens and starts the loop; each accepted connection
 * gets its own coroutine, which does the TLS handshake if there is an identity, reads one request,
 * records it, asks the handler for a reply and writes that out. One connection carries one
 * exchange. The recorded requests and the count of abandoned connections are shared with the
 * test's thread under one mutex.
 */
#include "loopback_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// The lookup ignores case, as HTTP header names do. A missing header and one with an empty value
// both give "".
std::string RecordedRequest::header(std::string_view name) const {
  auto found = headers.find(name);
  return found == headers.end() ? std::string() : std::string(found->value());
}

// The body goes out as a single piece with its length announced: "hello" gives Content-Length: 5.
Reply Reply::json(unsigned status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.framing = Framing::length;
  reply.pieces = {std::move(body)};
  return reply;
}

// Status 200 and chunked framing come from Reply's defaults. The pieces are sent as they stand, so
// they must bring their own event syntax, and an event may be split across two of them.
Reply Reply::sse(std::vector<std::string> pieces) {
  Reply reply;
  reply.headers = {{"Content-Type", "text/event-stream"}};
  reply.pieces = std::move(pieces);
  return reply;
}

struct LoopbackServer::Impl {
  Handler handler;
  asio::io_context loop;
  tcp::acceptor acceptor{loop};
  // Null for plain HTTP; serve() and url() both choose by it.
  std::unique_ptr<asio::ssl::context> tls;
  std::thread thread;
  // Guards requests and abandoned, which the loop's thread writes and the test's thread reads.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> requests;
  int abandoned = 0;

  void note_abandoned() {
    std::lock_guard lock(mutex);
    ++abandoned;
    changed.notify_all();
  }

  // Works alike on a bare socket and on a TLS stream. Errors while reading or writing are thrown
  // and end up in serve().
  template <class Stream>
  asio::awaitable<void> answer(Stream& stream) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // Beast's default limit for a request body is far lower and would fail the read of a large
    // upload.
    parser.body_limit(256 * 1024 * 1024);
    co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    auto& request = parser.get();
    RecordedRequest recorded{std::string(request.method_string()), std::string(request.target()), request.base(),
                             request.body()};
    {
      // Recorded before the handler runs, so the request is already visible in requests() when the
      // first byte of the reply arrives. The lock ends with this block, which lets the handler
      // call requests() itself.
      std::lock_guard lock(mutex);
      requests.push_back(recorded);
    }
    // The handler runs on the loop's only thread: while it blocks, no other connection moves on.
    Reply reply = handler(recorded);

    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       std::string(http::obsolete_reason(http::int_to_status(reply.status))) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (reply.framing == Reply::Framing::chunked) head += "Transfer-Encoding: chunked\r\n";
    if (reply.framing == Reply::Framing::length) {
      std::size_t length = 0;
      for (const auto& piece : reply.pieces) length += piece.size();
      head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);

    asio::steady_timer timer(loop);
    for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
      // Waiting on a timer instead of sleeping leaves the loop free for other connections. Three
      // pieces with a pause of 50 ms take at least 100 ms, as the first goes out at once.
      if (i > 0 && reply.pause.count() > 0) {
        timer.expires_after(reply.pause);
        co_await timer.async_wait(asio::use_awaitable);
      }
      std::string bytes = reply.pieces[i];
      if (reply.framing == Reply::Framing::chunked) {
        if (bytes.empty()) continue;  // an empty chunk would end the body
        char size[32];
        // The size of a chunk is written in hexadecimal: 26 bytes are announced as "1a".
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        bytes = size + bytes + "\r\n";
      }
      if (reply.before_piece) reply.before_piece(i);
      co_await asio::async_write(stream, asio::buffer(bytes), asio::use_awaitable);
    }
    // Leaving out the last chunk is what makes a chunked body unfinished. With length framing the
    // announced bytes have all been sent by now.
    if (reply.cut) co_return;
    if (reply.hang) {
      // Nothing more comes; the read ends when the client goes away.
      char byte;
      boost::system::error_code ec;
      // The error goes into ec because the client's leaving is the expected outcome here, not a
      // failure to throw.
      co_await stream.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
      note_abandoned();
      co_return;
    }
    // The chunk of size zero ends a chunked body. With close framing the end of the connection
    // does that.
    if (reply.framing == Reply::Framing::chunked)
      co_await asio::async_write(stream, asio::buffer(std::string_view("0\r\n\r\n")), asio::use_awaitable);
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    try {
      if (tls) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        co_await answer(stream);
        boost::system::error_code ec;
        stream.lowest_layer().close(ec);
      } else {
        co_await answer(socket);
        boost::system::error_code ec;
        socket.shutdown(tcp::socket::shutdown_both, ec);
      }
    } catch (const boost::system::system_error& e) {
      auto code = e.code();
      // A write to a client that has left fails with one of these codes. Other errors, such as a
      // handshake the client refused, end the connection without being counted.
      if (code == asio::error::broken_pipe || code == asio::error::connection_reset) note_abandoned();
    }
  }

  asio::awaitable<void> accept_loop() {
    while (acceptor.is_open()) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      // Spawned, not awaited, so that a slow or hanging reply does not keep the next client from
      // being accepted.
      asio::co_spawn(loop, serve(std::move(socket)), asio::detached);
    }
  }
};

// The identity's files are read here and the pointer is not kept, so it need not outlive the call.
LoopbackServer::LoopbackServer(Handler handler, const TlsIdentity* tls) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (tls) {
    impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls->certificate.string());
    impl_->tls->use_private_key_file(tls->key.string(), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, so servers can run side by side; port() tells which
  // one it was.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // The accept loop must be spawned before the thread starts, since run() returns at once when it
  // has no work.
  asio::co_spawn(impl_->loop, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->loop.run(); });
}

LoopbackServer::~LoopbackServer() {
  // Stopping drops waiting coroutines where they are, so a hanging reply does not hold up the
  // join. A handler that is running must still return first.
  impl_->loop.stop();
  impl_->thread.join();
}

unsigned short LoopbackServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string LoopbackServer::url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

int LoopbackServer::abandoned() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->abandoned;
}

// Counts from the server's start, not from this call: if enough connections were abandoned before,
// it returns true without waiting.
bool LoopbackServer::wait_abandoned(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->abandoned >= count; });
}

}  // namespace velmora::testing
