/*
 * Drives whole runs through the AgentTest harness and compares what they leave behind: the events
 * clients receive, the stored session and its file, and the requests the model was sent. A test
 * usually queues the model's turns, submits, lets the loop run out of work and then looks.
 * submit() prepares the chat at once, but the run itself needs the loop, so several tests check or
 * stop it in between. Tests that stop a run from one of its events do so through later(), after
 * the handler that sent the event has returned.
 */
#include <chrono>
#include <future>
#include <thread>

#include "harness.hpp"
#include "util/text.hpp"

namespace velmora::agent::testing {
namespace {

using namespace std::chrono_literals;
using Kinds = std::vector<std::string>;

// Has no cache counters; the test of a run's usage depends on their absence.
Json usage(int input, int output) { return {{"input", input}, {"output", output}}; }

// Returns text, two pictures of different types and meta, so a test can compare how each part
// looks in the history and in the events.
void register_echo() {
  tools::tool({.name = "echo",
               .description = "Echo.",
               .params = {tools::param("text", {{"type", "string"}}, "")},
               .func = [](const tools::Args& a) -> tools::ToolResult {
                 tools::ToolResult result("echo " + a.text("text"));
                 result.images.push_back({{"media_type", "image/png"}, {"data", "UE5H"}});
                 result.images.push_back({{"media_type", "image/jpeg"}, {"data", "/9j/"}});
                 result.meta = {{"n", 2}};
                 return result;
               },
               .risk = 0,
               .title = "Эхо"});
}

TEST_F(AgentTest, TurnWithTextAndTwoCalls) {
  register_echo();
  std::string saved_before_second_request;
  // The text comes in two pieces and must end up as one block. The second call's 10000 characters
  // are there to exceed what clients are shown.
  script->turns.push_back({{text_event("Hel"), text_event("lo"), tool_call_event("c1", "echo", {{"text", "a"}}),
                            tool_call_event("c2", "echo", {{"text", std::string(10000, 'x')}}),
                            done_event("tool_use", usage(10, 5))}});
  script->turns.push_back({{text_event("Done"), done_event("end_turn", usage(20, 2))}});
  // Reads the chat's file while the second request is being made. What it finds was therefore
  // saved before the model was asked again, not by the final save.
  script->on_request = [&] {
    if (script->requests.size() == 2)
      saved_before_second_request = read_file(dir / "sessions" / (agent->list_sessions()[0]["id"].get<std::string>() + ".json"));
  };

  auto session = run("hi");

  // Each tool.result comes before the next tool.call: the calls of one turn run one after another,
  // in the model's order.
  EXPECT_EQ(kinds(), (Kinds{"user", "run.start", "assistant.start", "assistant.delta", "assistant.delta", "assistant",
                            "tool.call", "tool.result", "tool.call", "tool.result", "assistant.start",
                            "assistant.delta", "assistant", "run.end"}));
  // Stored: everything but the turn starts and the pieces.
  std::vector<std::string> stored;
  for (const Json& e : session->events) stored.push_back(e["kind"]);
  EXPECT_EQ(stored, (Kinds{"user", "run.start", "assistant", "tool.call", "tool.result", "tool.call", "tool.result",
                           "assistant", "run.end"}));

  Json user = events_of("user")[0];
  EXPECT_EQ(user["text"], "hi");
  // In the history the message has a prefix of 19 characters that begins with "[20"; the event
  // above has the bare text.
  EXPECT_EQ(session->history[0]["content"][0]["text"].get<std::string>().substr(19), "hi");
  EXPECT_TRUE(text::starts_with(session->history[0]["content"][0]["text"].get<std::string>(), "[20"));

  const Json& assistant = session->history[1];
  // One block for the joined text and one for each of the two calls.
  ASSERT_EQ(assistant["content"].size(), 3u);
  EXPECT_EQ(json::compact(assistant["content"][0]), R"({"type":"text","text":"Hello"})");
  EXPECT_EQ(json::compact(assistant["content"][1]), R"({"type":"tool_use","id":"c1","name":"echo","input":{"text":"a"}})");
  const Json& tool_entry = session->history[2];
  EXPECT_EQ(tool_entry["role"], "tool");
  // Both results share one tool entry, which is why the finished history has four entries and not
  // five. Its pictures are held inline, as the model needs the data itself.
  ASSERT_EQ(tool_entry["results"].size(), 2u);
  EXPECT_EQ(json::compact(tool_entry["results"][0]),
            R"({"tool_use_id":"c1","name":"echo","content":"echo a","is_error":false,"images":[)"
            R"({"media_type":"image/png","data":"UE5H"},{"media_type":"image/jpeg","data":"/9j/"}]})");
  // "echo " is 5 characters and the argument 10000.
  EXPECT_EQ(text::length(tool_entry["results"][1]["content"].get<std::string>()), 10005u);  // whole for the model

  Json call = events_of("tool.call")[0];
  // The call id in the events has ten characters and is not the model's "c1". It is erased along
  // with the event's id and time, so that the rest can be compared exactly.
  ASSERT_EQ(call["call"].get<std::string>().size(), 10u);
  call.erase("id");
  call.erase("t");
  call.erase("call");
  EXPECT_EQ(json::compact(call), R"({"kind":"tool.call","name":"echo","args":{"text":"a"},"title":"Эхо"})");
  Json result = events_of("tool.result")[1];
  EXPECT_EQ(text::length(result["text"].get<std::string>()), 4000u);  // cut for the clients
  ASSERT_EQ(result["images"].size(), 2u);
  // The event names its pictures by id, and the data is looked up in session->images.
  EXPECT_EQ(*session->images.find(result["images"][0].get<std::string>()), "UE5H");
  EXPECT_TRUE(result["ms"].is_number_integer());
  EXPECT_EQ(result["meta"], Json({{"n", 2}}));
  // Json keeps its members in the order they were added, so this fixes the layout and not just the
  // set of names.
  Json keys = Json::array();
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, Json::parse(R"(["id","t","kind","call","name","text","is_error","images","ms","meta"])"));

