// The protocol side of the MCP face: sessions, initialize, the tool list and tool calls in turn.
#include "server/mcp.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>

#include "agent/agent.hpp"
#include "runtime/runtime.hpp"
#include "tools/base/registry.hpp"
#include "tools/base/schemas.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace velmora::server {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr const char* MCP_INSTRUCTIONS =
    "These tools operate the owner's PC: screen, mouse, keyboard, windows, clipboard, files, commands, processes "
    "and power. The owner sees every call. Dangerous calls wait for the owner's approval (up to 10 minutes) and "
    "may be declined; the owner may also stop this agent. Take a screenshot before acting on the screen.";
constexpr const char* MCP_OWNER_DECLINED =
    "The owner of this PC DECLINED this action. Do not retry it; ask your user or choose another approach.";
constexpr const char* MCP_STOPPED =
    "The owner of this PC stopped this agent. No further calls are carried out until the MCP client reconnects.";

// A text of a client's record, or empty; one plain line, cut so that a client cannot fill the chat list.
std::string mcp_client_text(const Json& record, const char* key) {
  const Json value = record.is_object() ? record.value(key, Json()) : Json();
  return value.is_string() ? text::head(text::trim(text::without_controls(value.get<std::string>())), 100) : std::string();
}

// The chat's title: the client's display title (or name) and version.
std::string mcp_chat_title(const Json& client) {
  std::string name = mcp_client_text(client, "title");
  if (name.empty()) name = mcp_client_text(client, "name");
  if (name.empty()) name = "MCP-клиент";
  std::string version = mcp_client_text(client, "version");
  return text::head(version.empty() ? name : name + " " + version, 60);
}

Json mcp_text_result(const std::string& text, bool is_error) {
  return {{"content", Json::array({{{"type", "text"}, {"text", text}}})}, {"isError", is_error}};
}

// A result record of the agent as tool result content: the text, then the images with their type.
Json mcp_result_of(const Json& record) {
  if (!record.is_object()) return mcp_text_result("The call failed inside the program before it finished.", true);
  const Json content = record.value("content", Json(""));
  const std::string text = content.is_string() ? content.get<std::string>() : json::compact(content);
  const bool is_error = record.value("is_error", Json(false)) == true;
  if (is_error && text == agent::DECLINED_RESULT) return mcp_text_result(MCP_OWNER_DECLINED, true);
  Json blocks = Json::array();
  if (!text.empty() || !record.contains("images") || record["images"].empty())
    blocks.push_back({{"type", "text"}, {"text", text}});
  if (record.contains("images") && record["images"].is_array()) {
    for (const Json& image : record["images"])
      blocks.push_back({{"type", "image"}, {"data", image.value("data", Json(""))},
                        {"mimeType", image.value("media_type", Json("image/jpeg"))}});
  }
  return {{"content", std::move(blocks)}, {"isError", is_error}};
}

Json mcp_initialize_result(const McpSession& session) {
  return {{"protocolVersion", session.protocol_version},
          {"capabilities", {{"tools", {{"listChanged", false}}}}},
          {"serverInfo", {{"name", "velmora"}, {"title", APP_NAME}, {"version", VERSION}}},
          {"instructions", MCP_INSTRUCTIONS}};
}

Json mcp_answer(const Json& id, Json result) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }

Json mcp_error_answer(const Json& id, const McpError& error) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", error.code}, {"message", error.message}}}};
}

Json mcp_agent_call(const std::string& name, Json args, const Json& client) {
  return {{"id", "mcp_" + new_id(12)}, {"name", name}, {"input", std::move(args)}, {"external", client}};
}

}  // namespace

Mcp::Mcp(config::Config& cfg, agent::Agent& agent, std::function<asio::awaitable<void>(Json)> broadcast)
    : cfg_(cfg), agent_(agent), broadcast_(std::move(broadcast)) {}

Json Mcp::tool_list() {
  Json list = Json::array();
  for (const Json& tool : tools::anthropic_tools())
    list.push_back({{"name", tool["name"]}, {"description", tool["description"]}, {"inputSchema", tool["input_schema"]}});
  return list;
}

std::string Mcp::negotiate(const Json& requested) {
  if (requested.is_string() &&
      std::find(MCP_PROTOCOL_VERSIONS.begin(), MCP_PROTOCOL_VERSIONS.end(), requested.get<std::string>()) !=
          MCP_PROTOCOL_VERSIONS.end())
    return requested.get<std::string>();
  return MCP_PROTOCOL_VERSIONS.front();
}

