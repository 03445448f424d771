/*
 * Runs the agent on scripted model turns and checks when a tool call is held for approval and what
 * follows each answer. A test queues its turns with `call` and sets `on_event` before `run`,
 * because the answer has to be given while the run is waiting. The handler picks the approval's id
 * out of the "approval.request" event and answers through `later`. The received events and the
 * requests kept by the script are then compared. Calls of an external agent skip the script and
 * are started on the loop directly.
 */
#include <chrono>
#include <optional>

#include "harness.hpp"

namespace velmora::agent::testing {
namespace {

using namespace std::chrono_literals;
using Kinds = std::vector<std::string>;

class Approvals : public AgentTest {
 protected:
  // The tools differ in nothing but name and risk, so a difference in asking between them comes
  // from the risk.
  void SetUp() override {
    AgentTest::SetUp();
    for (int risk = 0; risk <= 3; ++risk)
      tools::tool({.name = "risk" + std::to_string(risk),
                   .params = {tools::param("what", {{"type", "string"}}, "")},
                   .func = [](const tools::Args&) -> tools::ToolResult { return "done"; },
                   .risk = risk,
                   .assess = [](const Json& args) -> std::string {
                     // A non-empty text is a reason to ask whatever the risk: in "ask" mode risk1
                     // passes unasked, but with `what` set to "bad" it is held. A missing `what`
                     // counts as empty.
                     return args.value("what", "") == "bad" ? "Опасно: bad" : "";
                   },
                   .title = "Риск"});
  }

  // One turn calling `tool`, then a closing answer.
  void call(const std::string& tool, Json args = Json::object()) {
    // Two turns, because the model is asked again once it has the tool's result. A run stopped
    // during the call leaves the second one unused.
    script->turns.push_back({{tool_call_event("c1", tool, std::move(args)), done_event("tool_use")}});
    script->turns.push_back({{done_event("end_turn")}});
  }

