/*
 * Runs the HTTP client against loopback servers whose handlers script the replies, and checks both
 * what the caller receives and what the servers recorded. Most tests go through get or fetch,
 * which send one request on a client of its own and gather the body read by read until an empty
 * piece. The retry tests count requests on the server side, so a needless or absent attempt shows
 * up even when the final status is right. The pause arithmetic and the parsing of the server's
 * hints are also tested directly, without a connection.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>

#include "loopback_server.hpp"
#include "net/http_client.hpp"
#include "run_task.hpp"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using velmora::net::ClientOptions;
using velmora::net::HttpClient;
using velmora::net::NetError;
using velmora::net::Request;
using velmora::testing::LoopbackServer;
using velmora::testing::RecordedRequest;
using velmora::testing::Reply;
using velmora::testing::run_task;

namespace {

ClientOptions fast_options() {
  ClientOptions options;
  // Keeps the client's own pauses negligible, so tests that exhaust the retries stay quick. A wait
  // named by the server still takes its full time.
  options.retry_delay = 1ms;
  options.proxy = velmora::net::ProxySettings{};
  return options;
}

// Pieces stay separate, one for each non-empty read, so that a test can check where the reads
// ended as well as the whole body.
struct Received {
  unsigned status = 0;
  std::vector<std::string> pieces;
};

// Options and request are taken by value because the coroutine frame has to own them across
// suspensions. The client lives in that frame too, until the body has been read. A NetError passes
// through to the caller of run_task.
asio::awaitable<Received> fetch(ClientOptions options, Request request) {
  HttpClient client(options);
  auto response = co_await client.send(std::move(request));
  Received received{response.status(), {}};
  while (true) {
    std::string piece = co_await response.read_some();
    // An empty piece marks the end of the body; a broken body is reported by an exception instead.
    if (piece.empty()) break;
    received.pieces.push_back(piece);
  }
  co_return received;
}

Received get(const std::string& url, ClientOptions options = fast_options()) {
  return run_task(fetch(options, Request{http::verb::get, url, {}, {}}));
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const auto& piece : pieces) all += piece;
  return all;
}

// A port on which nothing listens.
unsigned short closed_port() {
  asio::io_context loop;
  // Port 0 lets the system pick a free port. The acceptor closes on return, which leaves the
  // number without a listener.
  asio::ip::tcp::acceptor acceptor(loop, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// The first piece of the body, then the text of the failure that ends it.
asio::awaitable<std::vector<std::string>> first_piece_then_failure(ClientOptions options, std::string url) {
  HttpClient client(options);
  Request request{http::verb::get, url, {}, {}};  // named: GCC 12 destroys braced temporaries of co_await twice
  auto response = co_await client.send(std::move(request));
  std::vector<std::string> pieces;
  pieces.push_back(co_await response.read_some());
  // Only the second read is guarded: a failure in send or in the first read escapes to the test.
  // If the second read succeeds, nothing is added, and the caller's check for two entries fails.
  try {
    co_await response.read_some();
  } catch (const NetError& e) {
    pieces.push_back(e.what());
  }
  co_return pieces;
}

}  // namespace

TEST(HttpClient, DeliversEachPieceAsItArrivesWhateverTheFraming) {
  for (auto framing : {Reply::Framing::chunked, Reply::Framing::length, Reply::Framing::close}) {
    LoopbackServer server([&](const RecordedRequest&) {
      Reply reply;
      reply.framing = framing;
      reply.pieces = {"one ", "two ", "three"};
      // Spaces out the server's writes, so that a client which held the body back until its end
      // would be caught by the check of the pieces only if reads fell off the write boundaries;
      // the joined text is checked apart from that.
      reply.pause = 40ms;
      return reply;
    });
    Received received = get(server.url() + "/stream");
    EXPECT_EQ(received.status, 200u);
    // Each read ends where a write of the server ended (a busy machine may let two writes meet in one
    // read, so the count of reads is not checked), and together they are the whole body.
    EXPECT_EQ(joined(received.pieces), "one two three") << int(framing);
    // The body as it stands after each write. Reads of "one two " and "three" pass, since both
    // running totals are listed; a read ending at "one t" fails.
    std::vector<std::string> ends = {"one ", "one two ", "one two three"};
    std::string so_far;
    for (const auto& piece : received.pieces) {
      so_far += piece;
      EXPECT_NE(std::find(ends.begin(), ends.end(), so_far), ends.end()) << so_far << " framing " << int(framing);
    }
  }
}

TEST(HttpClient, SendsTheRequestAndHandsErrorStatusesOver) {
  // An error status is an answer like any other: send returns it with its body and does not throw.
  LoopbackServer server([](const RecordedRequest&) { return Reply::json(404, R"({"error":"no"})"); });
  Request request{http::verb::post, server.url() + "/v1/messages?beta=true", {{"x-api-key", "k"}}, R"({"a":1})"};
  Received received = run_task(fetch(fast_options(), request));
  EXPECT_EQ(received.status, 404u);
  EXPECT_EQ(joined(received.pieces), R"({"error":"no"})");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/messages?beta=true");
  EXPECT_EQ(requests[0].header("x-api-key"), "k");
  // The port belongs in the Host header because it is not the scheme's default.
  EXPECT_EQ(requests[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(requests[0].body, R"({"a":1})");
}

TEST(HttpClient, RetriesFailuresBeforeTheAnswerTwice) {
  struct Case {
    std::vector<unsigned> statuses;  // answers in turn; the last repeats
    unsigned final_status;
    std::size_t requests;
  };
  // Three requests are the ceiling, one try and two retries. With 408, 409, 502 the third answer
  // is handed over although its status could be retried; 400, 401 and 404 end the matter at the
  // first.
  const Case cases[] = {
      {{503, 500, 200}, 200, 3}, {{429, 200}, 200, 2}, {{408, 409, 502}, 502, 3},
      {{400}, 400, 1},           {{401}, 401, 1},      {{404}, 404, 1},
  };
  for (const auto& c : cases) {
    std::atomic<std::size_t> turn = 0;
    LoopbackServer server([&](const RecordedRequest&) {
      // For {429, 200} the first request gets index 0 and the second index 1; the minimum keeps
      // further requests on the last status instead of running past the end.
      std::size_t i = std::min<std::size_t>(turn++, c.statuses.size() - 1);
      Reply reply = Reply::json(c.statuses[i], "{}");
      // A named wait of zero seconds, so the retries follow without delay.
      reply.headers.push_back({"retry-after", "0"});
      return reply;
    });
    EXPECT_EQ(get(server.url()).status, c.final_status) << c.statuses.front();
    EXPECT_EQ(server.requests().size(), c.requests) << c.statuses.front();
  }
}

TEST(HttpClient, NoConnectionFailsAfterTheRetries) {
  std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  try {
    get(url);
    FAIL() << "no failure";
  } catch (const NetError& e) {
    // The kind lets callers tell a failed connection from other failures without parsing the
    // message, which is checked separately for the address.
    EXPECT_EQ(e.kind(), NetError::Kind::connect);
    EXPECT_NE(std::string(e.what()).find("не удалось соединиться с 127.0.0.1:"), std::string::npos) << e.what();
  }
}

TEST(HttpClient, RetryPausesGrowAndHonourTheServer) {
  // Default options and not fast_options, since the expected pauses rest on the default delay and
  // limits.
  ClientOptions options;
  using velmora::net::retry_pause;
  EXPECT_EQ(retry_pause(0, std::nullopt, options), 500ms);
  EXPECT_EQ(retry_pause(1, std::nullopt, options), 1000ms);
  // Doubling from 500 ms would give 500 * 32 = 16000 ms at the sixth pause; the cap holds it at
  // 8000. A wait named by the server replaces this value and is not bound by that cap, as the 90
  // seconds below show.
  EXPECT_EQ(retry_pause(5, std::nullopt, options), 8000ms);
  EXPECT_EQ(retry_pause(0, 3.0, options), 3000ms);
  EXPECT_EQ(retry_pause(0, 0.25, options), 250ms);
  EXPECT_EQ(retry_pause(0, -4.0, options), 0ms);              // a date in the past: at once
  EXPECT_EQ(retry_pause(1, 90.0, options), 90000ms);          // a rate limit's minute and a half
  EXPECT_EQ(retry_pause(1, 3600.0, options), std::nullopt);  // longer than we wait: no further try
}

// What the server says about when to come back, header by header and in the body.
TEST(HttpClient, TheServerNamesItsWait) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Empty when the answer names no usable wait. When several reset headers are present the
    // longest counts: 1m30s against 6ms gives 90.
    std::optional<double> seconds;
  } cases[] = {
      {{{"retry-after-ms", "150"}, {"retry-after", "3"}}, "", 0.15},
      {{{"retry-after", "3"}}, "", 3},
      {{{"retry-after", "soon"}}, "", std::nullopt},
      {{{"x-ratelimit-reset-requests", "1m30s"}, {"x-ratelimit-reset-tokens", "6ms"}}, "", 90},
      {{{"x-ratelimit-reset-tokens", "2.5s"}}, "", 2.5},
      {{}, R"({"error":{"message":"Rate limit reached. Please try again in 20s."}})", 20},
      {{}, R"({"error":{"message":"Please try again in 450ms"}})", 0.45},
      {{}, R"({"error":{"details":[{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"17s"}]}})", 17},
      {{}, R"({"error":{"message":"Overloaded"}})", std::nullopt},
  };
  for (const Case& c : cases) {
    // Stands in for a response's header lookup; an absent header reads as an empty string.
    auto header = [&](std::string_view name) {
      for (const auto& [key, value] : c.headers)
        if (key == name) return value;
      return std::string();
    };
    EXPECT_EQ(velmora::net::server_wait(header, c.body), c.seconds) << c.body;
  }
  auto anthropic = [](std::string_view name) {
    return name == "anthropic-ratelimit-requests-reset" ? std::string("2000-01-01T00:00:00Z") : std::string();
  };
  // The header holds a point in time, so the wait is that time less the present, and it turns
  // negative once passed. retry_pause makes such a value zero.
  EXPECT_LT(*velmora::net::server_wait(anthropic, ""), 0);  // a reset in the past
  auto garbled = [](std::string_view name) {
    return name == "anthropic-ratelimit-requests-reset" ? std::string("2000-01-01T00:00:00+0x:zz") : std::string();
  };
  EXPECT_LT(*velmora::net::server_wait(garbled, ""), 0);  // a broken offset is left out, nothing thrown
}

// A 429 whose body names the wait is tried again after it, and told; one that asks for longer than
// the client waits is handed over at once with its body.
TEST(HttpClient, RateLimitsWaitAsTheServerSays) {
  std::atomic<std::size_t> turn = 0;
  LoopbackServer server([&](const RecordedRequest&) {
    return turn++ == 0 ? Reply::json(429, R"({"error":{"message":"try again in 0.2s"}})") : Reply::json(200, "{}");
  });
  std::vector<std::pair<velmora::net::Milliseconds, unsigned>> told;
  ClientOptions options = fast_options();
  // Records each announced retry, so the comparison below checks the number of retries along with
  // their pause and status.
  options.on_retry = [&](velmora::net::Milliseconds pause, unsigned status) { told.emplace_back(pause, status); };
  EXPECT_EQ(get(server.url(), options).status, 200u);
  // The 0.2 s from the body becomes 200 ms and takes precedence over the 1 ms delay of
  // fast_options.
  EXPECT_EQ(told, (std::vector<std::pair<velmora::net::Milliseconds, unsigned>>{{200ms, 429u}}));

  LoopbackServer later([&](const RecordedRequest&) {
    return Reply::json(429, R"({"error":{"message":"Please try again in 2 hours"}})");
  });
  Received answer = get(later.url(), options);
  EXPECT_EQ(answer.status, 429u);
  EXPECT_NE(joined(answer.pieces).find("2 hours"), std::string::npos);
  // One request proves that the long wait was understood: an unrecognised hint would have led to
  // the ordinary retries, and the status alone would still be 429.
  EXPECT_EQ(later.requests().size(), 1u);
}

TEST(HttpClient, AStreamThatBreaksOffOrFallsSilentFails) {
  LoopbackServer cut([](const RecordedRequest&) {
    Reply reply = Reply::sse({"data: 1\n\n"});
    reply.cut = true;
    return reply;
  });
  LoopbackServer silent([](const RecordedRequest&) {
    Reply reply = Reply::sse({"data: 1\n\n"});
    reply.hang = true;
    return reply;
  });
  ClientOptions options = fast_options();
  // Ends the wait on the silent server, which keeps the connection open and sends nothing more.
  options.timeouts.read = 200ms;
  for (auto* server : {&cut, &silent}) {
    auto pieces = run_task(first_piece_then_failure(options, server->url()));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], "data: 1\n\n");
    // The two endings must stay distinguishable to the user: a connection cut in mid-answer and a
    // timeout have texts of their own.
    EXPECT_EQ(pieces[1], server == &cut ? "сервер оборвал ответ на середине" : "истекло время ожидания: ответ сервера");
    EXPECT_EQ(server->requests().size(), 1u);  // nothing is retried once the answer has begun
  }
}

TEST(HttpClient, CancellationAbandonsTheRequestAtOnce) {
  LoopbackServer server([](const RecordedRequest&) {
    Reply reply = Reply::sse({"data: 1\n\n"});
    reply.hang = true;
    return reply;
  });
  asio::io_context loop;
  asio::cancellation_signal stop;
  std::string first;
  std::exception_ptr outcome;
  // The coroutine reaches its captures through the closure, so the lambda is kept in a named
  // variable that outlives loop.run().
  auto task = [&]() -> asio::awaitable<void> {
    HttpClient client(fast_options());
    Request request{http::verb::get, server.url(), {}, {}};
    auto response = co_await client.send(std::move(request));
    first = co_await response.read_some();
    // No read is pending at this moment, so the cancellation has to be remembered and must end the
    // next read, which would otherwise wait on a server that stays silent.
    stop.emit(asio::cancellation_type::terminal);  // as if the user stopped the run now
    co_await response.read_some();
  };
  // Binding the slot to the completion handler is what connects stop to the coroutine. The handler
  // stores the exception, so it does not escape from loop.run().
  asio::co_spawn(loop, task(), asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr e) { outcome = e; }));
  loop.run();
  EXPECT_EQ(first, "data: 1\n\n");
  // Fatal on purpose, because rethrowing a null exception_ptr is undefined behaviour.
  ASSERT_TRUE(outcome);
  try {
    std::rethrow_exception(outcome);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  EXPECT_TRUE(server.wait_abandoned(1));  // the connection was released
}

TEST(HttpClient, FollowsRedirectsWhenAskedAndKeepsCredentialsHome) {
  // Declared before origin, whose handler refers to it, so that it is destroyed after it. Both
  // servers echo method, target and authorization in the body, which shows what the last hop
  // received.
  LoopbackServer elsewhere([](const RecordedRequest& request) {
    return Reply::json(200, request.method + " " + request.target + " auth=" + request.header("authorization"));
  });
  LoopbackServer origin([&](const RecordedRequest& request) {
    if (request.target == "/latest") {
      Reply reply = Reply::json(302, "");
      reply.headers.push_back({"Location", "/v2/file"});
      return reply;
    }
    if (request.target == "/away") {
      Reply reply = Reply::json(303, "");
      reply.headers.push_back({"Location", elsewhere.url() + "/asset"});
      return reply;
    }
    return Reply::json(200, request.method + " " + request.target + " auth=" + request.header("authorization"));
  });
  ClientOptions options = fast_options();
  options.max_redirects = 5;
  Request request{http::verb::get, origin.url() + "/latest", {{"Authorization", "Bearer k"}}, {}};
  // A relative Location is resolved against the same server, so the credentials go along.
  EXPECT_EQ(joined(run_task(fetch(options, request)).pieces), "GET /v2/file auth=Bearer k");

  request = {http::verb::post, origin.url() + "/away", {{"Authorization", "Bearer k"}}, "body"};
  // The 303 turns the POST into a GET, and the other server's port makes it another origin, so the
  // Authorization header is dropped.
  EXPECT_EQ(joined(run_task(fetch(options, request)).pieces), "GET /asset auth=");

  EXPECT_EQ(get(origin.url() + "/latest").status, 302u);  // not followed unless asked
}