std::shared_ptr<McpSession> Mcp::open_session(const Json& params) {
  if (sessions_.size() >= MAX_MCP_SESSIONS) {
    // Room is made by ending the session idle longest; sessions in a call are never ended, and there
    // are fewer of them than places.
    auto idle = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (!it->second->calling && (idle == sessions_.end() || it->second->used < idle->second->used)) idle = it;
    if (idle != sessions_.end()) sessions_.erase(idle);
  }
  auto session = std::make_shared<McpSession>();
  session->id = config::new_token();
  session->protocol_version = negotiate(params.is_object() ? params.value("protocolVersion", Json()) : Json());
  const Json info = params.is_object() ? params.value("clientInfo", Json()) : Json();
  session->client = {{"name", mcp_client_text(info, "name")}, {"version", mcp_client_text(info, "version")}};
  if (std::string title = mcp_client_text(info, "title"); !title.empty()) session->client["title"] = title;
  session->used = std::chrono::steady_clock::now();
  sessions_[session->id] = session;
  log::info("velmora.server", "MCP session of " + mcp_chat_title(session->client) + " opened");
  return session;
}

bool Mcp::end_session(const std::string& id) { return sessions_.erase(id) != 0; }

void Mcp::end_sessions() {
  // A call waiting for its turn finds its session stopped; the running one is stopped as the owner's
  // stop does, a pending approval included, so nothing that the old token asked for is carried out.
  for (const auto& [id, session] : sessions_) {
    session->stopped = true;
    if (session->calling && session->chat) agent_.stop(session->chat->id);
  }
  if (!sessions_.empty())
    log::info("velmora.server", "MCP token replaced: " + std::to_string(sessions_.size()) + " MCP sessions ended");
  sessions_.clear();
}

Mcp::Posted Mcp::read_post(std::string_view body, std::string_view session_id) {
  Posted posted;
  posted.message = json::parse_or_discarded(body);
  const Json& message = posted.message;
  if (message.is_discarded())
    posted.refusal = McpRefusal{http::status::bad_request, -32700, "Parse error: the body is not JSON."};
  else if (message.is_array())
    posted.refusal = McpRefusal{http::status::bad_request, -32600, "Invalid Request: batches are not supported."};
  else if (!message.is_object() || message.value("jsonrpc", Json()) != "2.0")
    posted.refusal = McpRefusal{http::status::bad_request, -32600, "Invalid Request: not a JSON-RPC 2.0 message."};
  else if (message.value("method", Json()) == "initialize")
    return posted;
  else if (session_id.empty())
    posted.refusal = McpRefusal{http::status::bad_request, -32000, "Bad Request: Mcp-Session-Id header is required."};
  else if (!(posted.session = find_session(std::string(session_id))))
    posted.refusal = McpRefusal{http::status::not_found, -32001, "Session not found."};
  return posted;
}

std::shared_ptr<McpSession> Mcp::find_session(const std::string& id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  it->second->used = std::chrono::steady_clock::now();
  return it->second;
}

asio::awaitable<Json> Mcp::handle(std::shared_ptr<McpSession> session, const Json& message,
                                  std::shared_ptr<McpSession>* initialized) {
  const Json method = message.value("method", Json());
  // Answers of the client and notifications (initialized, cancelled, ...) need no answer.
  if (!method.is_string() || !message.contains("id")) co_return Json();
  const Json id = message["id"];
  const Json params = message.value("params", Json::object());
  const std::string name = method.get<std::string>();
  Json answer;
  try {
    if (name == "initialize") {
      auto made = open_session(params);
      if (initialized) *initialized = made;
      answer = mcp_answer(id, mcp_initialize_result(*made));
    } else if (name == "ping") {
      answer = mcp_answer(id, Json::object());
    } else if (name == "tools/list") {
      Json tools = {{"tools", tool_list()}};
      answer = mcp_answer(id, std::move(tools));
    } else if (name == "tools/call") {
      auto calling = call_tool(session, params);
      Json result = co_await std::move(calling);
      answer = mcp_answer(id, std::move(result));
    } else {
      throw McpError{-32601, "Method not found: " + name};
    }
  } catch (const McpError& error) {
    answer = mcp_error_answer(id, error);
  }
  co_return answer;
}

