/*
 * Runs an HTTP/1.1 exchange from an address to an answer. send() loops over attempt(), which opens
 * a new connection, writes the request and reads the answer's head into a heap-allocated
 * Response::State. The Response owns that state and pulls the body through the same parser and
 * buffer, so the connection lives until the Response is dropped or closed. Between tries, send()
 * either rewrites the request for a redirect or turns the answer's hints into a pause through
 * server_wait() and retry_pause(). The stream's time-out is set anew before each wait, and
 * transport errors become NetError.
 */
#include "net/http_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "net/connection.hpp"
#include "platform/local_peer.hpp"
#include "util/abort_socket.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace velmora::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr const char* LOGGER = "http.client";
// The most that one read from the connection adds to the body; text kept in State::unread may come
// as a larger piece.
constexpr std::size_t PIECE_SIZE = 16 * 1024;

// Throws a NetError of kind foreign unless the connection's far end is a socket of this user.
void check_same_user(const asio::ip::tcp::socket& socket, const Url& url) {
  // The owner is looked up by the pair of addresses, so both ends must be known. An endpoint that
  // cannot be read, as when the peer has already gone, counts as foreign.
  boost::system::error_code local_ec, remote_ec;
  const auto local = socket.local_endpoint(local_ec);
  const auto remote = socket.remote_endpoint(remote_ec);
  if (local_ec || remote_ec || !platform::peer_is_same_user(local, remote))
    throw NetError(NetError::Kind::foreign,
                   "на " + url.authority() + " отвечает программа не этого пользователя (или её владельца не узнать)");
}

bool same_origin(const Url& a, const Url& b) { return a.scheme == b.scheme && a.host == b.host && a.port == b.port; }

// Any other 3xx, such as 300 or 304, goes to the caller as an ordinary answer.
bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `name` must be given in lower case, since only the header's side is folded. Repeated headers of
// that name all go.
void drop_header(Request& request, std::string_view name) {
  std::erase_if(request.headers, [&](const auto& header) { return text::to_lower(header.first) == name; });
}

// The request for the next address after a redirect: 303, and 301/302 after a POST, become a GET
// without body; credentials stay behind when the address leaves the origin.
void follow(Request& request, const Url& from, const Url& to, unsigned status) {
  // 307 and 308 keep method and body, and so do 301 and 302 for methods other than POST: a PUT is
  // repeated as a PUT. The body's length is worked out again by attempt().
  if (status == 303 || ((status == 301 || status == 302) && request.method == http::verb::post)) {
    request.method = http::verb::get;
    request.body.clear();
    drop_header(request, "content-type");
  }
  // The comparison is with the address just left, and the request itself is changed, so a dropped
  // header stays away even if a later redirect leads back.
  if (!same_origin(from, to)) {
    drop_header(request, "authorization");
    drop_header(request, "cookie");
  }
  request.url = to.href;
}

// The whole text must be a number: "1.5" gives 1.5, but "1.5s" stops before the end and gives
// nullopt. The classic locale keeps "." as the decimal point whatever the program's locale is.
std::optional<double> parse_number(std::string_view text) {
  std::string value = text::trim(text);
  if (value.empty()) return std::nullopt;
  std::istringstream in(value);
  in.imbue(std::locale::classic());
  double number = 0;
  in >> number;
  if (!in || !in.eof()) return std::nullopt;
  return number;
}

// A UTC time read from `in` in `format` (std::get_time's), or nullopt.
std::optional<std::chrono::sys_seconds> read_time(std::istringstream& in, const char* format) {
  std::tm tm{};
  in.imbue(std::locale::classic());
  in >> std::get_time(&tm, format);
  // Reading up to the very end of the text sets eof, which is no failure; hence fail() and not
  // good().
  if (in.fail()) return std::nullopt;
  using namespace std::chrono;
  // std::tm counts years from 1900 and months from 0, so October 2015 arrives as 115 and 9.
  // Calendar arithmetic takes the fields as UTC, where mktime would apply the local zone.
  auto day = sys_days(year(tm.tm_year + 1900) / month(tm.tm_mon + 1) / tm.tm_mday);
  return day + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
}