  // Reads the id from the first event received, so it works only once a run has sent something;
  // before that `at` throws.
  std::string sid() const { return received.at(0)["session"]; }
};

TEST_F(Approvals, SafetyModes) {
  struct Case {
    const char* mode;
    const char* tool;
    Json args;
    bool asks;
  };
  // In "ask" mode risk 3 is held and risk 2 is not; "strict" lowers the bar to 2; "off" lets even
  // risk 3 through.
  for (const Case& c : {Case{"ask", "risk2", {}, false}, Case{"ask", "risk3", {}, true}, Case{"ask", "risk1", {{"what", "bad"}}, true},
                        Case{"strict", "risk2", {}, true}, Case{"strict", "risk1", {}, false}, Case{"off", "risk3", {}, false}}) {
    cfg->update({{"agent", {{"safety_mode", c.mode}}}});
    // The cases share one agent, and events left from the previous case would add to the counts
    // below.
    received.clear();
    call(c.tool, c.args);
    on_event = [&](const Json& event) {
      // The id is copied into the callback, which therefore does not depend on the event still
      // being there when it runs.
      if (event["kind"] == "approval.request") later([&, id = event["approval"].get<std::string>()] { agent->resolve_approval(id, true); });
    };
    run("x");
    EXPECT_EQ(events_of("approval.request").size(), c.asks ? 1u : 0u) << c.mode << " " << c.tool;
    EXPECT_EQ(events_of("tool.result").size(), 1u);
  }
}

// Values that clients cannot set but a file can hold: only "off" turns approvals off.
TEST_F(Approvals, AnUnknownOrMissingModeAsksAsAskDoes) {
  // "absent" is a marker of this loop and not a mode to store: it removes the key.
  for (const Json& mode : {Json("never"), Json("OFF"), Json(nullptr), Json(3), Json("absent")}) {
    Json data = cfg->data();
    if (mode == "absent")
      data["agent"].erase("safety_mode");
    else
      data["agent"]["safety_mode"] = mode;
    write_file_atomic(cfg->path(), json::pretty(data));
    cfg->load();
    // Both tools are needed: risk3 being held shows that the mode was not read as "off", and risk2
    // passing shows that it was not read as "strict".
    for (const char* tool : {"risk3", "risk2"}) {
      received.clear();
      call(tool);
      on_event = [&](const Json& event) {
        if (event["kind"] == "approval.request")
          later([&, id = event["approval"].get<std::string>()] { agent->resolve_approval(id, true); });
      };
      run("x");
      EXPECT_EQ(events_of("approval.request").size(), tool == std::string("risk3") ? 1u : 0u) << mode << " " << tool;
      EXPECT_EQ(events_of("tool.result").size(), 1u);
    }
  }
}

TEST_F(Approvals, AllowedCallRuns) {
  call("risk3", {{"what", "bad"}});
  on_event = [&](const Json& event) {
    if (event["kind"] != "approval.request") return;
    later([&, id = event["approval"].get<std::string>()] {
      // Looked at while the call is still held; once the run is over the list must be empty again.
      Json pending = agent->pending_approvals();
      ASSERT_EQ(pending.size(), 1u);
      // Compared as text, which also fixes the order of the keys.
      EXPECT_EQ(json::compact(pending[0]), R"({"id":")" + id + R"(","session":")" + sid() +
                                               R"(","tool":"risk3","args":{"what":"bad"},"reason":"Опасно: bad"})");
      EXPECT_TRUE(agent->resolve_approval(id, true));
      EXPECT_FALSE(agent->resolve_approval(id, false));  // already decided
      EXPECT_FALSE(agent->resolve_approval("nope", true));
    });
  };
  run("x");
  EXPECT_EQ(kinds(), (Kinds{"user", "run.start", "assistant.start", "tool.call", "approval.request", "approval.result",
                            "tool.result", "assistant.start", "run.end"}));
  Json request = events_of("approval.request")[0];
  EXPECT_EQ(request["reason"], "Опасно: bad");
  EXPECT_EQ(request["title"], "Риск");
  EXPECT_EQ(events_of("approval.result")[0]["allowed"], true);
  EXPECT_EQ(events_of("tool.result")[0]["text"], "done");
  EXPECT_TRUE(agent->pending_approvals().empty());
}

TEST_F(Approvals, DeclinedAndTimedOutCallsAreErrorsForTheModel) {
  for (bool timed_out : {false, true}) {
    received.clear();
    call("risk3");
    // In the first pass 600 s keep the timeout from overtaking the user's answer. In the second
    // nobody answers, and the wait ends after 50 ms.
    agent->approval_timeout = timed_out ? 50ms : 600s;
    on_event = [&](const Json& event) {
      if (event["kind"] == "approval.request" && !timed_out)
        later([&, id = event["approval"].get<std::string>()] { agent->resolve_approval(id, false); });
    };
    auto session = run("x");
    EXPECT_EQ(kinds(), (Kinds{"user", "run.start", "assistant.start", "tool.call", "approval.request",
                              "approval.result", "tool.result", "assistant.start", "run.end"}));
    // The call has no `what`, so `assess` gives no reason and the general one is used.
    EXPECT_EQ(events_of("approval.request")[0]["reason"], "Действие требует подтверждения");
    EXPECT_EQ(events_of("approval.result")[0]["allowed"], false);
    Json result = events_of("tool.result")[0];
    EXPECT_EQ(result["declined"], true);
    EXPECT_EQ(result["is_error"], true);
    // The last request holds the user's message, the assistant's call and then the results, hence
    // index 2. The `declined` mark of the event is not part of this record; the model learns of
    // the refusal from the text and `is_error`.
    const Json& record = script->requests.back()[2]["results"][0];
    EXPECT_EQ(json::compact(record),
              R"({"tool_use_id":"c1","name":"risk3","content":"The user DECLINED this action. Do not retry it; ask )"
              R"(the user or choose another approach.","is_error":true})");
    EXPECT_TRUE(agent->pending_approvals().empty());
  }
}