  // Sums over both requests: 10 + 20 in, 5 + 2 out.
  EXPECT_EQ(session->usage.input, 30);
  EXPECT_EQ(session->usage.output, 7);
  EXPECT_EQ(session->history.size(), 4u);
  // The tool entry was on disk before the second request.
  EXPECT_NE(saved_before_second_request.find(R"("role":"tool")"), std::string::npos);
  // The final save holds the last answer.
  EXPECT_EQ(file_json(session->file())["history"][3]["content"][0]["text"], "Done");
  EXPECT_EQ(script->requests.size(), 2u);
  EXPECT_NE(script->system.find("You are Velmora AI"), std::string::npos);
}

TEST_F(AgentTest, StepLimitBoundsTheModelRequests) {
  register_echo();
  cfg->update({{"agent", {{"max_steps", 1}}}});
  // Two turns more than the limit allows are queued. If the limit were ignored they would show as
  // further requests.
  for (int i = 0; i < 3; ++i) script->turns.push_back({{tool_call_event("c", "echo", {}), done_event("tool_use")}});
  run("go");
  EXPECT_EQ(script->requests.size(), 1u);
  // The calls of the last allowed answer still run, and the error follows their results. There is
  // no assistant event because the turn had no text.
  EXPECT_EQ(kinds(), (Kinds{"user", "run.start", "assistant.start", "tool.call", "tool.result", "error", "run.end"}));
  EXPECT_EQ(events_of("error")[0]["text"], "Достигнут предел шагов (1). Напишите «продолжай», чтобы продолжить.");
}

TEST_F(AgentTest, RunEndCarriesTheRunsDurationAndUsage) {
  tools::tool({.name = "wait", .func = [](const tools::Args&) -> tools::ToolResult {
                 std::this_thread::sleep_for(30ms);
                 return tools::ToolResult("waited");
               }});
  // Only one of the run's two steps reports cached tokens, which is enough for the total to show
  // them.
  Json cached = usage(10, 5);
  cached["cache_read"] = 4;
  script->turns.push_back({{tool_call_event("c", "wait", {}), done_event("tool_use", cached)}});
  script->turns.push_back({{text_event("a"), done_event("end_turn", usage(20, 2))}});
  auto session = run("first");
  script->turns.push_back({{text_event("b"), done_event("end_turn", usage(1, 1))}});
  run("second", session->id);

  std::vector<Json> ends = events_of("run.end");
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_GE(ends[0]["ms"].get<long long>(), 30);  // the tool's wait is part of the run
  EXPECT_TRUE(ends[1]["ms"].is_number_integer());
  // 10 + 20 in, 5 + 2 out, and 4 from the cache. Once a step has reported a cache counter, both
  // appear, cache_write as 0; the second run had none and leaves both out.
  EXPECT_EQ(json::compact(ends[0]["usage"]), R"({"input":30,"output":7,"cache_read":4,"cache_write":0})");
  EXPECT_EQ(json::compact(ends[1]["usage"]), R"({"input":1,"output":1})");  // this run's alone
  // The session goes on counting across runs: 30 + 1.
  EXPECT_EQ(session->usage.input, 31);
  EXPECT_EQ(session->events.back()["usage"], ends[1]["usage"]);  // stored, for the history view
}

TEST_F(AgentTest, RetryAsksForTheFailedStepAgain) {
  // One piece of text is sent and then the provider fails, so a broken answer is left in the
  // history for retry() to remove.
  script->turns.push_back({{text_event("par")}, false, "Сервис недоступен"});
  auto session = run("task");
  ASSERT_EQ(session->history.size(), 2u);  // the cut-short answer

  received.clear();
  script->turns.push_back({{text_event("whole"), done_event("end_turn", usage(3, 1))}});
  EXPECT_EQ(agent->retry(session->id), session);
  // The loop hasn't run since the first retry(), so the chat counts as running from the call
  // itself and not from its first step.
  EXPECT_THROW(agent->retry(session->id), SubmitRefused);  // its run goes on
  loop.restart();
  loop.run();

  // No new message: the step is asked for on the history before it, without the cut-short answer.
  EXPECT_EQ(kinds(), (Kinds{"run.start", "assistant.start", "assistant.delta", "assistant", "run.end"}));
  ASSERT_EQ(script->requests.size(), 2u);
  // Equal requests show both that the broken answer was taken out and that no message was added.
  EXPECT_EQ(script->requests[1], script->requests[0]);
  ASSERT_EQ(session->history.size(), 2u);
  EXPECT_EQ(session->history[1]["content"][0]["text"], "whole");
  EXPECT_EQ(file_json(session->file())["history"][1]["content"][0]["text"], "whole");
}

TEST_F(AgentTest, RetryIsRefusedUnlessTheLastRunFailed) {
  auto done = run("ok");  // the scripted model answers an empty turn
  // Stopped before the loop has run at all. The run ends with an error event that is marked as the
  // owner's stop, and such an end is not one to retry.
  std::string stopped_sid = agent->submit("", "stop me")->id;
  agent->stop(stopped_sid);
  loop.restart();
  loop.run();
  register_echo();
  // With one step allowed, the tool call uses it up and the run ends at the limit.
  cfg->update({{"agent", {{"max_steps", 1}}}});
  script->turns.push_back({{tool_call_event("c", "echo", {}), done_event("tool_use")}});
  auto limited = run("many steps");

  struct Case {
    std::string sid;
    const char* refusal;  // nullptr: taken
  };
  const char* nothing = "Повторять нечего: последний запуск не завершился ошибкой.";
  // Finished, stopped, unknown and empty chats are refused. The run that met the step limit is the
  // one that can be taken up again.
  for (const Case& c : {Case{done->id, nothing}, Case{stopped_sid, nothing}, Case{"unknown", "Чат не найден."},
                        Case{agent->new_session()->id, nothing}, Case{limited->id, nullptr}}) {
    if (!c.refusal) {
      // Only starts the run; its request is made when the loop runs below.
      EXPECT_NO_THROW(agent->retry(c.sid));
      continue;
    }
    try {
      agent->retry(c.sid);
      // Reached only if retry() didn't throw. Without it a wrongly accepted chat would pass
      // unnoticed.
      ADD_FAILURE() << "taken: " << c.sid;
    } catch (const SubmitRefused& e) {
      EXPECT_STREQ(e.what(), c.refusal);
    }
  }
  // Counted before the loop runs, so the accepted retry must add exactly one request.
  const std::size_t requests = script->requests.size();
  loop.restart();
  loop.run();
  EXPECT_EQ(script->requests.size(), requests + 1);  // the step limit's run went on from its tool results
  // The request ends with the tool results, not with a new user message.
  EXPECT_EQ(script->requests.back().back()["role"], "tool");
}

TEST_F(AgentTest, StopReasonsEndTheRun) {
  register_echo();
  struct Case {
    Json done;
    bool with_call;
    const char* error;  // nullptr: the calls run and the run goes on
  };
  // The reason is added after a colon when the model gives one; the second row has none, and its
  // text ends with a full stop.
  Json refusal = done_event("refusal");
  refusal["refusal"] = "policy";
  // max_tokens is an error only when the turn has no call. With one, the call runs and the model
  // is asked again, and the empty queue then ends the run. A refusal ends the run even when a call
  // came with it, and that call isn't carried out.
  for (const Case& c : {Case{refusal, true, "Модель отказалась выполнять запрос: policy"},
                        Case{done_event("refusal"), false, "Модель отказалась выполнять запрос."},
                        Case{done_event("max_tokens"), false, "Ответ обрезан по лимиту токенов (max_tokens)."},
                        Case{done_event("max_tokens"), true, nullptr}}) {
    // The cases share one agent and script, so events and unused turns of the one before would be
    // counted in this one.
    received.clear();
    script->turns.clear();
    Turn turn{{text_event("part")}};
    if (c.with_call) turn.events.push_back(tool_call_event("c", "echo", {}));
    turn.events.push_back(c.done);
    script->turns.push_back(turn);
    run("x");
    if (c.error) {
      ASSERT_EQ(events_of("error").size(), 1u) << c.error;
      EXPECT_EQ(events_of("error")[0]["text"], c.error);
      EXPECT_TRUE(events_of("tool.call").empty());
    } else {
      EXPECT_TRUE(events_of("error").empty());
      EXPECT_EQ(events_of("tool.result").size(), 1u);
    }
    EXPECT_EQ(kinds().back(), "run.end");
  }
}

TEST_F(AgentTest, RunEndFindsTheSessionIdle) {
  // A client asks for the history when the run's end arrives: the answer must not say it still runs.
  script->turns.push_back({{text_event("ok"), done_event("end_turn")}});
  // Empty until run.end arrives, so a missing event fails the last check too: an empty optional
  // isn't equal to false.
  std::optional<bool> running_at_end;
  std::string sid;
  on_event = [&](const Json& event) {
    // The default of true makes an answer without the member count as still running, and so as a
    // failure.
    if (event["kind"] == "run.end") running_at_end = agent->history_events(sid).value("running", true);
  };
  // The hook reads sid by reference. It is set here before the loop runs, so it is in place when
  // the events come.
  sid = agent->submit("", "a")->id;
  loop.restart();
  loop.run();
  EXPECT_EQ(running_at_end, false);
}

TEST_F(AgentTest, ProviderFailuresAndMissingKey) {
  script->turns.push_back({{text_event("par")}, false, "Сервис недоступен"});
  auto session = run("a");
  EXPECT_EQ(kinds(), (Kinds{"user", "run.start", "assistant.start", "assistant.delta", "assistant", "error", "run.end"}));
  EXPECT_EQ(events_of("error")[0]["text"], "Сервис недоступен");
  EXPECT_FALSE(events_of("error")[0].contains("stopped"));  // a failure, not the owner's stop
  // The broken turn's text stays, marked as cut short.
  EXPECT_EQ(events_of("assistant")[0]["text"], "par");
  EXPECT_EQ(events_of("assistant")[0]["stopped"], true);
  // The message and the part of the answer that came through.
  EXPECT_EQ(session->history.size(), 2u);

  received.clear();
  // From here the chat has no key: the run starts and ends as usual, with an error in place of an
  // answer. The request count below stays at 1, so the model was not asked.
  cfg->update({{"providers", {{"openai", {{"clear_key", true}}}}}});
  run("b");
  EXPECT_EQ(kinds(), (Kinds{"user", "run.start", "error", "run.end"}));
  EXPECT_EQ(events_of("error")[0]["text"], "Не задан ключ API для «OpenAI (ChatGPT)». Откройте Настройки → Провайдеры.");
  EXPECT_EQ(script->requests.size(), 1u);

  // A setting that would break every run never gets stored.
  EXPECT_THROW(cfg->update({{"providers", {{"openai", {{"api_key", "k"}}}}}, {"agent", {{"max_steps", "many"}}}}),
               config::ConfigError);
  // This test never set the value, so 60 is what the config gives by itself; the rejected update
  // left it alone.
  EXPECT_EQ(cfg->get("agent", "max_steps"), 60);
}

TEST_F(AgentTest, SubmitRefusalsAndEmptyMessages) {
  // The inner catch checks the text and throws on, so that EXPECT_THROW can check the type.
  EXPECT_THROW(
      {
        try {
          agent->submit("", "");
        } catch (const SubmitRefused& e) {
          EXPECT_STREQ(e.what(), "Пустое сообщение");
          throw;
        }
      },
      SubmitRefused);
  // A new, empty session stays behind, written to its file.
  ASSERT_EQ(agent->list_sessions().size(), 1u);
  std::string sid = agent->list_sessions()[0]["id"];
  EXPECT_TRUE(std::filesystem::exists(dir / "sessions" / (sid + ".json")));
  // White space alone says nothing either, and nothing is stored.
  EXPECT_THROW(agent->submit(sid, " \n\t "), SubmitRefused);
  EXPECT_TRUE(agent->find_session(sid)->history.empty());
  // An image record without data fails before the history is touched.
  EXPECT_THROW(agent->submit(sid, "x", Json::array({Json{{"media_type", "image/png"}}})), std::invalid_argument);
  EXPECT_TRUE(agent->find_session(sid)->history.empty());

  // The turn would hang if the loop reached it, but both chats are stopped before the loop first
  // runs.
  script->turns.push_back({{text_event("a")}, true});
  auto session = agent->submit(sid, "first");
  // Refused although the first run hasn't taken a step: submit() itself marks the chat as busy.
  EXPECT_THROW(agent->submit(sid, "second"),
               SubmitRefused);  // "Агент ещё выполняет предыдущую задачу в этом чате. Остановите её или подождите."
  // Only the same chat is blocked; another can start a run meanwhile.
  auto other = agent->submit("", "elsewhere");
  EXPECT_NE(other->id, sid);
  EXPECT_TRUE(agent->is_running(other->id));
  agent->stop(sid);
  agent->stop(other->id);
  loop.run();
  EXPECT_FALSE(agent->is_running(sid));
}

TEST_F(AgentTest, ImageOnlyMessageAndTitles) {
  // Without text the chat gets a fixed title. The first picture has no media_type and is taken as
  // image/jpeg; the second keeps its own.
  auto session = agent->submit("", "", Json::array({Json{{"data", "AAAA"}}, Json{{"media_type", "image/png"}, {"data", "BBBB"}}}));
  EXPECT_EQ(session->title, "Изображение");
  const Json& content = session->history[0]["content"];
  // Two blocks for two pictures: no empty text block is put before them.
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(json::compact(content[0]), R"({"type":"image","media_type":"image/jpeg","data":"AAAA"})");
  EXPECT_EQ(content[1]["media_type"], "image/png");
  EXPECT_EQ(session->images.size(), 2u);
  loop.run();
  Json user = events_of("user")[0];
  EXPECT_EQ(user["text"], "");
  EXPECT_EQ(user["images"].size(), 2u);
  EXPECT_EQ(*session->images.find(user["images"][1].get<std::string>()), "BBBB");
}

TEST_F(AgentTest, StopDuringStreaming) {
  // The turn sends a piece and then hangs, so the run can end only through the stop.
  script->turns.push_back({{text_event("partial")}, true});
  on_event = [&](const Json& event) {
    // Posted to the loop rather than called here, where the agent is still waiting for its
    // listener.
    if (event["kind"] == "assistant.delta") later([&] { EXPECT_TRUE(agent->stop(received[0]["session"].get<std::string>())); });
  };
  auto session = run("long task");
  EXPECT_EQ(kinds(), (Kinds{"user", "run.start", "assistant.start", "assistant.delta", "assistant", "error", "run.end"}));
  EXPECT_EQ(events_of("error")[0]["text"], "Остановлено пользователем.");
  EXPECT_EQ(events_of("error")[0]["stopped"], true);
  EXPECT_EQ(events_of("assistant")[0]["text"], "partial");  // what was streamed stays
  // The partial answer is kept in the history as well, so the next request shows the model what it
  // had said.
  EXPECT_EQ(session->history.size(), 2u);
  EXPECT_EQ(session->history.back()["role"], "assistant");
  EXPECT_FALSE(agent->is_running(session->id));
  // The run is over, so a second stop finds nothing and says so.
  EXPECT_FALSE(agent->stop(session->id));
  EXPECT_EQ(file_json(session->file())["events"].back()["kind"], "run.end");
}

TEST_F(AgentTest, StopInTheSameInstantAsSubmitStillEndsTheRun) {
  // The loop hasn't run yet, so the stop comes before the run's first step.
  auto session = agent->submit("", "hello");
  EXPECT_TRUE(agent->stop(session->id));
  loop.run();
  ASSERT_GE(kinds().size(), 2u);
  // Even a run that never began closes with an error and run.end, and both the clients and the
  // file get them. Otherwise the chat would look as if it were still running.
  EXPECT_EQ(kinds()[kinds().size() - 2], "error");
  EXPECT_EQ(kinds().back(), "run.end");
  EXPECT_TRUE(script->requests.empty());
  EXPECT_EQ(file_json(session->file())["events"].back()["kind"], "run.end");
}

TEST_F(AgentTest, StopDuringAToolDropsItsResultAndTheNextRunCompletesTheCalls) {
  std::promise<void> release;
  // A shared_future can be copied into the tool's function and waited on by more than one call.
  std::shared_future<void> released = release.get_future().share();
  tools::tool({.name = "block", .func = [released](const tools::Args&) -> tools::ToolResult {
                 released.wait();
                 tools::ToolResult result("finished");
                 result.images.push_back({{"media_type", "image/png"}, {"data", "QQ=="}});
                 return result;
               }});
  script->turns.push_back({{tool_call_event("c1", "block", {}), tool_call_event("c2", "block", {}), done_event("tool_use")}});
  on_event = [&](const Json& event) {
    // The stop is handled while the tool is still blocked, so this test works only as long as
    // tools don't hold up the loop.
    if (event["kind"] == "tool.call") later([&] { agent->stop(received[0]["session"].get<std::string>()); });
    // The tool is let go only after the run has reported its stop, so its result is certain to
    // come too late. set_value() may be called once; the run has one error event, and the hook is
    // removed before the next run.
    if (event["kind"] == "error") release.set_value();
  };
  auto session = run("x");
  // No tool.result for the first call, and the second was never started.
  EXPECT_EQ(kinds(), (Kinds{"user", "run.start", "assistant.start", "tool.call", "error", "run.end"}));
  EXPECT_TRUE(session->images.empty());
  // The stopped run leaves the calls unanswered; the next one fills the gap.
  EXPECT_EQ(session->history.back()["role"], "assistant");

  on_event = nullptr;
  script->turns.push_back({{text_event("ok"), done_event("end_turn")}});
  run("again", session->id);
  const Json& sent = script->requests.back();
  // The first message, the answer with two calls, a tool entry added for them, and the new
  // message. Every call thus has a result before the conversation goes on, here an error for c2,
  // which never ran.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2]["role"], "tool");
  EXPECT_EQ(sent[2]["results"].size(), 2u);
  EXPECT_EQ(sent[2]["results"][1]["tool_use_id"], "c2");
  EXPECT_EQ(sent[2]["results"][1]["is_error"], true);
  EXPECT_EQ(sent[3]["role"], "user");
}

TEST_F(AgentTest, InvalidJsonArgumentsGiveAnErrorResultWithoutEvents) {
  register_echo();
  // "_invalid_json" is the member under which arguments that could not be parsed arrive, with the
  // raw text as its value.
  script->turns.push_back({{tool_call_event("c1", "echo", {{"_invalid_json", "{oops"}}), done_event("tool_use")}});
  auto session = run("x");
  // The tool isn't run and clients see nothing of the call. The model does get a result, so it can
  // repeat the call properly.
  EXPECT_TRUE(events_of("tool.call").empty());
  EXPECT_EQ(json::compact(session->history[2]["results"][0]),
            R"({"tool_use_id":"c1","name":"echo","is_error":true,)"
            R"("content":"Arguments were not valid JSON. Repeat the call with correct JSON arguments."})");
}

TEST_F(AgentTest, AFailingListenerDoesNotStopTheOthers) {
  std::vector<std::string> second;
  // The fixture's agent already has a listener. A new one is built so that the failing listener is
  // subscribed first, ahead of the one that has to go on.
  agent.reset();
  received.clear();
  agent = std::make_unique<Agent>(
      loop.get_executor(), *cfg,
      [s = script](const config::ResolvedProvider& r, const config::AgentSettings& a) { return std::make_unique<ScriptedProvider>(s, r, a); },
      dir / "sessions");
  agent->subscribe([](const Json&) -> asio::awaitable<void> {
    throw std::runtime_error("client gone");
    // Never reached, but it makes the lambda a coroutine. The exception is then raised when the
    // listener is awaited and not when it is called.
    co_return;
  });
  agent->subscribe([&](const Json& message) -> asio::awaitable<void> {
    second.push_back(message["event"]["kind"]);
    co_return;
  });
  script->turns.push_back({{text_event("hi"), done_event("end_turn")}});
  agent->submit("", "x");
  loop.run();
  EXPECT_EQ(second, (Kinds{"user", "run.start", "assistant.start", "assistant.delta", "assistant", "run.end"}));
}

TEST_F(AgentTest, EnvelopeMembersInOrder) {
  auto session = agent->new_session();
  // The last argument keeps the event out of the session's stored events; clients get it all the
  // same.
  asio::co_spawn(loop, agent->emit(*session, "assistant.start", {{"msg", "m"}, {"model", "x"}}, false), asio::detached);
  loop.run();
  ASSERT_EQ(received.size(), 1u);
  const Json& message = received[0];
  EXPECT_EQ(message["type"], "event");
  EXPECT_EQ(message["session"], session->id);
  Json keys = Json::array();
  for (const auto& [key, value] : message["event"].items()) keys.push_back(key);
  EXPECT_EQ(keys, Json::parse(R"(["id","t","kind","msg","model"])"));
  double t = message["event"]["t"];
  // The time has at most three decimals: 1.234 gives 1234, a whole number. The tolerance covers
  // rounding in floating point.
  EXPECT_NEAR(t * 1000, std::round(t * 1000), 1e-3);
  EXPECT_TRUE(session->events.empty());  // not stored
}

// The screenshot width of the settings reaches the tool with each call, the model's and an external
// agent's alike, and each call has the width of its own moment.
TEST_F(AgentTest, EachToolCallCarriesTheScreenshotWidthOfTheSettings) {
  tools::tool({.name = "width",
               .func = [](const tools::Args& a) { return tools::ToolResult(std::to_string(a.context().screenshot_width)); },
               .risk = 0});
  // Both widths go through the same agent, so a width remembered from its creation or from the
  // first call would fail the second pass.
  for (int width : {640, 2048}) {
    cfg->update({{"agent", {{"screenshot_width", width}}}});
    received.clear();
    script->turns.push_back({{tool_call_event("c1", "width", Json::object()), done_event("tool_use")}});
    run("look");
    ASSERT_EQ(events_of("tool.result").size(), 1u);
    EXPECT_EQ(events_of("tool.result")[0]["text"], std::to_string(width));
  }

  received.clear();
  auto chat = agent->new_session();
  chat->external = {{"name", "editor"}};
  // No model is involved: the call is written out by hand and goes straight to external_call().
  Json call = {{"id", "x1"}, {"name", "width"}, {"input", Json::object()}, {"external", chat->external}};
  asio::co_spawn(loop, agent->external_call(chat, call), asio::detached);
  loop.restart();
  loop.run();
  ASSERT_EQ(events_of("tool.result").size(), 1u);
  // The width set in the loop's last pass still applies.
  EXPECT_EQ(events_of("tool.result")[0]["text"], "2048");
}

TEST_F(AgentTest, TestProviderAndListModels) {
  // The pieces are joined before the spaces at the ends are removed: "  O" and "K \n" give "OK".
  script->turns.push_back({{text_event("  O"), text_event("K \n"), done_event("end_turn")}});
  script->turns.push_back({{done_event("end_turn")}});
  // With use_future the result, or the exception, is held until get(). The loop has to run first:
  // on this single thread, get() before run() would wait forever.
  auto first = asio::co_spawn(loop, agent->test_provider("openai"), asio::use_future);
  loop.run();
  EXPECT_EQ(first.get(), "OK");
  EXPECT_EQ(script->system, "Reply with exactly: OK");
  EXPECT_EQ(json::compact(script->requests[0]), R"([{"role":"user","content":[{"type":"text","text":"ping"}]}])");
  loop.restart();
  auto second = asio::co_spawn(loop, agent->test_provider("openai"), asio::use_future);
  loop.run();
  // An empty answer still counts as a working provider and is shown by a fixed text.
  EXPECT_EQ(second.get(), "(пустой ответ)");

  loop.restart();
  auto models = asio::co_spawn(loop, agent->list_models("openai"), asio::use_future);
  loop.run();
  EXPECT_EQ(models.get(), (std::vector<std::string>{"m1", "m2"}));
  // This turn is never streamed. The two before it are used up, so it is at the front of the
  // queue, where list_models() looks for its failure text.
  script->turns.push_back({{}, false, "boom"});
  loop.restart();
  auto failed = asio::co_spawn(loop, agent->list_models("openai"), asio::use_future);
  loop.run();
  try {
    failed.get();
    FAIL() << "no failure";
  } catch (const providers::ProviderError& e) {
    EXPECT_STREQ(e.what(), "Не удалось получить список моделей: boom");
  }
}

}  // namespace
}  // namespace velmora::agent::testing
