// Bodies posted to "/mcp", each line of the input one body, through the MCP face's message handling:
// reading and checking the body, the session it names, initialize, ping, tools/list and tools/call.
// The session is the one the last initialize opened; a line "DELETE" ends it. Tool calls run side by
// side, as they do over connections of their own, so they queue per session and meet the caps. The
// agent behind it is the real one with a session folder of its own; its registry holds two harmless
// tools of this program, one of them dangerous enough to wait for an approval, which times out at once.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <string>

#include "agent/agent.hpp"
#include "fuzz_support.hpp"
#include "server/mcp.hpp"
#include "tools/base/registry.hpp"

using namespace velmora;
namespace asio = boost::asio;

namespace {

constexpr std::size_t MAX_MESSAGES = 16;

void register_harmless_tools() {
  static const bool registered = [] {
    tools::tool({.name = "echo",
                 .description = "Gives its text back.",
                 .params = {tools::param("text", {{"type", "string"}}, "")},
                 .func = [](const tools::Args& args) { return tools::ToolResult(args.text("text")); },
                 .risk = 0});
    tools::tool({.name = "wipe",
                 .description = "Pretends to be dangerous.",
                 .params = {},
                 .func = [](const tools::Args&) { return tools::ToolResult("wiped nothing"); },
                 .risk = 3});
    return true;
  }();
  (void)registered;
}

// An answer is a JSON-RPC answer of the message it answers, with a result or an error; only requests
// get one.
void expect_answer_of(const Json& message, const Json& answer) {
  const bool request = message.value("method", Json()).is_string() && message.contains("id");
  if (answer.is_null()) {
    if (request) std::abort();
    return;
  }
  if (!request || !answer.is_object() || answer.value("jsonrpc", Json()) != "2.0" ||
      answer.value("id", Json()) != message["id"] || answer.contains("result") == answer.contains("error"))
    std::abort();
}

asio::awaitable<void> answer_checked(server::Mcp& mcp, std::shared_ptr<server::McpSession> session, Json message,
                                     std::shared_ptr<server::McpSession>* made) {
  Json answer = co_await mcp.handle(std::move(session), message, made);
  expect_answer_of(message, answer);
}

asio::awaitable<void> broadcast_nowhere(Json) { co_return; }

void rethrow(std::exception_ptr failure) {
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> post_all(server::Mcp& mcp, std::vector<std::string> bodies) {
  auto executor = co_await asio::this_coro::executor;
  std::string session_id;
  for (const std::string& body : bodies) {
    if (body == "DELETE") {
      mcp.end_session(session_id);
      continue;
    }
    server::Mcp::Posted posted = mcp.read_post(body, session_id);
    if (posted.refusal) continue;
    if (posted.message.value("method", Json()) == "tools/call") {
      asio::co_spawn(executor, answer_checked(mcp, posted.session, posted.message, nullptr), rethrow);
      continue;
    }
    std::shared_ptr<server::McpSession> made;
    co_await answer_checked(mcp, posted.session, posted.message, &made);
    if (made) session_id = made->id;
  }
}

// Read, never written, by the MCP face and the agent: one for every input.
config::Config& settings() {
  static config::Config cfg = [] {
    auto file = fuzz::fresh_folder("settings") / "config.json";
    config::Config made(file);
    made.update({{"mcp", {{"enabled", true}}}});
    return made;
  }();
  return cfg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  register_harmless_tools();
  std::vector<std::string> bodies;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty() && bodies.size() < MAX_MESSAGES) {
    std::size_t end = std::min(input.find('\n'), input.size());
    bodies.emplace_back(input.substr(0, end));
    input.remove_prefix(std::min(end + 1, input.size()));
  }

  asio::io_context loop;
  agent::Agent agent(loop.get_executor(), settings(), providers::make_provider, fuzz::fresh_folder("sessions"));
  agent.approval_timeout = std::chrono::milliseconds(0);
  server::Mcp mcp(settings(), agent, broadcast_nowhere);
  asio::co_spawn(loop, post_all(mcp, std::move(bodies)), rethrow);
  loop.run();
  return 0;
}