TEST_F(Approvals, StopWinsOverTheDecline) {
  call("risk3");
  on_event = [&](const Json& event) {
    if (event["kind"] == "approval.request") later([&] { EXPECT_TRUE(agent->stop(sid())); });
  };
  auto session = run("x");
  // A stop during the wait leaves neither an "approval.result" nor a "tool.result", and the model
  // is not asked again: the single request below is the one that led to the call.
  EXPECT_EQ(kinds(), (Kinds{"user", "run.start", "assistant.start", "tool.call", "approval.request", "error", "run.end"}));
  EXPECT_EQ(events_of("error")[0]["text"], "Остановлено пользователем.");
  EXPECT_TRUE(agent->pending_approvals().empty());
  EXPECT_EQ(script->requests.size(), 1u);
}

// A call of an external agent is a run of its own in its chat: rated, held and stopped as the model's
// calls are, its agent named in the "tool.call" event.
TEST_F(Approvals, AnExternalAgentsCallIsARunOfItsOwn) {
  struct Case {
    std::string answer;
    Kinds kinds;
    bool stopped;
    Json content;
  };
  const Kinds asked = {"run.start", "tool.call", "approval.request", "approval.result", "tool.result", "run.end"};
  // Allowing and declining give the same events and differ in the content of the record. A stop
  // gives no content, which the null stands for.
  for (const Case& c : {Case{"allow", asked, false, "done"}, Case{"decline", asked, false, DECLINED_RESULT},
                        Case{"stop", {"run.start", "tool.call", "approval.request", "error", "run.end"}, true, nullptr}}) {
    received.clear();
    auto chat = agent->new_session();
    chat->external = {{"name", "editor"}, {"version", "2.0"}};
    on_event = [&](const Json& event) {
      if (event["kind"] != "approval.request") return;
      later([&, id = event["approval"].get<std::string>()] {
        if (c.answer == "stop") agent->stop(chat->id);
        else agent->resolve_approval(id, c.answer == "allow");
      });
    };
    Json call = {{"id", "x1"}, {"name", "risk3"}, {"input", Json::object()}, {"external", chat->external}};
    std::optional<ExternalOutcome> outcome;
    asio::co_spawn(loop, agent->external_call(chat, call),
                   [&](std::exception_ptr, ExternalOutcome ended) { outcome = std::move(ended); });
    // A loop that has run out of work stays stopped, and `run` would return at once in the next
    // case without this call.
    loop.restart();
    loop.run();
    // Stays empty if the loop runs out of work before the call has ended, and the checks below
    // read through it.
    ASSERT_TRUE(outcome) << c.answer;
    EXPECT_EQ(kinds(), c.kinds) << c.answer;
    EXPECT_EQ(outcome->stopped, c.stopped) << c.answer;
    // A record that is not an object is turned into null, to match the row for the stop.
    EXPECT_EQ(outcome->record.is_object() ? outcome->record["content"] : Json(), c.content) << c.answer;
    EXPECT_EQ(events_of("tool.call")[0]["external"], chat->external);
    EXPECT_FALSE(agent->is_running(chat->id));
    // The owner does not write into the chat of an external agent.
    EXPECT_THROW(agent->submit(chat->id, "hi"), SubmitRefused);
  }
}

TEST_F(Approvals, DeletingTheSessionWhileItWaits) {
  call("risk3");
  on_event = [&](const Json& event) {
    // Deleting the session ends the waiting run as a stop does, with the same error text and a
    // final "run.end".
    if (event["kind"] == "approval.request") later([&] { agent->delete_session(sid()); });
  };
  auto session = run("x");
  EXPECT_EQ(kinds().back(), "run.end");
  EXPECT_EQ(events_of("error")[0]["text"], "Остановлено пользователем.");
  // The run ends after the deletion, so this also shows that its ending did not write the file
  // anew. `session` is still held here, which keeps its path and id readable.
  EXPECT_FALSE(std::filesystem::exists(session->file()));
  EXPECT_EQ(agent->find_session(session->id), nullptr);
  EXPECT_TRUE(agent->list_sessions().empty());
}

}  // namespace
}  // namespace velmora::agent::testing