// Negative for a time already past; retry_pause() raises that to 0.
double seconds_from_now(std::chrono::sys_seconds when) {
  return std::chrono::duration<double>(when - std::chrono::system_clock::now()).count();
}

// Seconds from now to an HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT").
std::optional<double> seconds_until_http_date(std::string_view text) {
  // The trailing "GMT" is left unread, as the fields are taken as UTC anyway.
  std::istringstream in{std::string(text)};
  auto when = read_time(in, "%a, %d %b %Y %H:%M:%S");
  return when ? std::optional<double>(seconds_from_now(*when)) : std::nullopt;
}

// Awaited with use_awaitable, not use_tuple, so that cancelling the wait throws and ends the loop
// in send().
asio::awaitable<void> sleep(Milliseconds pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

bool retryable_status(unsigned status) { return status == 408 || status == 409 || status == 429 || status >= 500; }

namespace {

// OpenAI's reset durations: "20s", "1m30s", "6ms", "1h2m3.5s".
std::optional<double> duration_seconds(std::string_view text) {
  // "ms" stands before "m" in the pattern; otherwise "6ms" would match as "6m" and leave an
  // unreadable "s".
  static const Regex part(R"re(^\s*(\d+(?:\.\d+)?)(ms|h|m|s)\s*)re");
  double total = 0;
  bool any = false;
  std::string rest(text);
  // Takes one number with its unit off the front per pass: "1m30s" adds 60, then 30, and gives 90.
  // A part that does not match voids the whole text instead of giving a partial sum.
  while (!rest.empty()) {
    auto match = part.find(rest);
    if (!match) return std::nullopt;
    std::string piece = text::trim(rest.substr(0, match->second));
    std::size_t unit = piece.find_first_not_of("0123456789.");
    double value = parse_number(piece.substr(0, unit)).value_or(0);
    std::string_view name = std::string_view(piece).substr(unit);
    total += name == "ms" ? value / 1000 : name == "h" ? value * 3600 : name == "m" ? value * 60 : value;
    any = true;
    rest = rest.substr(match->second);
  }
  // Empty text, which is what an absent header yields, means no value and not a wait of 0.
  return any ? std::optional<double>(total) : std::nullopt;
}

// Seconds from now to an RFC 3339 time ("2027-01-04T19:20:30Z", fractions and offsets allowed).
std::optional<double> seconds_until_rfc3339(std::string_view text) {
  std::istringstream in{std::string(text)};
  auto when = read_time(in, "%Y-%m-%dT%H:%M:%S");
  if (!when) return std::nullopt;
  double fraction = 0;
  std::string rest;
  // What follows the seconds, such as ".25+02:00", is beyond get_time and is read by hand. At the
  // end of the text `rest` stays empty.
  std::getline(in, rest);
  if (rest.starts_with(".")) {
    std::size_t end = rest.find_first_not_of("0123456789", 1);
    // ".25" becomes "0.25"; it is added at the end because `when` holds whole seconds.
    fraction = parse_number("0" + rest.substr(0, end)).value_or(0);
    rest = end == std::string::npos ? "" : rest.substr(end);
  }
  auto digits = [&](std::size_t at) { return std::isdigit(static_cast<unsigned char>(rest[at])) != 0; };
  // The size is tested first because digits() reads up to index 5. A "Z" or a missing offset
  // leaves the time as UTC.
  if (rest.size() >= 6 && (rest[0] == '+' || rest[0] == '-') && digits(1) && digits(2) && digits(4) && digits(5)) {
    // The offset in minutes: "+02:00" gives 120, which is subtracted, so 19:20:30+02:00 becomes
    // 17:20:30 UTC.
    int offset = ((rest[1] - '0') * 10 + (rest[2] - '0')) * 60 + (rest[4] - '0') * 10 + (rest[5] - '0');
    *when -= std::chrono::minutes(rest[0] == '+' ? offset : -offset);
  }
  return seconds_from_now(*when) + fraction;
}

}  // namespace

// `header` must return empty text for an absent header. The result may be negative when a named
// date has passed.
std::optional<double> server_wait(const std::function<std::string(std::string_view)>& header, std::string_view body) {
  if (auto ms = parse_number(header("retry-after-ms"))) return *ms / 1000.0;
  const std::string retry_after = header("retry-after");
  // A value that is neither a number nor a date does not end the search; the rate-limit headers
  // come next.
  if (auto s = parse_number(retry_after)) return *s;
  if (!retry_after.empty()) {
    if (auto s = seconds_until_http_date(retry_after)) return *s;
  }
  std::optional<double> reset;
  // Keeps the largest value: resets of 20 s for requests and 90 s for tokens give 90.
  auto longest = [&](std::optional<double> value) {
    if (value && (!reset || *value > *reset)) reset = value;
  };
  for (const char* name : {"x-ratelimit-reset-requests", "x-ratelimit-reset-tokens"}) longest(duration_seconds(header(name)));
  for (const char* name : {"anthropic-ratelimit-requests-reset", "anthropic-ratelimit-tokens-reset",
                           "anthropic-ratelimit-input-tokens-reset", "anthropic-ratelimit-output-tokens-reset"}) {
    std::string value = header(name);
    if (!value.empty()) longest(seconds_until_rfc3339(value));
  }
  if (reset) return reset;
  static const Regex said(R"re((?:try again|retry|retrying)\s+(?:in|after)\s+(\d+(?:\.\d+)?)\s*(ms|milliseconds?|s\b|sec|secs|seconds?|m\b|min|minutes?|h\b|hours?))re");
  static const Regex delay(R"re("retryDelay"\s*:\s*"(\d+(?:\.\d+)?)s")re");
  // The body is searched when no header named a wait, the JSON field before the free wording.
  for (const Regex* pattern : {&delay, &said}) {
    auto match = pattern->find(body);
    if (!match) continue;
    // A match is a pair of start and end offsets. "try again in 20s" is cut into the digits "20"
    // and the unit "s".
    std::string found(body.substr(match->first, match->second - match->first));
    std::size_t digit = found.find_first_of("0123456789");
    std::size_t end = found.find_first_not_of("0123456789.", digit);
    double value = parse_number(found.substr(digit, end - digit)).value_or(0);
    std::string unit = text::to_lower(text::trim(found.substr(end)));
    if (pattern == &delay) return value;
    // Milliseconds must be ruled out before the test for "m", or "500ms" would count as 500
    // minutes. What remains at the end is seconds.
    if (unit.starts_with("ms") || unit.starts_with("milli")) return value / 1000;
    if (unit.starts_with("h")) return value * 3600;
    if (unit.starts_with("m")) return value * 60;
    return value;
  }
  return std::nullopt;
}

std::optional<Milliseconds> retry_pause(int retry, std::optional<double> named, const ClientOptions& options) {
  if (named) {
    double seconds = std::max(0.0, *named);
    // Compared as a double before the cast, so a huge value from a server is refused here and does
    // not overflow the integer.
    if (seconds * 1000 > static_cast<double>(options.max_server_wait.count())) return std::nullopt;
    // Rounded up so that the try does not come before the named moment: 0.0105 s waits 11 ms.
    return Milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
  }
  // With the default options the pauses are 500, 1000, 2000, 4000 and 8000 ms, then stay at 8000.
  // Capping the shift at 20 keeps the factor from overflowing at high retry counts.
  auto pause = options.retry_delay * (1LL << std::min(retry, 20));
  return std::min<Milliseconds>(pause, options.max_retry_delay);
}

// ---- Response

struct Response::State {
  State(Connection connection, Url url, Timeouts timeouts)
      : connection(std::move(connection)), url(std::move(url)), timeouts(timeouts) {
    parser.header_limit(64 * 1024);
    // Beast's default limit would break off long bodies; read_all() applies its own limit instead.
    parser.body_limit(boost::none);
  }
  Connection connection;
  Url url;
  Timeouts timeouts;
  // Bytes received beyond what the parser has used wait here, so every read on this connection
  // must be given this same buffer.
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  std::string unread;  // body already read (for a retry's hints) and handed over first
};

// The special members are defined here because unique_ptr needs the complete State to destroy it.
Response::Response(std::unique_ptr<State> state) : state_(std::move(state)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

// status(), header() and url() need a live state, so they must not be called after close() or on a
// moved-from Response.
unsigned Response::status() const { return state_->parser.get().result_int(); }

std::string Response::header(std::string_view name) const {
  const auto& fields = state_->parser.get();
  auto found = fields.find(name);
  return found == fields.end() ? std::string() : std::string(found->value());
}

const Url& Response::url() const { return state_->url; }

// A second call does nothing, and read_some() afterwards returns empty text as at the end of a
// body.
void Response::close() {
  if (!state_) return;
  abort_socket(state_->connection.tcp().socket());
  state_.reset();
}

asio::awaitable<std::string> Response::read_some() {
  std::string piece;
  if (!state_) co_return piece;
  State& s = *state_;
  if (!s.unread.empty()) {
    piece.swap(s.unread);
    co_return piece;
  }
  piece.resize(PIECE_SIZE);
  std::size_t got = 0;
  // One read may yield only chunk framing and no body bytes. Looping until something arrives keeps
  // empty text as the sign of the end.
  while (got == 0 && !s.parser.is_done()) {
    auto& body = s.parser.get().body();
    body.data = piece.data();
    body.size = piece.size();
    s.connection.tcp().expires_after(s.timeouts.read);
    auto [ec, ignored] = co_await s.connection.with_stream(
        [&](auto& stream) { return http::async_read_some(stream, s.buffer, s.parser, use_tuple); });
    // The parser reports need_buffer when `piece` is full, which is a normal outcome here.
    if (ec == http::error::need_buffer) ec = {};
    if (ec == http::error::partial_message || ec == http::error::end_of_stream)
      throw NetError(NetError::Kind::transfer, "сервер оборвал ответ на середине");
    if (ec) throw_net_error(ec, NetError::Kind::transfer, "ответ сервера");
    // The parser lowers body.size to the room still free: with 16000 of 16384 left, 384 bytes
    // arrived.
    got = piece.size() - body.size;
  }
  piece.resize(got);
  co_return piece;
}

asio::awaitable<std::string> Response::read_all(std::size_t limit) {
  std::string body;
  while (true) {
    std::string piece = co_await read_some();
    if (piece.empty()) break;
    // Tested before appending, so `body` does not grow past the limit; a body of exactly `limit`
    // bytes passes.
    if (body.size() + piece.size() > limit)
      throw NetError(NetError::Kind::transfer, "ответ сервера больше " + std::to_string(limit) + " байт");
    body += piece;
  }
  co_return body;
}

// ---- HttpClient

HttpClient::HttpClient(ClientOptions options) : options_(std::move(options)) {}

// Makes a single try on its own connection, without retries or redirects. Any answer, whatever its
// status, is returned once its head is complete.
asio::awaitable<Response> HttpClient::attempt(const Request& request, const Url& url) {
  ProxySettings proxies = options_.proxy ? *options_.proxy : ProxySettings::from_environment();
  std::optional<Url> proxy;
  try {
    proxy = proxies.for_target(url);
  } catch (const std::invalid_argument& e) {
    throw NetError(NetError::Kind::connect, e.what());
  }
  auto tls = url.secure() ? make_tls_context(options_.ca_file) : nullptr;
  Connection connection = co_await Connection::open(url, proxy, tls, options_.timeouts.connect);
  if (options_.same_user_only) check_same_user(connection.tcp().socket(), url);

  // A plain request through a proxy names the whole address; everything else only the path.
  bool absolute = proxy && !url.secure();
  http::request<http::string_body> message{request.method,
                                           absolute ? url.scheme + "://" + url.host_header() + url.target : url.target,
                                           11};
  message.set(http::field::host, url.host_header());
  message.set(http::field::user_agent, "Velmora");
  // For https the tunnel is the proxy's business and is set up in Connection::open(), so its
  // credentials stay out of the message meant for the server.
  if (absolute && !proxy->user.empty())
    message.set(http::field::proxy_authorization, "Basic " + base64::encode(proxy->user + ":" + proxy->password));
  // set() replaces a field of the same name, so the caller's headers override Host and User-Agent
  // above, and the last of several equal names wins.
  for (const auto& [name, value] : request.headers) message.set(name, value);
  message.body() = request.body;
  // Derives the length header from the body, so it must come after the body is set.
  message.prepare_payload();

  connection.tcp().expires_after(options_.timeouts.send);
  auto [write_ec, written] = co_await connection.with_stream(
      [&](auto& stream) { return http::async_write(stream, message, use_tuple); });
  if (write_ec) throw_net_error(write_ec, NetError::Kind::transfer, "отправка запроса на " + url.authority());

  // Parser and buffer must outlive this call and keep their address while the Response is moved,
  // hence the heap.
  auto state = std::make_unique<Response::State>(std::move(connection), url, options_.timeouts);
  // An answer to HEAD may announce a length but carries no body; without this the parser would
  // wait for one.
  if (request.method == http::verb::head) state->parser.skip(true);
  state->connection.tcp().expires_after(options_.timeouts.read);
  auto [read_ec, read] = co_await state->connection.with_stream(
      [&](auto& stream) { return http::async_read_header(stream, state->buffer, state->parser, use_tuple); });
  if (read_ec == http::error::end_of_stream || read_ec == http::error::partial_message)
    throw NetError(NetError::Kind::transfer, "сервер " + url.authority() + " закрыл соединение, не ответив");
  if (read_ec) throw_net_error(read_ec, NetError::Kind::transfer, "ответ сервера " + url.authority());
  co_return Response(std::move(state));
}

// Takes the request by value because redirects rewrite it. Each pass of the loop returns an
// answer, throws, follows a redirect or pauses for another try.
asio::awaitable<Response> HttpClient::send(Request request) {
  Url url;
  try {
    url = Url::parse(request.url);
  } catch (const std::invalid_argument& e) {
    throw NetError(NetError::Kind::connect, e.what());
  }
  const std::string method(http::to_string(request.method));
  // Counted over the whole chain: a redirect neither uses up a retry nor resets the count.
  int retry = 0;
  int redirects = 0;
  while (true) {
    std::optional<Response> response;
    std::string failure;
    try {
      response.emplace(co_await attempt(request, url));
    } catch (const NetError& e) {
      // A refused certificate or a foreign server is reported at once; other kinds are tried again
      // until the retries are spent.
      if (e.kind() == NetError::Kind::tls || e.kind() == NetError::Kind::foreign || retry >= options_.max_retries)
        throw;
      failure = e.what();
    }
    Milliseconds pause{0};
    if (response) {
      unsigned status = response->status();
      log::debug(LOGGER, method + " " + shown_address(url.href) + " -> " + std::to_string(status));
      std::string location = response->header("location");
      // Once the redirect limit is reached, or without a location, the 3xx falls through and is
      // returned as the answer.
      if (is_redirect(status) && redirects < options_.max_redirects && !location.empty()) {
        Url next = resolve(url, location);
        follow(request, url, next, status);
        url = next;
        ++redirects;
        continue;
      }
      if (!retryable_status(status) || retry >= options_.max_retries) co_return std::move(*response);
      // A busy service may say in its body when to come back; an error body is small.
      std::string body;
      try {
        // If this read fails or passes 64 KiB, `body` stays empty and the headers alone decide the
        // pause.
        body = co_await response->read_all(64 * 1024);
      } catch (const std::exception&) {
      }
      Response& answer = *response;
      std::optional<Milliseconds> asked =
          retry_pause(retry, server_wait([&](std::string_view name) { return answer.header(name); }, body), options_);
      if (!asked) {  // later than we wait: the answer goes to the caller, body and all
        answer.state_->unread = std::move(body);
        co_return std::move(*response);
      }
      pause = *asked;
      failure = "status " + std::to_string(status);
      // Must follow the last use of `answer`, whose state it frees; the connection is then not
      // held during the pause.
      response->close();
      if (options_.on_retry) options_.on_retry(pause, status);
    } else {
      // Without a named wait retry_pause() has a value in every case, so it can be dereferenced.
      pause = *retry_pause(retry, std::nullopt, options_);
    }
    log::info(LOGGER, method + " " + shown_address(url.href) + " failed (" + failure + "), retrying in " +
                          std::to_string(pause.count()) + " ms");
    co_await sleep(pause);
    ++retry;
  }
}

}  // namespace velmora::net
