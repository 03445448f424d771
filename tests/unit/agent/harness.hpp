/*
 * Runs a real Agent against a model that answers from a queue, on an io_context the test drives by
 * hand. A test queues Turns in the shared Script and submits text; the agent's factory builds a
 * ScriptedProvider over that same Script, which records the request and plays one Turn back. What
 * the agent emits returns through the subscribed listener into `received`, where kinds() and
 * events_of() read it. A submitted run makes no step until the loop runs, so a test can act
 * between the two.
 */
#pragma once
// A scripted model, test tools and an agent on a loop of its own, with every event recorded.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/agent.hpp"
#include "tools/base/base.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"

namespace velmora::agent::testing {

namespace asio = boost::asio;
using providers::done_event;
using providers::text_event;
using providers::tool_call_event;

// One answer of the scripted model: its events, then optionally a failure or a wait that only a
// cancellation ends.
struct Turn {
  // Tests fill a Turn by position, as in {{text_event("par")}, false, "text"}, so a new field
  // belongs at the end.
  std::vector<Json> events{};
  bool hang = false;
  std::string provider_error{};
  bool too_large = false;  // refused for its size before any event
};

// Owned jointly by the test and the providers, so queued turns and recorded requests outlive any
// one provider.
struct Script {
  std::deque<Turn> turns;
  std::vector<Json> requests;  // the history of every request
  // Overwritten by each request, so it holds the latest one's prompt.
  std::string system;
  // Called after the request is recorded and before its turn is taken: requests.size() already
  // counts the current one.
  std::function<void()> on_request;  // called as each request arrives
};

class ScriptedProvider : public providers::Provider {
 public:
  ScriptedProvider(std::shared_ptr<Script> script, const config::ResolvedProvider& cfg,
                   const config::AgentSettings& settings)
      : Provider(cfg, settings), script_(std::move(script)) {}

  // A Turn plays in a fixed order: size refusal, events, failure, hang. With an event and a
  // provider_error, the client therefore gets the piece before the error is thrown.
  asio::awaitable<void> stream(std::string system, const Json& history, providers::StreamHandler on_event) override {
    script_->system = system;
    script_->requests.push_back(history);
    if (script_->on_request) script_->on_request();
    Turn turn;
    if (!script_->turns.empty()) {
      turn = std::move(script_->turns.front());
      script_->turns.pop_front();
    } else {
      // With the queue empty the model gives a finished turn without text, so a test that doesn't
      // care about the answer need not queue one.
      turn.events.push_back(done_event("end_turn"));
    }
    if (turn.too_large) throw providers::RequestTooLarge("Test AI: запрос слишком велик для модели — prompt is too long");
    for (Json& event : turn.events) co_await on_event(std::move(event));
    if (!turn.provider_error.empty()) throw providers::ProviderError(turn.provider_error);
    if (turn.hang) {
      // The longest duration stands in for no expiry. Cancelling the wait makes co_await throw,
      // which is how the coroutine leaves this point.
      asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::duration::max());
      co_await forever.async_wait(asio::use_awaitable);
    }
  }

  asio::awaitable<std::vector<std::string>> list_models() override {
    // Looks at the front turn without removing it, and throws a plain runtime_error, so a
    // ProviderError seen by a test was made by the agent.
    if (!script_->turns.empty() && !script_->turns.front().provider_error.empty())
      throw std::runtime_error(script_->turns.front().provider_error);
    co_return std::vector<std::string>{"m1", "m2"};
  }

 private:
  std::shared_ptr<Script> script_;
};

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("velmora-agent-" + new_id(12));
    std::filesystem::create_directories(dir);
    cfg = std::make_unique<config::Config>(dir / "config.json");
    // Without a key a run would end in an error before its first request.
    cfg->update({{"providers", {{"openai", {{"api_key", "sk-test"}, {"model", "gpt-test"}}}}}});
    make_agent();
  }
  void TearDown() override {
    // The agent goes first, as it uses the config and writes into the folder. The registry is
    // shared by the whole process, so one test's tools would otherwise reach the next.
    agent.reset();
    tools::REGISTRY.clear();
    std::filesystem::remove_all(dir);
  }

  void make_agent() {
    agent = std::make_unique<Agent>(
        loop.get_executor(), *cfg,
        [script = script](const config::ResolvedProvider& record, const config::AgentSettings& settings) {
          return std::make_unique<ScriptedProvider>(script, record, settings);
        },
        dir / "sessions");
    // The message is recorded before on_event is called, so a hook can already read the chat's id
    // from received[0].
    agent->subscribe([this](const Json& message) -> asio::awaitable<void> {
      received.push_back(message);
      const Json& event = message["event"];
      if (on_event) on_event(event);
      co_return;
    });
  }

  // Submits and runs the loop until every task has ended.
  std::shared_ptr<Session> run(std::string text, std::string sid = "") {
    // An empty sid starts a new chat. A refusal is thrown from here, before the loop runs.
    auto session = agent->submit(sid, text);
    // A loop that has run out of work stays stopped, and run() would return at once without
    // restart().
    loop.restart();
    loop.run();
    return session;
  }

  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const Json& message : received) out.push_back(message["event"]["kind"]);
    return out;
  }

  std::vector<Json> events_of(std::string_view kind) const {
    std::vector<Json> out;
    for (const Json& message : received)
      if (message["event"]["kind"] == kind) out.push_back(message["event"]);
    return out;
  }

  // Runs `fn` on the loop after the current handler, as a client message would arrive.
  void later(std::function<void()> fn) { asio::post(loop, std::move(fn)); }

  std::filesystem::path dir;
  asio::io_context loop;
  std::unique_ptr<config::Config> cfg;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::unique_ptr<Agent> agent;
  std::vector<Json> received;
  std::function<void(const Json& event)> on_event;
};

inline Json file_json(const std::filesystem::path& path) { return Json::parse(read_file(path)); }

}  // namespace velmora::agent::testing
