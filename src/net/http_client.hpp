#pragma once
// An HTTP/1.1 client for the server thread's loop: TLS with certificate checks, proxies from the
// environment, time-outs for each wait, bodies read piece by piece as they arrive, redirects on
// request and automatic retries of failures that happen before an answer starts.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/error.hpp"
#include "net/proxy.hpp"
#include "net/url.hpp"

namespace velmora::net {

using Milliseconds = std::chrono::milliseconds;

// Each limit is for one wait, never for the whole exchange.
struct Timeouts {
  Milliseconds connect{std::chrono::seconds(30)};  // name lookup, TCP, proxy tunnel and TLS together
  Milliseconds send{std::chrono::seconds(30)};     // writing the request
  Milliseconds read{std::chrono::seconds(30)};     // the answer's head, then each pause between pieces
};

struct ClientOptions {
  Timeouts timeouts;
  // Further tries after a connection failure or a 408, 409, 429 or 5xx answer; a pause of
  // `retry_delay` doubling up to `max_retry_delay` comes before each, unless the server names one.
  int max_retries = 2;
  Milliseconds retry_delay{500};
  Milliseconds max_retry_delay{8000};
  // The longest wait a server may ask for before a further try (see server_wait); one that asks for
  // longer gets its answer handed over at once, since a try before then would be refused again.
  Milliseconds max_server_wait{std::chrono::seconds(120)};
  // Told of each pause before a further try after an answer (its status), e.g. to show a rate limit's wait.
  std::function<void(Milliseconds pause, unsigned status)> on_retry;
  // Redirects followed before the answer is handed over as it is.
  int max_redirects = 0;
  // PEM file of the certificates to trust instead of the system's trust store.
  std::string ca_file;
  // nullopt: taken from the environment for each request.
  std::optional<ProxySettings> proxy;
  // Only a server of this PC run by the same user may answer: the program's own clients carry its token,
  // which another user's listener on the port must never get. Any other peer is a NetError of kind
  // foreign before the request is sent.
  bool same_user_only = false;
};

struct Request {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// An answer whose head has arrived; the body is read from it piece by piece. Dropping it (or
// close()) ends the exchange at once and releases the connection.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  unsigned status() const;
  // A header's value, empty when the answer has none.
  std::string header(std::string_view name) const;
  // The address that answered (after redirects).
  const Url& url() const;

  // The next piece of the body as soon as it arrives; empty text at the end of the body.
  // Throws NetError when the connection breaks or a pause outlasts the read time-out.
  boost::asio::awaitable<std::string> read_some();
  // The rest of the body; NetError when it passes `limit` bytes.
  boost::asio::awaitable<std::string> read_all(std::size_t limit = 64 * 1024 * 1024);
  void close();

 private:
  friend class HttpClient;
  struct State;
  explicit Response(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});

  // Sends the request and waits for the head of the answer, following redirects and retrying as
  // set. Error statuses are answers, not failures. Throws NetError for a failed transport (after
  // the retries), and the loop's operation_aborted when the awaiting task is cancelled.
  boost::asio::awaitable<Response> send(Request request);

  const ClientOptions& options() const { return options_; }

 private:
  boost::asio::awaitable<Response> attempt(const Request& request, const Url& url);

  ClientOptions options_;
};

// Statuses worth a further try: 408, 409, 429 and every 5xx.
bool retryable_status(unsigned status);
// The seconds an answer asks the client to wait before it tries again, from the first that names one:
// "retry-after-ms"; "retry-after" (seconds or an HTTP date); the longest of the rate-limit resets,
// OpenAI's "x-ratelimit-reset-requests"/"-tokens" ("20s", "1m30s", "6ms") and Anthropic's
// "anthropic-ratelimit-*-reset" (an RFC 3339 time); the body's "try again in 20s" or "retryDelay": "20s".
std::optional<double> server_wait(const std::function<std::string(std::string_view)>& header, std::string_view body);
// The pause before further try number `retry` (0 for the first): what the server asked for (`named`,
// never below 0), else the doubling pause; nullopt when the server asks for longer than max_server_wait.
std::optional<Milliseconds> retry_pause(int retry, std::optional<double> named, const ClientOptions& options);

}  // namespace velmora::net
