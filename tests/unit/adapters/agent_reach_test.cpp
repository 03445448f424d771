// The agent's model list, key test and run, through the real adapters to loopback servers.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>

#include "agent/agent.hpp"
#include "harness.hpp"
#include "util/ids.hpp"

using namespace velmora;
using namespace velmora::testing;
namespace asio = boost::asio;

namespace {

// Runs a real agent against loopback HTTP servers and checks what it sends, what it reports and
// what it keeps in the history. Each test starts a server with a canned reply, and agent_for
// writes that server's address into a config in a temporary folder and builds the agent over it.
// Single calls go through run, which drives the shared loop until the task ends. Tests of a whole
// chat subscribe first, then submit a message and drive the loop themselves, so the results are
// read only after the loop has run out of work.
class AgentReach : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("velmora-reach-" + new_id(10));
    std::filesystem::create_directories(dir_);
    cfg_ = std::make_unique<config::Config>(dir_ / "config.json");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Points a catalog provider at `server` and makes the agent.
  agent::Agent& agent_for(const std::string& pid, const LoopbackServer& server, bool active = false) {
    Json patch = {{"providers", {{pid, {{"api_key", "k"}, {"base_url", server.url() + "/v1"}, {"model", "m"}}}}}};
    // Needed for submit, which names no provider; test_provider and list_models get the id as an
    // argument.
    if (active) patch["active_provider"] = pid;
    cfg_->update(patch);
    // A second call in one test replaces the agent, so a reference from an earlier call must not
    // be used again.
    agent_ = std::make_unique<agent::Agent>(loop_.get_executor(), *cfg_, providers::make_provider, dir_ / "sessions");
    return *agent_;
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    // The task makes no progress until the loop runs; an exception it throws is stored in the
    // future.
    auto future = asio::co_spawn(loop_, std::move(task), asio::use_future);
    // A loop that ran out of work stays stopped, and run() would return at once without this.
    // ListModelsReachesEachAdapter runs it twice.
    loop_.restart();
    loop_.run();
    // Rethrows the task's exception, which is how a test can catch a ProviderError.
    return future.get();
  }

  std::filesystem::path dir_;
  // Members are destroyed in reverse order: the agent goes before the config and the loop it was
  // built on.
  asio::io_context loop_;
  std::unique_ptr<config::Config> cfg_;
  std::unique_ptr<agent::Agent> agent_;
};

}  // namespace

TEST_F(AgentReach, TestProviderAsksTheModelForOk) {
  LoopbackServer server([](const RecordedRequest&) {
    // The text arrives as "  O" and "K\n"; the expected "OK" shows that the pieces are joined and
    // the outer whitespace is cut.
    return sse_reply("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"  O\"}}]}\n\n"
                     "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"K\\n\"},\"finish_reason\":\"stop\"}]}\n\n"
                     "data: [DONE]\n\n");
  });
  auto& agent = agent_for("deepseek", server);
  EXPECT_EQ(run(agent.test_provider("deepseek")), "OK");
  Json sent = Json::parse(server.requests().at(0).body);
  EXPECT_EQ(sent["messages"], Json::parse(R"([{"role":"system","content":"Reply with exactly: OK"},
                                              {"role":"user","content":"ping"}])"));
}

TEST_F(AgentReach, ListModelsReachesEachAdapter) {
  LoopbackServer gemini([](const RecordedRequest&) {
    return Reply::json(200, R"({"models":[{"name":"models/g-1","supportedGenerationMethods":["generateContent"]}]})");
  });
  // The "models/" prefix is dropped: "models/g-1" is listed as "g-1".
  EXPECT_EQ(run(agent_for("gemini", gemini).list_models("gemini")), std::vector<std::string>{"g-1"});

  LoopbackServer refusing([](const RecordedRequest&) { return Reply::json(404, R"({"error":{"message":"no such route"}})"); });
  auto& agent = agent_for("mistral", refusing);
  try {
    run(agent.list_models("mistral"));
    FAIL() << "no failure";
  } catch (const providers::ProviderError& e) {
    // The text joins a fixed opening, the HTTP status and the message from the JSON error body.
    EXPECT_STREQ(e.what(), "Не удалось получить список моделей: ошибка 404: no such route");
  }
}

TEST_F(AgentReach, ARunStreamsDeltasFromTheModel) {
  const std::string answer =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"content\":[],\"usage\":{\"input_tokens\":3,\"output_tokens\":1}}}\n\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Готово\"}}\n\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\", шеф\"}}\n\n"
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":4}}\n\n"
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  // The handler holds `answer` by reference, so `answer` is declared first and outlives the
  // server.
  LoopbackServer server([&](const RecordedRequest&) { return sse_reply(answer, 9); });
  auto& agent = agent_for("anthropic", server, true);
  std::vector<Json> events;
  agent.subscribe([&](const Json& message) -> asio::awaitable<void> {
    events.push_back(message["event"]);
    co_return;
  });
  auto session = agent.submit("", "привет");
  loop_.restart();
  loop_.run();

  std::string deltas, whole;
  for (const Json& event : events) {
    if (event["kind"] == "assistant.delta") deltas += event["text"].get<std::string>();
    // Deltas add up, while the whole text is taken from the "assistant" event; both must give the
    // same answer.
    if (event["kind"] == "assistant") whole = event["text"].get<std::string>();
    EXPECT_NE(event["kind"], "error") << event;
  }
  EXPECT_EQ(deltas, "Готово, шеф");
  EXPECT_EQ(whole, "Готово, шеф");
  EXPECT_EQ(server.requests().at(0).target, "/v1/v1/messages");  // the base URL as set, plus the path
  // The two deltas are stored as one text block, not as two.
  EXPECT_EQ(session->history.back()["raw_anthropic"], Json::parse(R"([{"type":"text","text":"Готово, шеф"}])"));
}

TEST_F(AgentReach, ARefusalIsShownAsTheAnswerAndKeptInTheHistory) {
  LoopbackServer server([](const RecordedRequest&) {
    // The finish reason is an ordinary "stop", so only the "refusal" field marks this answer as
    // refused. Its first piece is empty and the content is null.
    return sse_reply("data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":null,\"refusal\":\"\"}}]}\n\n"
                     "data: {\"choices\":[{\"index\":0,\"delta\":{\"refusal\":\"С этим я не помогу.\"}}]}\n\n"
                     "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
                     "data: [DONE]\n\n");
  });
  auto& agent = agent_for("openai", server, true);
  std::vector<Json> events;
  agent.subscribe([&](const Json& message) -> asio::awaitable<void> {
    events.push_back(message["event"]);
    co_return;
  });
  auto session = agent.submit("", "сделай плохое");
  loop_.restart();
  loop_.run();

  std::vector<std::string> shown;
  for (const Json& event : events)
    if (event["kind"] == "assistant" || event["kind"] == "error") shown.push_back(event["text"].get<std::string>());
  // The order counts: first the model's own words as the answer, then the error. Deltas are left
  // out of this list.
  EXPECT_EQ(shown, (std::vector<std::string>{"С этим я не помогу.", "Модель отказалась выполнять запрос."}));
  // The last history entry holds the refusal as plain assistant text, without the error line.
  EXPECT_EQ(session->history.back(),
            Json::parse(R"({"role":"assistant","content":[{"type":"text","text":"С этим я не помогу."}]})"));
}
