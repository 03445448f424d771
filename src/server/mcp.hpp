#pragma once
// The Model Context Protocol face of the program (the Streamable HTTP transport at "/mcp"): external
// agents list the tools of the registry and call them. Each call goes through the agent's risk rating,
// safety mode, approvals and stop exactly as the model's own calls do, and shows in a chat of its own.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "util/async_event.hpp"
#include "util/json.hpp"

namespace velmora::agent {
class Agent;
class Session;
}  // namespace velmora::agent

namespace velmora::server {

// Protocol revisions spoken, newest first; an initialize asking for another one gets the newest.
inline const std::vector<std::string> MCP_PROTOCOL_VERSIONS = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// Limits of the MCP face.
inline constexpr std::size_t MAX_MCP_BODY = 64 * 1024 * 1024;          // one posted message, as a WebSocket message
inline constexpr auto MCP_BODY_TIME_LIMIT = std::chrono::seconds(60);  // for the body once its head came
inline constexpr std::size_t MAX_MCP_SESSIONS = 64;                    // beyond: the longest idle one ends
// Sessions with a call under way (running, or waiting for an approval); beyond, a new call is refused at
// once. Fewer than the sessions, so that an initialize always finds a session it may end.
inline constexpr std::size_t MAX_MCP_CALLING_SESSIONS = 48;
inline constexpr std::size_t MAX_MCP_WAITING_CALLS = 16;               // per session, behind the running one
// Chats of MCP clients, one per client name; beyond, the one updated longest ago is taken over. More
// than the calling sessions, so that one is always free.
inline constexpr std::size_t MAX_MCP_CHATS = 64;
static_assert(MAX_MCP_CALLING_SESSIONS < MAX_MCP_SESSIONS && MAX_MCP_CALLING_SESSIONS < MAX_MCP_CHATS);
inline constexpr auto MCP_KEEPALIVE = std::chrono::seconds(15);        // a silent event stream gets a comment

// A JSON-RPC failure of one request: its code and English message.
struct McpError {
  int code;
  std::string message;
};

// An HTTP refusal of a posted message, with its JSON-RPC code and English text.
struct McpRefusal {
  boost::beast::http::status status;
  int code;
  std::string message;
};

// One connected client (an Mcp-Session-Id).
struct McpSession {
  std::string id;
  std::string protocol_version;
  Json client = Json::object();               // {"name", "version"} from clientInfo
  std::shared_ptr<agent::Session> chat;       // chosen at the first call, again when another session runs it
  bool stopped = false;                       // by the owner: every later call is refused
  bool calling = false;
  std::deque<std::shared_ptr<AsyncEvent>> waiting;  // calls waiting for their turn, oldest first
  std::chrono::steady_clock::time_point used;
};

class Mcp {
 public:
  // `broadcast` sends a message to every WebSocket client (the session list after a chat changes).
  Mcp(config::Config& cfg, agent::Agent& agent, std::function<boost::asio::awaitable<void>(Json)> broadcast);

  // Answers one request for "/mcp" whose head `head` has been read from `stream` (POST a message,
  // DELETE a session; anything else 405); reads its body and writes the answer, a JSON document or an
  // event stream. Returns whether the connection may carry another request.
  boost::asio::awaitable<bool> answer(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                                      boost::beast::http::request_parser<boost::beast::http::empty_body>& head);

  // A posted body read as one JSON-RPC message and its session (none for an initialize), or the refusal.
  struct Posted {
    Json message;
    std::shared_ptr<McpSession> session;
    std::optional<McpRefusal> refusal;
  };
  Posted read_post(std::string_view body, std::string_view session_id);

  // The JSON-RPC answer to one message of a session (nullptr before initialize); null for notifications
  // and answers of the client. `initialized` receives the session an initialize made.
  boost::asio::awaitable<Json> handle(std::shared_ptr<McpSession> session, const Json& message,
                                      std::shared_ptr<McpSession>* initialized);

  // Ends the session `id` (its call, if any, goes on); false for an unknown one.
  bool end_session(const std::string& id);
  // Ends every session and stops their calls: their token has been replaced.
  void end_sessions();

  // {"name", "description", "inputSchema"} of every registered tool, in registry order.
  static Json tool_list();
  // The protocol revision answered to an initialize that asks for `requested`.
  static std::string negotiate(const Json& requested);

 private:
  std::shared_ptr<McpSession> open_session(const Json& params);
  std::shared_ptr<McpSession> find_session(const std::string& id);
  boost::asio::awaitable<Json> call_tool(std::shared_ptr<McpSession> session, const Json& params);
  boost::asio::awaitable<Json> call_in_turn(std::shared_ptr<McpSession> session, std::string name, Json args);
  std::shared_ptr<agent::Session> chat_for(const McpSession& session);
  boost::asio::awaitable<void> broadcast_sessions();

  config::Config& cfg_;
  agent::Agent& agent_;
  std::function<boost::asio::awaitable<void>(Json)> broadcast_;
  std::map<std::string, std::shared_ptr<McpSession>> sessions_;
  std::size_t calling_sessions_ = 0;  // those with `calling` set, ended ones included
};

}  // namespace velmora::server