asio::awaitable<Json> Mcp::call_tool(std::shared_ptr<McpSession> session, const Json& params) {
  if (!session) throw McpError{-32600, "Initialize the session first."};
  const Json name = params.is_object() ? params.value("name", Json()) : Json();
  if (!name.is_string()) throw McpError{-32602, "Invalid params: \"name\" must be the name of a tool."};
  if (!tools::REGISTRY.find(name.get<std::string>()))
    throw McpError{-32602, "Unknown tool: " + name.get<std::string>()};
  Json args = params.value("arguments", Json::object());
  if (args.is_null()) args = Json::object();
  if (!args.is_object()) throw McpError{-32602, "Invalid params: \"arguments\" must be an object."};

  if (session->calling) {
    // One call at a time per session: later ones wait their turn in order.
    if (session->waiting.size() >= MAX_MCP_WAITING_CALLS)
      throw McpError{-32000, "Too many calls of this session are waiting; wait for their results."};
    auto turn = std::make_shared<AsyncEvent>(co_await asio::this_coro::executor);
    session->waiting.push_back(turn);
    co_await turn->wait();  // handed over with `calling` still set
  } else {
    // Calls that wait for the owner hold their sessions: past a number of them, new callers are told
    // so at once, and every other client can still open a session and list the tools.
    if (calling_sessions_ >= MAX_MCP_CALLING_SESSIONS)
      throw McpError{-32000, "Too many MCP calls are in progress on this PC; try again later."};
    session->calling = true;
    ++calling_sessions_;
  }
  Json result;
  std::exception_ptr failure;
  try {
    auto calling = call_in_turn(session, name.get<std::string>(), std::move(args));
    result = co_await std::move(calling);
  } catch (...) {
    failure = std::current_exception();
  }
  if (session->waiting.empty()) {
    session->calling = false;
    --calling_sessions_;
  } else {
    auto next = session->waiting.front();
    session->waiting.pop_front();
    next->set();
  }
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

asio::awaitable<Json> Mcp::call_in_turn(std::shared_ptr<McpSession> session, std::string name, Json args) {
  // Deleting the chat is the owner's stop too.
  if (session->chat && session->chat->deleted) session->stopped = true;
  if (session->stopped) co_return mcp_text_result(MCP_STOPPED, true);
  // Chosen right before the call starts its run, with no wait in between, so no other session can
  // take the same chat meanwhile; the run's save writes the chat's title and client.
  if (!session->chat || agent_.is_running(session->chat->id)) session->chat = chat_for(*session);
  Json call = mcp_agent_call(name, std::move(args), session->client);
  agent::ExternalOutcome outcome;
  std::string refusal;
  try {
    auto calling = agent_.external_call(session->chat, std::move(call));
    outcome = co_await std::move(calling);
  } catch (const agent::SubmitRefused& refused) {
    refusal = refused.what();
  }
  Json result;
  if (!refusal.empty()) {
    result = mcp_text_result("The program is busy with another call in this chat; try again.", true);
  } else if (outcome.stopped) {
    session->stopped = true;
    result = mcp_text_result(MCP_STOPPED, true);
  } else {
    result = mcp_result_of(outcome.record);
  }
  co_await broadcast_sessions();
  co_return result;
}

std::shared_ptr<agent::Session> Mcp::chat_for(const McpSession& session) {
  // One chat per client name, so that clients that reconnect for every call leave one chat, not a
  // chat per connection; a chat where another session's call runs is not shared.
  const Json name = session.client.value("name", Json(""));
  const auto chats = agent_.external_sessions();
  std::shared_ptr<agent::Session> chosen, oldest;
  for (const auto& chat : chats) {
    if (agent_.is_running(chat->id)) continue;
    if (chat->external.value("name", Json()) == name) {
      chosen = chat;
      break;
    }
    if (!oldest || chat->updated < oldest->updated) oldest = chat;
  }
  if (!chosen) {
    // Client names are the client's to choose: past the cap, the chat updated longest ago is taken over.
    chosen = chats.size() >= MAX_MCP_CHATS && oldest ? oldest : agent_.new_session();
    chosen->title = mcp_chat_title(session.client);
  }
  chosen->external = session.client;
  return chosen;
}

asio::awaitable<void> Mcp::broadcast_sessions() {
  Json message = {{"type", "sessions"}, {"list", agent_.list_sessions()}};
  co_await broadcast_(std::move(message));
}

}  // namespace velmora::server
