// The Streamable HTTP transport of the MCP face: one JSON-RPC message per POST, answered as a JSON
// document, or for a tool call as an event stream that carries keep-alive comments (or progress, when
// asked for) while the call waits for an approval or runs; DELETE ends a session. No stream is offered
// for GET. Guarded like the other routes: a Host naming this machine (checked for every route before
// it comes here), the MCP clients' own token (never the access token, which would let a client approve
// its own calls over /ws), and an Origin of this server only.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "server/auth.hpp"
#include "server/http.hpp"
#include "server/mcp.hpp"
#include "util/http_fields.hpp"
#include "util/log.hpp"
#include "util/race.hpp"

namespace velmora::server {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr const char* MCP_SESSION_HEADER = "Mcp-Session-Id";
constexpr const char* MCP_VERSION_HEADER = "MCP-Protocol-Version";
constexpr const char* MCP_OFF =
    "MCP access is turned off on this PC. The owner can turn it on in Velmora AI: Settings, MCP.";

// An HTTP answer carrying a JSON-RPC failure that belongs to no request.
Response mcp_refusal(const Request& request, http::status status, int code, const std::string& message) {
  Json body = {{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", code}, {"message", message}}}};
  return make_response(request, status, json::compact(body), "application/json");
}

bool mcp_version_known(std::string_view version) {
  return version.empty() ||
         std::find(MCP_PROTOCOL_VERSIONS.begin(), MCP_PROTOCOL_VERSIONS.end(), version) != MCP_PROTOCOL_VERSIONS.end();
}

Json mcp_internal_error(const Json& message, const std::string& what) {
  return {{"jsonrpc", "2.0"}, {"id", message.value("id", Json())}, {"error", {{"code", -32603}, {"message", "Internal error: " + what}}}};
}

std::string mcp_sse_event(const Json& message) { return "event: message\ndata: " + json::compact(message) + "\n\n"; }

Json mcp_progress(const Json& token, long long tick) {
  return {{"jsonrpc", "2.0"},
          {"method", "notifications/progress"},
          {"params", {{"progressToken", token}, {"progress", tick}, {"message", "The call is still in progress."}}}};
}

asio::awaitable<void> mcp_pause(std::chrono::steady_clock::duration time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> mcp_write_chunk(beast::tcp_stream& stream, const std::string& text) {
  stream.expires_after(HTTP_WRITE_LIMIT);
  co_await asio::async_write(stream, http::make_chunk(asio::buffer(text)), asio::use_awaitable);
}

// The answer of a call run apart from the connection, so that a connection lost meanwhile loses only
// the answer.
asio::awaitable<void> mcp_answer_later(Mcp& mcp, std::shared_ptr<McpSession> session, Json message,
                                       std::shared_ptr<Json> reply, std::shared_ptr<AsyncEvent> done) {
  try {
    auto handling = mcp.handle(std::move(session), message, nullptr);
    *reply = co_await std::move(handling);
  } catch (const std::exception& e) {
    log::error("velmora.server", "MCP call failed", e.what());
    *reply = mcp_internal_error(message, e.what());
  }
  done->set();
}

}  // namespace

asio::awaitable<bool> Mcp::answer(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  http::request_parser<http::empty_body>& head) {
  const Request request(head.get().base());
  const bool body_follows = !head.is_done();
  const http::verb method = request.method();
  PresentedToken token =
      presented_token(request.target(), request[http::field::authorization], request[http::field::cookie]);

  std::optional<Response> refusal;
  if (!web::same_origin(request[http::field::origin], request[http::field::host])) {
    // A page of another site (or a name that a rebinding attack points here) never reaches the tools.
    refusal = mcp_refusal(request, http::status::forbidden, -32000, "Forbidden: this Origin may not use MCP here.");
  } else if (token.value.empty() || !constant_time_equal(token.value, cfg_.mcp_token())) {
    refusal = mcp_refusal(request, http::status::unauthorized, -32001, "Unauthorized: a valid access token is required.");
    refusal->set(http::field::www_authenticate, "Bearer");
  } else if (!cfg_.mcp_enabled()) {
    refusal = mcp_refusal(request, http::status::forbidden, -32000, MCP_OFF);
  } else if (!mcp_version_known(request[MCP_VERSION_HEADER])) {
    refusal = mcp_refusal(request, http::status::bad_request, -32000,
                          "Bad Request: unsupported MCP-Protocol-Version " + std::string(request[MCP_VERSION_HEADER]));
  } else if (method == http::verb::delete_) {
    const std::string sid(request[MCP_SESSION_HEADER]);
    if (sid.empty()) {
      refusal = mcp_refusal(request, http::status::bad_request, -32000, "Bad Request: Mcp-Session-Id header is required.");
    } else if (!end_session(sid)) {
      refusal = mcp_refusal(request, http::status::not_found, -32001, "Session not found.");
    } else {
      refusal = make_response(request, http::status::ok);
      refusal->erase(http::field::content_type);
    }
  } else if (method != http::verb::post) {
    refusal = mcp_refusal(request, http::status::method_not_allowed, -32000,
                          "Method Not Allowed: POST messages; this server offers no stream for GET.");
    refusal->set(http::field::allow, "POST, DELETE");
  }
  if (refusal) {
    if (body_follows || method == http::verb::head) refusal->keep_alive(false);  // a body is read only for an accepted POST
    co_await write_answer_to(stream, method, *refusal);
    co_return refusal->keep_alive();
  }

  // The head was read with no body limit (other routes never read a body): an announced length is
  // checked here, a chunked body against the limit as it comes.
  const bool announced_too_large = head.content_length() && *head.content_length() > MAX_MCP_BODY;
  boost::system::error_code ec;
  http::request_parser<http::string_body> parser(std::move(head));
  if (!announced_too_large) {
    parser.body_limit(MAX_MCP_BODY);
    stream.expires_after(MCP_BODY_TIME_LIMIT);
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  }
  if (announced_too_large || ec == http::error::body_limit) {
    Response too_large = mcp_refusal(request, http::status::payload_too_large, -32000, "Payload Too Large.");
    too_large.keep_alive(false);
    co_await write_answer(stream, too_large);
    co_return false;
  }
  if (ec) throw boost::system::system_error(ec);

  Posted posted = read_post(parser.get().body(), request[MCP_SESSION_HEADER]);
  if (posted.refusal) {
    Response bad = mcp_refusal(request, posted.refusal->status, posted.refusal->code, posted.refusal->message);
    co_await write_answer(stream, bad);
    co_return bad.keep_alive();
  }
  const Json& message = posted.message;
  std::shared_ptr<McpSession> session = std::move(posted.session);

  const bool streamed = message.value("method", Json()) == "tools/call" && message.contains("id") &&
                        request[http::field::accept].find("text/event-stream") != std::string_view::npos;
  if (!streamed) {
    std::shared_ptr<McpSession> made;
    Json reply;
    try {
      auto handling = handle(session, message, &made);
      reply = co_await std::move(handling);
    } catch (const std::exception& e) {
      log::error("velmora.server", "MCP message failed", e.what());
      reply = mcp_internal_error(message, e.what());
    }
    Response response = reply.is_null() ? make_response(request, http::status::accepted)
                                        : make_response(request, http::status::ok, json::compact(reply), "application/json");
    if (reply.is_null()) response.erase(http::field::content_type);
    if (made) response.set(MCP_SESSION_HEADER, made->id);
    co_await write_answer(stream, response);
    co_return response.keep_alive();
  }

  http::response<http::empty_body> events{http::status::ok, request.version()};
  events.set(http::field::server, "Velmora");
  events.set(http::field::access_control_allow_origin, "*");
  events.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
  events.set(http::field::content_type, "text/event-stream");
  events.set(http::field::cache_control, "no-cache");
  events.keep_alive(request.keep_alive());
  events.chunked(true);
  http::response_serializer<http::empty_body> serializer(events);
  stream.expires_after(HTTP_WRITE_LIMIT);
  co_await http::async_write_header(stream, serializer, asio::use_awaitable);

  auto executor = co_await asio::this_coro::executor;
  auto reply = std::make_shared<Json>();
  auto done = std::make_shared<AsyncEvent>(executor);
  asio::co_spawn(executor, mcp_answer_later(*this, session, message, reply, done), asio::detached);
  const Json params = message.value("params", Json());
  const Json meta = params.is_object() ? params.value("_meta", Json()) : Json();
  const Json progress_token = meta.is_object() ? meta.value("progressToken", Json()) : Json();
  for (long long tick = 1; !done->is_set(); ++tick) {
    auto finished = done->wait();
    auto pause = mcp_pause(MCP_KEEPALIVE);
    co_await race(std::move(finished), std::move(pause));
    if (done->is_set()) break;
    std::string beat = progress_token.is_null() ? std::string(": keep-alive\n\n") : mcp_sse_event(mcp_progress(progress_token, tick));
    co_await mcp_write_chunk(stream, beat);
  }
  const std::string last = mcp_sse_event(*reply);
  co_await mcp_write_chunk(stream, last);
  stream.expires_after(HTTP_WRITE_LIMIT);
  co_await asio::async_write(stream, http::make_chunk_last(), asio::use_awaitable);
  co_return events.keep_alive();
}

}  // namespace velmora::server
